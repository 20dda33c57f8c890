#!/usr/bin/python3
"""PyVISA's own instrument-assisted suite (its TCPIP INSTR test class)
through libkelox_visa over VXI-11: a small virtual instrument started here on
free loopback ports (a port mapper, the core channel, the abort channel; the
interrupt channel back to the client for service requests), with the echo
language of pyvisa_suite.py, the status byte, clear, and locks granted (the
suite's lock tests run in one process, where the bundled VISA keeps the lock
itself).

Prints pytest's summary. Through libkelox_visa the failures must be
exactly pyvisa_suite.KNOWN_FAILURES, the same as over HiSLIP and USB. With
@py the pure-Python backend runs instead, and its failures are only
reported; it asks the port mapper on port 111 alone, so the run goes into a
private network namespace of its own (tools/private_netns.py), where the
instrument's port mapper takes 111.

Usage: pyvisa_suite_vxi11.py <libkelox_visa.so>|@py
Exit status: 0 as expected, 1 not, 77 skipped (no PyVISA or pytest, or a
sanitized build)."""

import collections
import os
import socket
import struct
import subprocess
import sys
import threading

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "tools"))
import private_netns  # noqa: E402
import pyvisa_suite  # noqa: E402

PORTMAP, CORE, ABORT, INTR = 100000, 0x0607AF, 0x0607B0, 0x0607B1
GETPORT = 3
(CREATE_LINK, DEVICE_WRITE, DEVICE_READ, DEVICE_READSTB, DEVICE_TRIGGER, DEVICE_CLEAR,
 DEVICE_REMOTE, DEVICE_LOCAL, DEVICE_LOCK, DEVICE_UNLOCK, DEVICE_ENABLE_SRQ) = range(10, 21)
DESTROY_LINK, CREATE_INTR_CHAN, DESTROY_INTR_CHAN, DEVICE_INTR_SRQ = 23, 25, 26, 30
FLAG_END, FLAG_TERMCHR_SET = 0x08, 0x80
REASON_REQCNT, REASON_CHR, REASON_END = 0x01, 0x02, 0x04
ERR_NONE, ERR_INVALID_ADDRESS, ERR_TIMEOUT = 0, 21, 15
MAX_RECV = 1 << 20
MAV, RQS = 0x10, 0x40


class Xdr:
    def __init__(self, data):
        self.data, self.at = data, 0

    def u32(self):
        (value,) = struct.unpack_from(">I", self.data, self.at)
        self.at += 4
        return value

    def opaque(self):
        n = self.u32()
        value = self.data[self.at:self.at + n]
        self.at += (n + 3) // 4 * 4
        return value


def opaque(data):
    return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)


def read_record(conn):
    record = b""
    while True:
        head = conn.recv(4, socket.MSG_WAITALL)
        if len(head) < 4:
            return None
        (mark,) = struct.unpack(">I", head)
        size = mark & 0x7FFFFFFF
        if size > MAX_RECV + 4096:
            return None
        fragment = conn.recv(size, socket.MSG_WAITALL) if size else b""
        if len(fragment) < size:
            return None
        record += fragment
        if mark & 0x80000000:
            return record


def send_record(conn, data):
    conn.sendall(struct.pack(">I", 0x80000000 | len(data)) + data)


def drain(conn):
    """Reads away the client's answers to the interrupt channel's calls."""
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def listen(serve, port=0):
    """A listener on a loopback port (a free one unless told); serve(conn) in
    a thread for each."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve_calls, args=(conn, serve), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def serve_calls(conn, serve):
    """Answers the RPC calls on conn with serve(prog, proc, args) -> results."""
    with conn:
        while True:
            try:
                record = read_record(conn)
            except OSError:
                return
            if record is None:
                return
            x = Xdr(record)
            xid, _, _, prog, _, proc = (x.u32() for _ in range(6))
            for _ in range(2):  # credential, verifier
                x.u32()
                x.opaque()
            results = serve(prog, proc, x)
            try:
                send_record(conn, struct.pack(">IIIIII", xid, 1, 0, 0, 0, 0) + results)
            except OSError:
                return


class Instrument:
    """One device, inst0, whose links share its output."""

    def __init__(self, portmap_port=0):
        self.changed = threading.Condition()
        self.language = pyvisa_suite.EchoLanguage()
        self.partial = b""
        self.output = collections.deque()
        self.service_request = False
        self.srq_handle = None
        self.intr = None
        self.next_link = 1
        self.abort_port = listen(lambda prog, proc, x: struct.pack(">I", ERR_NONE))
        self.core_port = listen(self.core)
        self.portmap_port = listen(self.portmap, portmap_port)

    def portmap(self, prog, proc, x):
        if prog == PORTMAP and proc == GETPORT:
            return struct.pack(">I", self.core_port if x.u32() == CORE else 0)
        return b""

    def reply(self, data):
        with self.changed:
            self.output.append(data)
            self.changed.notify_all()

    def request_service(self):
        with self.changed:
            self.service_request = True
            intr, handle = self.intr, self.srq_handle
        if intr is not None and handle is not None:
            call = struct.pack(">IIIIIIIIII", 1, 0, 2, INTR, 1, DEVICE_INTR_SRQ, 0, 0, 0, 0)
            try:
                send_record(intr, call + opaque(handle))
            except OSError:
                pass

    def core(self, prog, proc, x):
        ok = struct.pack(">I", ERR_NONE)
        if proc == CREATE_LINK:
            x.u32(), x.u32(), x.u32()  # client id, lock, lock time-out
            if x.opaque() != b"inst0":
                return struct.pack(">IIII", ERR_INVALID_ADDRESS, 0, 0, 0)
            with self.changed:
                link, self.next_link = self.next_link, self.next_link + 1
            return struct.pack(">IIII", ERR_NONE, link, self.abort_port, MAX_RECV)
        if proc == DEVICE_WRITE:
            x.u32(), x.u32(), x.u32()  # link, io and lock time-outs
            flags, data = x.u32(), x.opaque()
            with self.changed:
                self.partial += data
                if flags & FLAG_END:
                    text, self.partial = self.partial, b""
                    # A 488.2 device drops the reply not yet read when a new
                    # message comes (an interrupted query).
                    self.output.clear()
                    self.language.message(text, self.reply, self.request_service)
            return struct.pack(">II", ERR_NONE, len(data))
        if proc == DEVICE_READ:
            _, size, io_timeout, _, flags, term = (x.u32() for _ in range(6))
            with self.changed:
                if not self.changed.wait_for(lambda: self.output, io_timeout / 1000):
                    return struct.pack(">II", ERR_TIMEOUT, 0) + opaque(b"")
                data = self.output[0]
                n, reason = min(size, len(data)), 0
                if flags & FLAG_TERMCHR_SET:
                    at = data.find(bytes([term & 0xFF]), 0, n)
                    if at >= 0:
                        n, reason = at + 1, REASON_CHR
                chunk, rest = data[:n], data[n:]
                if rest:
                    self.output[0] = rest
                    if not reason:
                        reason = REASON_REQCNT
                else:
                    self.output.popleft()
                    reason |= REASON_END
            return struct.pack(">II", ERR_NONE, reason) + opaque(chunk)
        if proc == DEVICE_READSTB:
            with self.changed:
                stb = (MAV if self.output else 0) | (RQS if self.service_request else 0)
                self.service_request = False
            return struct.pack(">II", ERR_NONE, stb)
        if proc == DEVICE_CLEAR:
            with self.changed:
                self.language.clear()
                self.partial, self.output = b"", collections.deque()
            return ok
        if proc == DEVICE_ENABLE_SRQ:
            x.u32()
            enable, handle = x.u32(), x.opaque()
            with self.changed:
                self.srq_handle = handle if enable else None
            return ok
        if proc == CREATE_INTR_CHAN:
            address, port = x.u32(), x.u32()
            if address != 0x7F000001:  # loopback only
                return struct.pack(">I", ERR_INVALID_ADDRESS)
            intr = socket.create_connection(("127.0.0.1", port), timeout=5)
            intr.settimeout(None)
            threading.Thread(target=drain, args=(intr,), daemon=True).start()
            with self.changed:
                self.intr = intr
            return ok
        if proc == DESTROY_INTR_CHAN:
            with self.changed:
                intr, self.intr = self.intr, None
            if intr is not None:
                intr.close()
            return ok
        if proc in (DEVICE_TRIGGER, DEVICE_REMOTE, DEVICE_LOCAL, DEVICE_LOCK, DEVICE_UNLOCK,
                    DESTROY_LINK):
            return ok
        return struct.pack(">I", 8)  # not supported


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(pyvisa_suite.SKIP)


def main():
    inside = len(sys.argv) == 3 and sys.argv[1] == "--inside"
    if not inside and len(sys.argv) != 2:
        print(__doc__)
        return 2
    library = sys.argv[-1]
    if library != "@py" and os.environ.get("KELOX_SANITIZE"):
        skip("a sanitized library cannot load into python3")
    if library == "@py" and not inside:
        private_netns.reenter(__file__, skip, timeout=300)
    if inside:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    instrument = Instrument(111 if inside else 0)
    os.environ["KELOX_VXI11_PORTMAPPER_PORT"] = str(instrument.portmap_port)
    return pyvisa_suite.run(library, "TCPIP::127.0.0.1::inst0::INSTR",
                            None if library == "@py" else pyvisa_suite.KNOWN_FAILURES)


if __name__ == "__main__":
    sys.exit(main())
