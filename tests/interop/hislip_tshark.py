#!/usr/bin/python3
"""An independent check of the HiSLIP bytes: one session of libkelox_visa
with kelox-sim --hislip (query, status byte, trigger, remote, locks, clear
and the mode renegotiated, the maximum message size, a service request) is
captured on the loopback of a private network namespace, and Debian's
tshark, told the port is HiSLIP, must decode every byte of both directions
as HiSLIP messages, with no malformed packet and no expert note against a
message.

Usage: hislip_tshark.py <kelox-sim> <libkelox_visa.so>
Exit status: 0 passed, 1 failed, 77 skipped (no tshark, no namespace, or a
sanitized build).
"""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import private_netns  # noqa: E402

SKIP = 77
# Every message type the session makes either side send (all of 1.1's but
# AsyncLockInfo's pair, Error, FatalError and the Interrupted pair).
EXPECTED_TYPES = set(range(0, 24)) - {2, 3, 13, 14}
VI_ATTR_TMO_VALUE = 0x3FFF001A
VI_ATTR_TCPIP_HISLIP_OVERLAP_EN = 0x3FFF0300
VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB = 0x3FFF0302
VI_ATTR_SEND_END_EN = 0x3FFF0016
VI_EVENT_SERVICE_REQ = 0x3FFF200B
VI_QUEUE = 1


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def check(status, what):
    if status < 0:
        raise RuntimeError("%s: status %#x" % (what, status & 0xFFFFFFFF))


def one_session(library, resource):
    visa = ctypes.CDLL(library)
    for f in ("viOpenDefaultRM", "viOpen", "viWrite", "viRead", "viReadSTB", "viLock", "viUnlock",
              "viClear", "viAssertTrigger", "viGpibControlREN", "viSetAttribute", "viClose",
              "viEnableEvent", "viWaitOnEvent"):
        getattr(visa, f).restype = ctypes.c_int32
    rm, vi = ctypes.c_uint32(), ctypes.c_uint32()
    check(visa.viOpenDefaultRM(ctypes.byref(rm)), "viOpenDefaultRM")
    check(visa.viOpen(rm, resource.encode(), 0, 2000, ctypes.byref(vi)), "viOpen")
    check(visa.viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), "time-out")
    n = ctypes.c_uint32()
    buf = ctypes.create_string_buffer(4096)

    def query(line):
        check(visa.viWrite(vi, line, len(line), ctypes.byref(n)), "viWrite")
        check(visa.viRead(vi, buf, len(buf), ctypes.byref(n)), "viRead")

    query(b"*IDN?\n")
    stb = ctypes.c_uint16()
    check(visa.viReadSTB(vi, ctypes.byref(stb)), "viReadSTB")
    check(visa.viAssertTrigger(vi, 0), "viAssertTrigger")
    check(visa.viGpibControlREN(vi, 1), "viGpibControlREN")
    check(visa.viLock(vi, 1, 1000, None, None), "exclusive viLock")
    check(visa.viUnlock(vi), "viUnlock")
    key = ctypes.create_string_buffer(256)
    check(visa.viLock(vi, 2, 1000, b"capture", key), "shared viLock")
    check(visa.viUnlock(vi), "viUnlock")
    check(visa.viWrite(vi, b"*IDN?\n", 6, ctypes.byref(n)), "viWrite")
    check(visa.viClear(vi), "viClear")
    check(visa.viSetAttribute(vi, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, 1), "overlapped mode")
    query(b"USET?\n")
    check(visa.viSetAttribute(vi, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, 1), "maximum message size")
    query(b"USET 1\n" * 200 + b"USET?\n")
    check(visa.viSetAttribute(vi, VI_ATTR_SEND_END_EN, 0), "END off")
    check(visa.viWrite(vi, b"USET", 4, ctypes.byref(n)), "viWrite without END")  # Data
    check(visa.viSetAttribute(vi, VI_ATTR_SEND_END_EN, 1), "END on")
    query(b" 2\nUSET?\n")
    check(visa.viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, 0), "viEnableEvent")
    check(visa.viWrite(vi, b"SIM:SRQ\n", 8, ctypes.byref(n)), "viWrite")
    event_type = ctypes.c_uint32()
    check(visa.viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, ctypes.byref(event_type), None),
          "viWaitOnEvent")
    check(visa.viClose(rm), "viClose")


def fields(capture, port, *names):
    out = subprocess.run(["tshark", "-r", capture, "-d", "tcp.port==%d,hislip" % port,
                          "-o", "tcp.desegment_tcp_streams:TRUE", "-T", "fields", "-E", "separator=;"]
                         + sum((["-e", n] for n in names), []),
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise RuntimeError("tshark: " + out.stderr)
    return [line.split(";") for line in out.stdout.splitlines()]


def numbers(text):
    return [int(v, 0) for v in text.split(",") if v]


def inside(sim, library):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp()
    capture = os.path.join(work, "hislip.pcapng")
    proc = subprocess.Popen([sim, "--hislip", "--port", "0", "--time-scale", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    dumpcap = None
    try:
        resource = proc.stdout.readline().strip()
        port = int(resource.split(",")[1].split("::")[0])
        dumpcap = subprocess.Popen(["dumpcap", "-q", "-i", "lo", "-f", "tcp port %d" % port,
                                    "-w", capture], stderr=subprocess.PIPE, text=True)
        until = time.monotonic() + 10
        while not os.path.exists(capture) and time.monotonic() < until:
            time.sleep(0.05)
        time.sleep(0.3)  # the capture has started once the file is there and a moment passed
        if dumpcap.poll() is not None:
            skip("dumpcap cannot capture here: " + dumpcap.stderr.read().strip())
        one_session(library, resource)
        time.sleep(0.3)
    finally:
        if dumpcap is not None and dumpcap.poll() is None:
            dumpcap.terminate()
            dumpcap.wait(timeout=10)
        proc.terminate()
        proc.wait(timeout=10)

    # Every byte either side sent lies in a message tshark decoded.
    sent = {}
    for src, length in fields(capture, port, "tcp.srcport", "tcp.len"):
        sent[src] = sent.get(src, 0) + int(length or 0)
    decoded = {}
    types = set()
    for src, kinds, lengths in fields(capture, port, "tcp.srcport", "hislip.messagetype",
                                      "hislip.payloadlength"):
        kinds, lengths = numbers(kinds), numbers(lengths)
        if len(kinds) != len(lengths):
            raise RuntimeError("a message without its length: %r %r" % (kinds, lengths))
        types.update(kinds)
        decoded[src] = decoded.get(src, 0) + sum(16 + n for n in lengths)
    failed = 0
    for src, total in sent.items():
        if decoded.get(src, 0) != total:
            failed += 1
            print("FAIL port %s sent %d bytes, tshark decoded %d as HiSLIP" % (src, total, decoded.get(src, 0)))
    notes = fields(capture, port, "frame.number", "_ws.malformed", "hislip.wrongprologue",
                   "hislip.msgnotnull", "_ws.expert.message")
    for frame, malformed, prologue, notnull, expert in notes:
        if malformed or prologue or notnull or (expert and "hislip" in expert.lower()):
            failed += 1
            print("FAIL frame %s: %s" % (frame, ";".join(x for x in (malformed, prologue, notnull, expert) if x)))
    print("message types seen: %s" % sorted(types))
    missing = EXPECTED_TYPES - types
    if missing:
        failed += 1
        print("FAIL message types not in the capture: %s" % sorted(missing))
    shutil.rmtree(work, ignore_errors=True)
    if not failed:
        print("ok   %d bytes in %d directions, all decoded" % (sum(sent.values()), len(sent)))
    return 1 if failed else 0


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2], sys.argv[3]))
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    if shutil.which("tshark") is None or shutil.which("dumpcap") is None:
        skip("needs tshark (Debian package tshark)")
    if os.environ.get("KELOX_SANITIZE"):
        skip("a sanitized library cannot load into python3")
    private_netns.reenter(__file__, skip, timeout=110)


if __name__ == "__main__":
    main()
