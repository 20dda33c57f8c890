#!/usr/bin/python3
"""VXI-11 clients written elsewhere against kelox-sim --vxi11: PyVISA's
pure-Python backend (query, status byte, clear, lock), lxi-tools' `lxi scpi`
asking "*IDN?", and PyVISA's VISA-library backend loading libkelox_visa (the
same operations, and service-request events with the queue and a handler);
then libkelox_visa's viFindRsrc finds it by a port-mapper broadcast over a veth
pair made in the namespace. A second simulator started beside the first
(whose port mapper holds 127.0.0.1:111) prints another name, on 127.0.0.2,
and each client reaches that one, not the first, by it.
Those clients always ask the port mapper on port 111, so
everything runs in a private network namespace (unshare -n, as a user
unshare -rn) with its own loopback, and the machine's port 111 is never
touched.

Usage: vxi11_interop.py <kelox-sim> <libkelox_visa.so>
Exit status: 0 passed, 1 failed, 77 skipped (no namespace, or no client).
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import private_netns  # noqa: E402
from checks import run_checks  # noqa: E402

SKIP = 77
RESOURCE = "TCPIP0::127.0.0.1::inst0::INSTR"


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def enter_namespace():
    """Runs this script again inside a new network namespace."""
    private_netns.reenter(__file__, skip, timeout=170)


def start_sim(sim, listen="127.0.0.1"):
    proc = subprocess.Popen([sim, "--vxi11", "--time-scale", "0", "--listen", listen],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first = proc.stdout.readline().strip()
    if first != RESOURCE.replace("127.0.0.1", listen if listen != "0.0.0.0" else "127.0.0.1"):
        proc.kill()
        raise RuntimeError("kelox-sim printed %r, not %r (no port 111?)" % (first, RESOURCE))
    return proc


def pyvisa_session(backend):
    import pyvisa

    rm = pyvisa.ResourceManager(backend)
    inst = rm.open_resource(RESOURCE)
    inst.timeout = 2000
    inst.read_termination = "\n"
    inst.write_termination = "\n"
    return rm, inst


def check_pyvisa(backend):
    """query, read_stb, clear and lock through one PyVISA backend."""
    rm, inst = pyvisa_session(backend)
    try:
        idn = inst.query("*IDN?")
        assert idn.startswith("*IDN "), idn
        inst.write("USET 3.25")
        assert inst.query("USET?") == "USET 3.250", "set point not read back"
        inst.write("*IDN?")
        stb = inst.read_stb()
        assert stb & 0x10, "no message available in status byte %#x" % stb
        inst.clear()
        assert inst.read_stb() & 0x10 == 0, "clear left the reply"
        inst.lock_excl()
        assert inst.query("USET?") == "USET 3.250"
        inst.unlock()
    finally:
        inst.close()
        rm.close()


def check_events(library):
    """Service requests through PyVISA's VISA-library backend: the queue, then
    a handler (pyvisa-py has no events at all)."""
    from pyvisa import constants

    srq = constants.EventType.service_request
    rm, inst = pyvisa_session(library)
    try:
        inst.enable_event(srq, constants.EventMechanism.queue)
        inst.write("SIM:SRQ")
        response = inst.wait_on_event(srq, 5000)
        assert response.event.event_type == srq, response.event.event_type
        response.event.close()
        assert inst.read_stb() & 0x40, "no service request in the status byte"
        inst.disable_event(srq, constants.EventMechanism.queue)

        seen = []

        def handler(session, event_type, context, user_handle):
            seen.append((event_type, user_handle))
            return 0

        handle = inst.install_handler(srq, handler, 7)
        inst.enable_event(srq, constants.EventMechanism.handler)
        inst.write("SIM:SRQ")
        until = time.monotonic() + 5
        while not seen and time.monotonic() < until:
            time.sleep(0.02)
        assert seen, "the handler was not called"
        assert seen[0][0] == srq, seen
        inst.disable_event(srq, constants.EventMechanism.handler)
        inst.uninstall_handler(srq, handler, handle)
    finally:
        inst.close()
        rm.close()


def check_lxi():
    out = subprocess.run(["lxi", "scpi", "-a", "127.0.0.1", "-t", "5", "*IDN?"],
                         capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    assert "*IDN " in out.stdout, out.stdout


SECOND = "TCPIP0::127.0.0.2::inst0::INSTR"


def check_two_simulators(sim, backends, lxi):
    """A second kelox-sim --vxi11 beside the first: its own name, and every
    client that opens that name talks to it (a set point the first lacks)."""
    import pyvisa

    proc = subprocess.Popen([sim, "--vxi11", "--time-scale", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        name = proc.stdout.readline().strip()
        assert name == SECOND, "the second simulator printed %r" % name
    except Exception:
        proc.kill()
        proc.wait()
        raise
    try:
        for n, backend in enumerate(backends):
            rm = pyvisa.ResourceManager(backend)
            first, second = rm.open_resource(RESOURCE), rm.open_resource(SECOND)
            for inst in (first, second):
                inst.timeout = 2000
                inst.read_termination = inst.write_termination = "\n"
            volts = "USET %d.500" % (7 + n)
            second.write(volts)
            assert second.query("USET?") == volts, backend
            assert first.query("USET?") != volts, "%s: the first simulator answered" % backend
            first.close()
            second.close()
            rm.close()
        if lxi:
            out = subprocess.run(["lxi", "scpi", "-a", "127.0.0.2", "-t", "5", "USET?"],
                                 capture_output=True, text=True, timeout=30)
            assert out.returncode == 0, out.stderr
            assert "USET %d.500" % (6 + len(backends)) in out.stdout, out.stdout
    finally:
        proc.stdout.close()
        proc.terminate()
        proc.wait(timeout=10)


SPOOFED = "10.88.0.9"  # on no interface's network


def spoof_answers(stop):
    """Answers every port-mapper broadcast seen on kx1 as if from SPOOFED,
    an address outside every interface's network: a forged answer that
    viFindRsrc must not list."""
    import socket
    import struct

    sniff = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
    sniff.bind(("kx1", 0x0800))
    sniff.settimeout(0.05)
    # The IP header is ours (a forged source); the kernel fills in its checksum.
    out = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    try:
        while not stop.is_set():
            try:
                packet = sniff.recv(2048)
            except socket.timeout:
                continue
            header = (packet[0] & 0x0F) * 4
            if len(packet) < header + 12 or packet[9] != 17:
                continue
            source = socket.inet_ntoa(packet[12:16])
            sport, dport = struct.unpack("!HH", packet[header:header + 4])
            if dport != 111:
                continue
            xid = packet[header + 8:header + 12]
            # An accepted, successful GETPORT reply naming port 4242.
            rpc = xid + struct.pack("!IIIIII", 1, 0, 0, 0, 0, 4242)
            udp = struct.pack("!HHHH", 111, sport, 8 + len(rpc), 0) + rpc  # no UDP checksum
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                             socket.inet_aton(SPOOFED), socket.inet_aton(source))
            out.sendto(ip + udp, (source, 0))
    finally:
        sniff.close()
        out.close()


def check_discovery(sim, library):
    """viFindRsrc finds the simulator by a port-mapper broadcast: a veth pair
    made here gives the namespace an interface with a broadcast address. An
    answer from outside that interface's network is not listed."""
    import ctypes
    import threading

    for cmd in (["ip", "link", "add", "kx0", "type", "veth", "peer", "name", "kx1"],
                ["ip", "addr", "add", "10.77.0.1/24", "dev", "kx0"],
                ["ip", "addr", "add", "10.77.0.2/24", "dev", "kx1"],
                ["ip", "link", "set", "kx0", "up"], ["ip", "link", "set", "kx1", "up"]):
        if subprocess.run(cmd, capture_output=True).returncode != 0:
            return "cannot make a veth pair here (%s)" % " ".join(cmd)
    proc = start_sim(sim, "0.0.0.0")
    stop = threading.Event()
    spoofer = threading.Thread(target=spoof_answers, args=(stop,), daemon=True)
    spoofer.start()
    try:
        visa = ctypes.CDLL(library)
        rm = ctypes.c_uint32(0)
        assert visa.viOpenDefaultRM(ctypes.byref(rm)) == 0
        found = []
        lst = ctypes.c_uint32(0)
        count = ctypes.c_uint32(0)
        desc = ctypes.create_string_buffer(256)
        status = visa.viFindRsrc(rm, b"TCPIP?*::INSTR", ctypes.byref(lst), ctypes.byref(count), desc)
        if status == 0:
            found.append(desc.value.decode())
            for _ in range(count.value - 1):
                if visa.viFindNext(lst, desc) == 0:
                    found.append(desc.value.decode())
        visa.viClose(rm)
        assert any(f.startswith("TCPIP0::10.77.0.") and f.endswith("::inst0::INSTR") for f in found), \
            "found %r (status %#x)" % (found, status & 0xFFFFFFFF)
        assert not any(SPOOFED in f for f in found), "listed the forged answer: %r" % found
    finally:
        stop.set()
        spoofer.join(timeout=5)
        proc.terminate()
        proc.wait(timeout=10)
    return None


def inside(sim, library):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    checks = []
    try:
        import pyvisa  # noqa: F401

        have_pyvisa = True
    except ImportError:
        have_pyvisa = False
    try:
        import pyvisa_py  # noqa: F401

        have_pyvisa_py = True
    except ImportError:
        have_pyvisa_py = False

    if have_pyvisa and have_pyvisa_py:
        checks.append(("PyVISA @py", lambda: check_pyvisa("@py")))
    else:
        print("skip PyVISA @py: needs python3-pyvisa and python3-pyvisa-py")
    if shutil.which("lxi"):
        checks.append(("lxi scpi", check_lxi))
    else:
        print("skip lxi scpi: needs lxi-tools")
    if not have_pyvisa:
        print("skip PyVISA with libkelox_visa: needs python3-pyvisa")
    elif os.environ.get("KELOX_SANITIZE"):
        print("skip PyVISA with libkelox_visa: a sanitized library cannot load into python3")
    else:
        checks.append(("PyVISA with libkelox_visa", lambda: check_pyvisa(library)))
        checks.append(("PyVISA with libkelox_visa: events", lambda: check_events(library)))
    if not checks:
        skip("no VXI-11 client to try")
    backends = (["@py"] if have_pyvisa and have_pyvisa_py else []) + (
        [library] if have_pyvisa and not os.environ.get("KELOX_SANITIZE") else [])
    if backends:
        checks.append(("two simulators: two names, each reached by its own",
                       lambda: check_two_simulators(sim, backends, shutil.which("lxi"))))

    proc = start_sim(sim)
    try:
        failed = run_checks(checks)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    if os.environ.get("KELOX_SANITIZE"):
        print("skip discovery: a sanitized library cannot load into python3")
    else:
        try:
            why = check_discovery(sim, library)
            print("skip discovery: " + why if why else "ok   viFindRsrc by broadcast")
        except Exception as e:
            failed += 1
            print("FAIL viFindRsrc by broadcast: %r" % (e,))
    return 1 if failed else 0


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2], sys.argv[3]))
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    enter_namespace()


if __name__ == "__main__":
    main()
