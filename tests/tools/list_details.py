#!/usr/bin/python3
"""kelox list --details against LAN instruments of this script's own, in a
private network namespace whose loopback multicasts (nothing reaches the
machine's network): a scripted multicast DNS responder announces five hosts,
each on an address of its own (127.0.0.2 to .6), and small HTTP servers
serve their identification documents, or misbehave:

- psu-a: every instrument service and its web page, the identity in the TXT
  record: one entry with all its names; its web server is never asked;
- meter-b: VXI-11 and a web page, no identity announced: the identity comes
  from its document (sent chunked), a bidirectional override in it escaped;
- rack: two instruments behind one host (a service type announced twice),
  hostile TXT text (escape sequences, a bell, a byte that is not UTF-8)
  escaped; its web server sends an endless body, which is cut off;
- xxe: a document with an external entity, which is refused;
- quiet: a web server that accepts and never answers: the command still ends
  within the document's second.

The exact text is checked, and the JSON shape.

Usage: list_details.py <kelox>
Exit status: 0 passed, 1 failed, 77 skipped (no namespace can be made here).
"""

import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import private_netns  # noqa: E402

SKIP = 77

# host name, address, services (type, instance label, port), TXT strings
HOSTS = [
    ("psu-a.local", "127.0.0.2",
     [("_scpi-raw", "ACME PSU A1", 5025), ("_hislip", "ACME PSU A1", 4880), ("_vxi-11", "ACME PSU A1", 111),
      ("_lxi", "ACME PSU A1", 8080), ("_http", "ACME PSU A1", 8080)],
     [b"txtvers=1", b"Manufacturer=ACME", b"Model=PSU 60-180", b"SerialNumber=A1", b"FirmwareVersion=1.00"]),
    ("meter-b.local", "127.0.0.3", [("_vxi-11", "meter", 111), ("_lxi", "meter", 8081)], [b"txtvers=1"]),
    ("rack.local", "127.0.0.4",
     [("_scpi-raw", "rack supply 0", 5025), ("_scpi-raw", "rack supply 1", 5026), ("_http", "rack", 8082)],
     [b"txtvers=1", b"Manufacturer=EVIL\x1b[31m", b"Model=M\x07\\\xff"]),
    ("xxe.local", "127.0.0.5", [("_lxi", "xxe", 8083)], []),
    ("quiet.local", "127.0.0.6", [("_lxi", "quiet", 8084)], []),
]

METER_DOC = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<LXIDevice xmlns=\"http://lxistandard.org/schemas/InstrumentIdentification/2.0\">\n"
             "  <Manufacturer>Meters &amp; Co</Manufacturer>\n"
             "  <Model>DMM \u202e6</Model>\n"
             "  <SerialNumber>B7</SerialNumber>\n"
             "  <FirmwareRevision>2.1</FirmwareRevision>\n"
             "  <Interface InterfaceType=\"LXI\"><Hostname>meter-b.local</Hostname></Interface>\n"
             "</LXIDevice>\n").encode()

XXE_DOC = (b"<?xml version=\"1.0\"?>\n<!DOCTYPE LXIDevice [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n"
           b"<LXIDevice xmlns=\"http://lxistandard.org/schemas/InstrumentIdentification/2.0\">"
           b"<Manufacturer>&e;</Manufacturer><Model>x</Model><SerialNumber>x</SerialNumber>"
           b"<FirmwareRevision>x</FirmwareRevision></LXIDevice>")


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def dns_name(*labels):
    out = b""
    for label in labels:
        for part in ([label] if isinstance(label, bytes) else label.split(".")):
            part = part if isinstance(part, bytes) else part.encode()
            out += bytes([len(part)]) + part
    return out + b"\0"


def record(name, rtype, data, ttl=120):
    return name + struct.pack(">HHIH", rtype, 0x8001, ttl, len(data)) + data


def response(query_id, host):
    """One host's answer: PTR, SRV and TXT of each service, the host's A record."""
    hostname, address, services, txt = host
    records = []
    for service, label, port in services:
        instance = dns_name(label.encode(), service + "._tcp.local")
        records.append(record(dns_name(service + "._tcp.local"), 12, instance))
        records.append(record(instance, 33, struct.pack(">HHH", 0, 0, port) + dns_name(hostname)))
        records.append(record(instance, 16, b"".join(bytes([len(t)]) + t for t in txt) or b"\0"))
    records.append(record(dns_name(hostname), 1, socket.inet_aton(address)))
    return struct.pack(">HHHHHH", query_id, 0x8400, 0, len(records), 0, 0) + b"".join(records)


class Responder:
    """Answers every query from an ephemeral port (the VISA's one-shot form)
    with one packet per host, sent to the asker's port."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("", 5353))
        mreq = struct.pack("4s4s", socket.inet_aton("224.0.0.251"), socket.inet_aton("127.0.0.1"))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.sock.settimeout(0.05)
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                packet, peer = self.sock.recvfrom(9000)
            except socket.timeout:
                continue
            if len(packet) < 12 or peer[1] == 5353 or packet[2] & 0x80:
                continue
            query_id = struct.unpack(">H", packet[:2])[0]
            for host in HOSTS:
                self.sock.sendto(response(query_id, host), peer)

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        self.sock.close()


class WebServer:
    """One host's web server, answering each connection with `behaviour`."""

    def __init__(self, address, port, behaviour):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.listen(8)
        self.sock.settimeout(0.05)
        self.behaviour = behaviour
        self.requests = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        conn.settimeout(3)
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            self.requests.append(request)
            self.behaviour(conn, self)
        except OSError:
            pass
        finally:
            conn.close()

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        self.sock.close()


def chunked_document(doc):
    def send(conn, server):
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
        half = len(doc) // 2
        conn.sendall(head + b"%x\r\n%s\r\n%x;ext=1\r\n%s\r\n0\r\n\r\n" % (half, doc[:half], len(doc) - half, doc[half:]))
    return send


def plain_document(doc):
    def send(conn, server):
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + doc)
    return send


def endless(conn, server):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<LXIDevice>")
    block = b"<Model>x</Model>" * 1024
    deadline = time.monotonic() + 3
    sent = 0
    while time.monotonic() < deadline:
        sent += conn.send(block)
    server.sent = sent


def silent(conn, server):
    time.sleep(3)


def network():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "multicast", "on"], check=True)


def run(kelox, *args):
    env = dict(os.environ)
    env.pop("KELOX_VISA_DISCOVERY", None)
    started = time.monotonic()
    result = subprocess.run([kelox, *args, "list", "--details"], capture_output=True, text=True,
                            timeout=30, env=env, errors="surrogateescape")
    assert result.returncode == 0, (args, result.returncode, result.stderr)
    return result.stdout, time.monotonic() - started


EXPECTED = """\
ACME PSU 60-180, serial A1, firmware 1.00 at psu-a.local (127.0.0.2)
  TCPIP0::127.0.0.2::hislip0::INSTR
  TCPIP0::127.0.0.2::inst0::INSTR
  TCPIP0::127.0.0.2::5025::SOCKET
Meters & Co DMM \\u202E6, serial B7, firmware 2.1 at meter-b.local (127.0.0.3)
  TCPIP0::127.0.0.3::inst0::INSTR
unidentified instrument at xxe.local (127.0.0.5)
  TCPIP0::127.0.0.5::inst0::INSTR
unidentified instrument at quiet.local (127.0.0.6)
  TCPIP0::127.0.0.6::inst0::INSTR
EVIL\\x1B[31m M\\x07\\\\\\xFF at rack.local (127.0.0.4)
  TCPIP0::127.0.0.4::5025::SOCKET
EVIL\\x1B[31m M\\x07\\\\\\xFF at rack.local (127.0.0.4)
  TCPIP0::127.0.0.4::5026::SOCKET"""


def inside(kelox):
    network()
    servers = {
        "psu-a": WebServer("127.0.0.2", 8080, plain_document(METER_DOC)),
        "meter-b": WebServer("127.0.0.3", 8081, chunked_document(METER_DOC)),
        "rack": WebServer("127.0.0.4", 8082, endless),
        "xxe": WebServer("127.0.0.5", 8083, plain_document(XXE_DOC)),
        "quiet": WebServer("127.0.0.6", 8084, silent),
    }
    responder = Responder()
    try:
        text, took = run(kelox)
        # Beside them only the machine's serial ports, each on its own line.
        lines = [line for line in text.splitlines() if not line.startswith("ASRL")]
        assert "\n".join(lines) == EXPECTED, "\n" + "\n".join(lines)
        # Two 300 ms searches, then at most the documents' second.
        assert took < 3.0, took
        assert servers["psu-a"].requests == [], servers["psu-a"].requests
        request = servers["meter-b"].requests[0]
        assert request.startswith(b"GET /lxi/identification HTTP/1.0\r\nHost: 127.0.0.3:8081\r\n"), request

        listed = json.loads(run(kelox, "--json")[0])
        lan = [i for i in listed["instruments"] if not i["names"][0].startswith("ASRL")]
        assert lan[0] == {"names": ["TCPIP0::127.0.0.2::hislip0::INSTR", "TCPIP0::127.0.0.2::inst0::INSTR",
                                    "TCPIP0::127.0.0.2::5025::SOCKET"],
                          "manufacturer": "ACME", "model": "PSU 60-180", "serial": "A1", "firmware": "1.00",
                          "host": "psu-a.local", "address": "127.0.0.2", "identity": "announcement"}, lan[0]
        assert lan[1]["model"] == "DMM \u202e6" and lan[1]["identity"] == "identification document", lan[1]
        assert lan[2]["manufacturer"] is None and lan[2]["identity"] is None, lan[2]
        # Control characters stay as the instrument sent them (JSON escapes
        # them); the byte that is not UTF-8 is U+FFFD.
        assert lan[4]["manufacturer"] == "EVIL\x1b[31m" and lan[4]["model"] == "M\x07\\\ufffd", lan[4]
    finally:
        responder.stop()
        for server in servers.values():
            server.stop()
    print("ok   kelox list --details: %d instruments, %.2f s" % (len(lines) - len([l for l in lines if l.startswith("  ")]), took))
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if sys.argv[1] != "--inside":
        private_netns.reenter(__file__, skip, timeout=100)
    try:
        return inside(sys.argv[2])
    except AssertionError as e:
        print("FAIL kelox list --details: %s" % (e,))
        return 1


if __name__ == "__main__":
    sys.exit(main())
