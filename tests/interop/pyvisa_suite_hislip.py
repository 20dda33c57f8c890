#!/usr/bin/python3
"""PyVISA's own instrument-assisted suite (its TCPIP INSTR test class)
through libkelox_visa, pointed at a HiSLIP instrument: a small virtual
instrument started here on a free loopback port, speaking HiSLIP, with the
behaviour that suite expects of its test instrument (the echo language of
pyvisa_suite.py; the status byte; clear; locks granted, since the suite's
lock tests run in one process, where the bundled VISA keeps the lock itself).

With the secure echo server (secure_echo_server.cpp: the same language,
served by the server layer's HiSLIP server with encryption required) the
suite runs over an encrypted, authenticated session instead: TLS on both
channels, SCRAM with the credential the server wrote, and real locks.

Prints pytest's summary. Three of its 48 tests fail here as over VXI-11,
for reasons outside HiSLIP, and are expected to (pyvisa_suite.KNOWN_FAILURES
says why); any other failure, or one of those passing, fails the run: a
secure session passes as many as a plain one.

Usage: pyvisa_suite_hislip.py <libkelox_visa.so> [<secure_echo_server>]
Exit status: 0 as expected, 1 not, 77 skipped (no PyVISA or pytest, or a
sanitized build)."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyvisa_suite  # noqa: E402

INITIALIZE, INITIALIZE_RESPONSE, FATAL, ERROR = 0, 1, 2, 3
ASYNC_LOCK, ASYNC_LOCK_RESPONSE, DATA, DATA_END = 4, 5, 6, 7
CLEAR_COMPLETE, CLEAR_ACK, REMOTE, REMOTE_RESPONSE, TRIGGER = 8, 9, 10, 11, 12
MAX_SIZE, MAX_SIZE_RESPONSE, ASYNC_INIT, ASYNC_INIT_RESPONSE = 15, 16, 17, 18
ASYNC_CLEAR, SRQ, STATUS_QUERY, STATUS_RESPONSE, ASYNC_CLEAR_ACK = 19, 20, 21, 22, 23
LOCK_INFO, LOCK_INFO_RESPONSE = 24, 25


def message(kind, control, parameter, payload=b""):
    return b"HS" + struct.pack(">BBIQ", kind, control, parameter, len(payload)) + payload


def read_message(conn):
    head = b""
    while len(head) < 16:
        more = conn.recv(16 - len(head))
        if not more:
            return None
        head += more
    if head[:2] != b"HS":
        return None
    kind, control, parameter, length = struct.unpack(">BBIQ", head[2:])
    if length > 1 << 20:
        return None
    payload = b""
    while len(payload) < length:
        more = conn.recv(length - len(payload))
        if not more:
            return None
        payload += more
    return kind, control, parameter, payload


class Session:
    def __init__(self, sid):
        self.sid = sid
        self.sync = None
        self.async_ = None
        self.lock = threading.Lock()
        self.language = pyvisa_suite.EchoLanguage()
        self.partial = b""
        self.mav = False

    def send_async(self, data):
        with self.lock:
            if self.async_ is not None:
                self.async_.sendall(data)


class VirtualInstrument:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.sessions = {}
        self.next_id = 1
        self.mutex = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        first = read_message(conn)
        try:
            if first and first[0] == INITIALIZE:
                with self.mutex:
                    s = Session(self.next_id)
                    self.next_id += 1
                    self.sessions[s.sid] = s
                s.sync = conn
                version = min(first[2] >> 16, 0x0101)
                conn.sendall(message(INITIALIZE_RESPONSE, 0, version << 16 | s.sid))
                self.serve_sync(s, conn)
            elif first and first[0] == ASYNC_INIT:
                s = self.sessions.get(first[2] & 0xFFFF)
                if s is None:
                    conn.sendall(message(FATAL, 3, 0, b"no such session"))
                    return
                s.async_ = conn
                conn.sendall(message(ASYNC_INIT_RESPONSE, 0, 0x5649))
                self.serve_async(s, conn)
        except OSError:
            pass
        finally:
            conn.close()

    def respond(self, s, mid, data):
        s.mav = True
        s.sync.sendall(message(DATA_END, 0, mid, data))

    def serve_sync(self, s, conn):
        while True:
            m = read_message(conn)
            if m is None:
                return
            kind, control, mid, payload = m
            if kind == CLEAR_COMPLETE:
                s.language.clear()
                s.partial, s.mav = b"", False
                conn.sendall(message(CLEAR_ACK, control & 1, 0))
                continue
            if kind not in (DATA, DATA_END):
                continue
            if control & 1:
                s.mav = False
            s.partial += payload
            if kind == DATA:
                continue
            text, s.partial = s.partial, b""
            s.language.message(text, lambda data, mid=mid: self.respond(s, mid, data),
                               lambda: s.send_async(message(SRQ, 0x50, 0)))

    def serve_async(self, s, conn):
        while True:
            m = read_message(conn)
            if m is None:
                return
            kind, control, parameter, payload = m
            if kind == MAX_SIZE:
                reply = message(MAX_SIZE_RESPONSE, 0, 0, struct.pack(">Q", 1 << 20))
            elif kind == STATUS_QUERY:
                if control & 1:
                    s.mav = False
                reply = message(STATUS_RESPONSE, 0x10 if s.mav else 0, 0)
            elif kind == ASYNC_CLEAR:
                s.mav = False
                reply = message(ASYNC_CLEAR_ACK, 0, 0)
            elif kind == ASYNC_LOCK:
                reply = message(ASYNC_LOCK_RESPONSE, 1, 0)
            elif kind == LOCK_INFO:
                reply = message(LOCK_INFO_RESPONSE, 0, 0)
            elif kind == REMOTE:
                reply = message(REMOTE_RESPONSE, 0, 0)
            else:
                reply = message(ERROR, 1, 0, b"unknown message type")
            s.send_async(reply)


def secure(library, server):
    work = tempfile.mkdtemp()
    proc = subprocess.Popen([server, work], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        resource = proc.stdout.readline().strip()
        if "suite@" not in resource:
            print("FAIL secure_echo_server printed %r" % resource)
            return 1
        os.environ["KELOX_VISA_CREDENTIALS"] = os.path.join(work, "credentials")
        return pyvisa_suite.run(library, resource, pyvisa_suite.KNOWN_FAILURES)
    finally:
        proc.stdin.close()
        proc.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    if os.environ.get("KELOX_SANITIZE"):
        print("SKIP: a sanitized library cannot load into python3")
        return pyvisa_suite.SKIP
    if len(sys.argv) == 3:
        return secure(sys.argv[1], sys.argv[2])
    instrument = VirtualInstrument()
    resource = "TCPIP::127.0.0.1::hislip0,%d::INSTR" % instrument.port
    return pyvisa_suite.run(sys.argv[1], resource, pyvisa_suite.KNOWN_FAILURES)


if __name__ == "__main__":
    sys.exit(main())
