#!/usr/bin/python3
"""kelox serve off loopback, in a private network namespace of its own (a veth
pair gives it 10.77.0.1 on kx0 and 10.77.0.2, 10.77.0.3 on kx1; nothing
reaches the machine's network): listening on 0.0.0.0 with --allow
10.77.0.2/32, it warns that anyone admitted may use the instrument and that
HiSLIP, VXI-11 and the raw socket have no authentication; on each of its
ports (HiSLIP, the VXI-11 port mapper and core channel, the raw socket) a
client from 10.77.0.2 or loopback is served and one from 10.77.0.3 is closed
at once, unserved.

Usage: serve_admission.py <kelox> <kelox-sim>
Exit status: 0 passed, 1 failed, 77 skipped (no namespace can be made here).
"""

import json
import os
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import private_netns  # noqa: E402

SKIP = 77
ALLOWED, REFUSED = "10.77.0.2", "10.77.0.3"


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def network():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for cmd in (["ip", "link", "add", "kx0", "type", "veth", "peer", "name", "kx1"],
                ["ip", "addr", "add", "10.77.0.1/24", "dev", "kx0"],
                ["ip", "addr", "add", ALLOWED + "/24", "dev", "kx1"],
                ["ip", "addr", "add", REFUSED + "/24", "dev", "kx1"],
                ["ip", "link", "set", "kx0", "up"], ["ip", "link", "set", "kx1", "up"]):
        if subprocess.run(cmd, capture_output=True).returncode != 0:
            skip("cannot make a veth pair here (%s)" % " ".join(cmd))


def connect(source, port):
    s = socket.socket()
    s.settimeout(5)
    s.bind((source, 0))
    s.connect(("10.77.0.1", port))
    return s


def hislip_initialize(s):
    s.sendall(b"HS" + struct.pack(">BBIQ", 0, 0, (0x0100 << 16) | 0x4B58, 7) + b"hislip0")
    return s.recv(16)


def portmap_getport(s):
    # PMAPPROC_GETPORT for the VXI-11 core channel over TCP (record marking).
    call = struct.pack(">IIIIII", 0x4B58, 0, 2, 100000, 2, 3) + struct.pack(">IIII", 0, 0, 0, 0)
    call += struct.pack(">IIII", 0x0607AF, 1, 6, 0)
    s.sendall(struct.pack(">I", 0x80000000 | len(call)) + call)
    return s.recv(64)


def raw_idn(s):
    s.sendall(b"*IDN?\n")
    return s.recv(4096)


def main(kelox, sim):
    network()
    simulator = subprocess.Popen([sim], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    upstream = simulator.stdout.readline().strip()
    gateway = subprocess.Popen([kelox, "--json", "serve", "-r", upstream, "--listen", "0.0.0.0", "--allow",
                                ALLOWED + "/32", "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    failures = []
    try:
        names = json.loads(gateway.stdout.readline())["names"]
        hislip = int(next(n for n in names if "hislip0" in n).split("::")[2].split(",")[1])
        raw = int(next(n for n in names if n.endswith("::SOCKET")).split("::")[2])
        portmap = 111
        for n in names:
            if n.startswith("KELOX_VXI11_PORTMAPPER_PORT="):
                portmap = int(n.partition("=")[2])
        ports = [("HiSLIP", hislip, hislip_initialize), ("port mapper", portmap, portmap_getport),
                 ("raw socket", raw, raw_idn)]
        for what, port, speak in ports:
            for source in (ALLOWED, "127.0.0.1"):
                with (connect(source, port) if source != "127.0.0.1"
                      else socket.create_connection(("127.0.0.1", port), timeout=5)) as s:
                    answer = speak(s)
                    if not answer:
                        failures.append("%s: a client from %s was not served" % (what, source))
            with connect(REFUSED, port) as s:
                started = time.monotonic()
                try:
                    answer = speak(s)
                except ConnectionResetError:
                    answer = b""
                if answer or time.monotonic() - started > 2:
                    failures.append("%s: a client from %s was served: %r" % (what, REFUSED, answer))
    finally:
        gateway.terminate()
        _, log = gateway.communicate(timeout=15)
        simulator.terminate()
        simulator.wait(timeout=10)
    expected = [
        "kelox serve: warning: listening on 0.0.0.0: clients from %s/32 (and this machine) may use the instruments"
        % ALLOWED,
        "kelox serve: warning: HiSLIP, VXI-11, the raw socket have no authentication: any client admitted may "
        "change the settings and switch the output",
        "connection refused, peer not admitted",
    ]
    for line in expected:
        if line not in log:
            failures.append("the log has no %r:\n%s" % (line, log))
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print("passed: admitted from %s and loopback, refused from %s, on every port" % (ALLOWED, REFUSED))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        sys.exit(main(sys.argv[2], sys.argv[3]))
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    private_netns.reenter(__file__, skip, timeout=100)
