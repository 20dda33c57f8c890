#!/usr/bin/python3
"""kelox-sim --vxi11 where port 111 is the machine's own port mapper's: it
registers its core channel there (PMAPPROC_SET, TCP, its core port) instead of
serving a port mapper of its own on another port, clients that ask port 111
reach it, and it withdraws the mapping (PMAPPROC_UNSET) when it stops. A port
mapper that refuses the mapping (another program holds it) leaves the
simulator on a port mapper of its own at port 111 of another loopback
address, 127.0.0.2, named in its resource name, so that its name is never
the other program's.

rpcbind stands in as a small port mapper written here, on 127.0.0.1:111 in a
private network namespace (so the machine's port 111 is never touched).

Usage: portmapper_registration.py <kelox-sim> <libkelox_visa.so>
Exit status: 0 passed, 1 failed, 77 skipped (no namespace).
"""

import ctypes
import os
import socket
import struct
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import private_netns  # noqa: E402
from checks import run_checks  # noqa: E402

SKIP = 77
PMAP, CORE = 100000, 0x0607AF
SET, UNSET, GETPORT = 1, 2, 3


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


class FakePortMapper:
    """UDP and TCP on 127.0.0.1:111: SET, UNSET and GETPORT on one table."""

    def __init__(self, accept_set=True):
        self.accept_set = accept_set
        self.calls = []  # (proc, prog, vers, prot, port) as received
        self.table = {}
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 111))
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind(("127.0.0.1", 111))
        self.tcp.listen(4)
        self.threads = [threading.Thread(target=t, daemon=True)
                        for t in (self._serve_udp, self._serve_tcp)]
        for t in self.threads:
            t.start()

    def _answer(self, call):
        xid, mtype, rpcvers, prog, vers, proc = struct.unpack(">6I", call[:24])
        at = 24
        for _ in range(2):  # credential, verifier
            _, n = struct.unpack(">2I", call[at:at + 8])
            at += 8 + (n + 3) // 4 * 4
        args = struct.unpack(">4I", call[at:at + 16]) if len(call) >= at + 16 else (0, 0, 0, 0)
        self.calls.append((proc,) + args)
        result = 0
        if prog == PMAP and proc == SET and self.accept_set and args[:3] not in self.table:
            self.table[args[:3]] = args[3]
            result = 1
        elif prog == PMAP and proc == UNSET:
            result = int(any(k[:2] == args[:2] for k in self.table))
            self.table = {k: v for k, v in self.table.items() if k[:2] != args[:2]}
        elif prog == PMAP and proc == GETPORT:
            result = self.table.get(args[:3], 0)
        return struct.pack(">7I", xid, 1, 0, 0, 0, 0, result)

    def close(self):
        for s in (self.udp, self.tcp):
            try:
                s.shutdown(socket.SHUT_RDWR)  # wakes the thread waiting on it
            except OSError:
                pass
        for t in self.threads:
            t.join(timeout=5)
        self.udp.close()
        self.tcp.close()

    def _serve_udp(self):
        while True:
            try:
                data, src = self.udp.recvfrom(1024)
            except OSError:
                return
            if not data:
                return
            self.udp.sendto(self._answer(data), src)

    def _serve_tcp(self):
        while True:
            try:
                conn, _ = self.tcp.accept()
            except OSError:
                return
            with conn:
                mark = conn.recv(4, socket.MSG_WAITALL)
                if len(mark) < 4:
                    continue
                n = struct.unpack(">I", mark)[0] & 0x7FFFFFFF
                reply = self._answer(conn.recv(n, socket.MSG_WAITALL))
                conn.sendall(struct.pack(">I", 0x80000000 | len(reply)) + reply)


def idn(library, resource):
    visa = ctypes.CDLL(library)
    rm, vi = ctypes.c_uint32(0), ctypes.c_uint32(0)
    assert visa.viOpenDefaultRM(ctypes.byref(rm)) == 0
    status = visa.viOpen(rm, resource.encode(), 0, 2000, ctypes.byref(vi))
    assert status == 0, "viOpen: %#x" % (status & 0xFFFFFFFF)
    count = ctypes.c_uint32(0)
    assert visa.viWrite(vi, b"*IDN?\n", 6, ctypes.byref(count)) == 0
    buf = ctypes.create_string_buffer(256)
    visa.viRead(vi, buf, 256, ctypes.byref(count))
    visa.viClose(rm)
    return buf.raw[:count.value].decode()


def run_sim(sim):
    return subprocess.Popen([sim, "--vxi11", "--time-scale", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def check_registers(sim, library):
    pm = FakePortMapper()
    proc = run_sim(sim)
    try:
        registers(pm, proc, library)
    finally:
        proc.kill()
        proc.wait()
        pm.close()


def registers(pm, proc, library):
    first = proc.stdout.readline().strip()
    assert first == "TCPIP0::127.0.0.1::inst0::INSTR", first
    sets = [c for c in pm.calls if c[0] == SET]
    assert len(sets) == 1 and sets[0][1:4] == (CORE, 1, 6) and sets[0][4] > 0, pm.calls
    if os.environ.get("KELOX_SANITIZE"):
        print("skip the VISA query: a sanitized library cannot load into python3")
    else:
        reply = idn(library, first)  # through GETPORT on port 111
        assert reply.startswith("*IDN ") or "," in reply, reply
    proc.terminate()
    out, err = proc.communicate(timeout=10)
    assert proc.returncode == 0, err
    assert "KELOX_VXI11_PORTMAPPER_PORT" not in out, out
    unsets = [c for c in pm.calls if c[0] == UNSET]
    assert len(unsets) == 1 and unsets[0][1:3] == (CORE, 1), pm.calls
    assert pm.table == {}, pm.table


def check_refused(sim, library):
    pm = FakePortMapper(accept_set=False)
    proc = run_sim(sim)
    try:
        refused(pm, proc, library)
    finally:
        proc.kill()
        proc.wait()
        pm.close()


def refused(pm, proc, library):
    first = proc.stdout.readline().strip()
    assert first == "TCPIP0::127.0.0.2::inst0::INSTR", first
    if not os.environ.get("KELOX_SANITIZE"):
        reply = idn(library, first)  # through GETPORT on 127.0.0.2:111
        assert reply.startswith("*IDN "), reply
    proc.terminate()
    out, _ = proc.communicate(timeout=10)
    assert proc.returncode == 0
    assert "KELOX_VXI11_PORTMAPPER_PORT" not in out, out
    assert [c[0] for c in pm.calls] == [SET], pm.calls  # nothing to withdraw


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    if sys.argv[1:2] != ["--inside"]:
        private_netns.reenter(__file__, skip, timeout=110)
    sim, library = sys.argv[2], sys.argv[3]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    failed = run_checks((("registers with the machine's port mapper, withdraws at exit",
                          lambda: check_registers(sim, library)),
                         ("a refused registration: its own port mapper on 127.0.0.2:111",
                          lambda: check_refused(sim, library))))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
