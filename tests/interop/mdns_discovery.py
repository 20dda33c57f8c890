#!/usr/bin/python3
"""Discovery by multicast DNS, with python-zeroconf (written elsewhere) on
the other side, in a private network namespace whose loopback multicasts:

- zeroconf publishes a HiSLIP, a raw-socket and a VXI-11 service of one
  instrument and a web-only (_lxi._tcp) one of another; libkelox_visa's
  viFindRsrc lists each once, by the names a user opens;
- with KELOX_VISA_DISCOVERY=off, viFindRsrc sends no query at all;
- kelox-sim --mdns announces its supplies: zeroconf's browser finds them, with
  port, host address and TXT record, and so does viFindRsrc (over VXI-11 too);
- three simulators at once, raw socket, VXI-11 and HiSLIP, each --mdns:
  zeroconf sees the _hislip._tcp instance on the HiSLIP port, and viFindRsrc
  lists all three by the names they printed.

Usage: mdns_discovery.py <kelox-sim> <libkelox_visa.so>
Exit status: 0 passed, 1 failed, 77 skipped (no namespace or no zeroconf). A
sanitized library cannot load into python3: then only the simulator's side runs.
"""

import ctypes
import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import private_netns  # noqa: E402
from checks import run_checks  # noqa: E402

SKIP = 77


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def find(library, expr=b"TCPIP?*", env_off=False):
    """viFindRsrc's names, in a child process when the environment differs
    (the library reads KELOX_VISA_DISCOVERY at each call, but the child keeps
    this process's environment clean)."""
    if env_off:
        code = ("import ctypes,sys; v=ctypes.CDLL(sys.argv[1]); rm=ctypes.c_uint32(); "
                "v.viOpenDefaultRM(ctypes.byref(rm)); d=ctypes.create_string_buffer(256); "
                "print(v.viFindRsrc(rm, b'TCPIP?*', None, None, d) & 0xFFFFFFFF)")
        env = dict(os.environ, KELOX_VISA_DISCOVERY="off")
        out = subprocess.run(["/usr/bin/python3", "-c", code, library], env=env,
                             capture_output=True, text=True, timeout=30)
        return int(out.stdout.strip())
    visa = ctypes.CDLL(library)
    rm = ctypes.c_uint32(0)
    assert visa.viOpenDefaultRM(ctypes.byref(rm)) == 0
    lst, count = ctypes.c_uint32(0), ctypes.c_uint32(0)
    desc = ctypes.create_string_buffer(256)
    found = []
    if visa.viFindRsrc(rm, expr, ctypes.byref(lst), ctypes.byref(count), desc) == 0:
        found.append(desc.value.decode())
        for _ in range(count.value - 1):
            assert visa.viFindNext(lst, desc) == 0
            found.append(desc.value.decode())
    visa.viClose(rm)
    return found


class GroupListener:
    """Every mDNS packet sent to the group on loopback, with its source port."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.sock.bind(("", 5353))
        mreq = struct.pack("4s4s", socket.inet_aton("224.0.0.251"), socket.inet_aton("127.0.0.1"))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.sock.settimeout(0.05)
        self.packets = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                data, src = self.sock.recvfrom(9000)
                self.packets.append((data, src))
            except socket.timeout:
                pass

    def queries_from_ephemeral_ports(self):
        # A query has the response bit clear; zeroconf's own come from 5353.
        return [d for d, src in self.packets if src[1] != 5353 and len(d) >= 12 and not d[2] & 0x80]

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def check_published(library):
    from zeroconf import ServiceInfo, Zeroconf

    zc = Zeroconf(interfaces=["127.0.0.1"])
    listener = GroupListener()
    try:
        txt = {"Manufacturer": "Example Instruments", "Model": "PS 1"}
        for kind, port in (("_hislip._tcp.local.", 4880), ("_scpi-raw._tcp.local.", 5025),
                           ("_vxi-11._tcp.local.", 111), ("_lxi._tcp.local.", 80)):
            zc.register_service(ServiceInfo(kind, "Bench supply." + kind, port=port,
                                            addresses=[socket.inet_aton("127.0.0.1")],
                                            properties=txt, server="bench-supply.local."))
        # An instrument that announces its web page only.
        zc.register_service(ServiceInfo("_lxi._tcp.local.", "Old meter._lxi._tcp.local.", port=80,
                                        addresses=[socket.inet_aton("127.0.0.2")],
                                        properties=txt, server="old-meter.local."))
        expected = ["TCPIP0::127.0.0.1::hislip0::INSTR", "TCPIP0::127.0.0.1::5025::SOCKET",
                    "TCPIP0::127.0.0.1::inst0::INSTR", "TCPIP0::127.0.0.2::inst0::INSTR"]
        started = time.monotonic()
        found = find(library)
        took = time.monotonic() - started
        assert sorted(found) == sorted(expected), "found %r" % found
        assert took < 2.0, "viFindRsrc took %.2f s" % took  # its bound is 0.3 s, plus start-up
        assert find(library, b"TCPIP?*::SOCKET") == ["TCPIP0::127.0.0.1::5025::SOCKET"]
        queries = listener.queries_from_ephemeral_ports()
        assert len(queries) == 2, "%d queries from ephemeral ports" % len(queries)

        listener.packets.clear()
        status = find(library, env_off=True)
        assert status == 0xBFFF0011, hex(status)  # VI_ERROR_RSRC_NFOUND
        time.sleep(0.3)
        assert listener.queries_from_ephemeral_ports() == [], "a query went out with discovery off"
    finally:
        listener.close()
        zc.close()


def check_simulator(sim, library, use_library):
    from zeroconf import ServiceBrowser, ServiceListener, Zeroconf

    proc = subprocess.Popen([sim, "--mdns", "--count", "2", "--time-scale", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        resources = [proc.stdout.readline().strip() for _ in range(2)]
        ports = sorted(int(r.split("::")[2]) for r in resources)
        zc = Zeroconf(interfaces=["127.0.0.1"])
        seen = {}

        class Collect(ServiceListener):
            def add_service(self, zc_, kind, name):
                info = zc_.get_service_info(kind, name, timeout=2000)
                if info is not None:
                    seen[name] = info

            update_service = add_service

            def remove_service(self, zc_, kind, name):
                pass

        browser = ServiceBrowser(zc, "_scpi-raw._tcp.local.", Collect())
        deadline = time.monotonic() + 10
        while len(seen) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        browser.cancel()
        zc.close()
        assert len(seen) == 2, "zeroconf saw %r" % list(seen)
        assert sorted(i.port for i in seen.values()) == ports, [i.port for i in seen.values()]
        for info in seen.values():
            assert socket.inet_aton("127.0.0.1") in info.addresses, info.addresses
            props = {k.decode(): v.decode() for k, v in info.properties.items()}
            assert props.get("Manufacturer") and props.get("Model"), props
        if use_library:
            assert sorted(find(library)) == sorted(resources), "viFindRsrc: %r" % find(library)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    assert proc.returncode == 0, proc.stderr.read()

    # Over VXI-11: one host behind one port mapper, found once.
    proc = subprocess.Popen([sim, "--vxi11", "--mdns", "--count", "2", "--time-scale", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = proc.stdout.readline().strip()
        assert first == "TCPIP0::127.0.0.1::inst0::INSTR", first
        if use_library:
            assert find(library) == [first], "viFindRsrc: %r" % find(library)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    assert proc.returncode == 0, proc.stderr.read()


def browse(kind, count):
    """zeroconf's view of `count` instances of a service type (within 10 s)."""
    from zeroconf import ServiceBrowser, ServiceListener, Zeroconf

    zc = Zeroconf(interfaces=["127.0.0.1"])
    seen = {}

    class Collect(ServiceListener):
        def add_service(self, zc_, kind_, name):
            info = zc_.get_service_info(kind_, name, timeout=2000)
            if info is not None:
                seen[name] = info

        update_service = add_service

        def remove_service(self, zc_, kind_, name):
            pass

    browser = ServiceBrowser(zc, kind, Collect())
    deadline = time.monotonic() + 10
    while len(seen) < count and time.monotonic() < deadline:
        time.sleep(0.05)
    browser.cancel()
    zc.close()
    return list(seen.values())


def check_all_three(sim, library, use_library):
    runs = [[sim, "--mdns", "--time-scale", "0"],
            [sim, "--vxi11", "--mdns", "--time-scale", "0"],
            [sim, "--hislip", "--port", "0", "--mdns", "--time-scale", "0"]]
    procs = [subprocess.Popen(r, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for r in runs]
    try:
        names = [p.stdout.readline().strip() for p in procs]
        assert names[1] == "TCPIP0::127.0.0.1::inst0::INSTR", names
        hislip_port = int(names[2].split(",")[1].split("::")[0])
        seen = browse("_hislip._tcp.local.", 1)
        assert [i.port for i in seen] == [hislip_port], [(i.name, i.port) for i in seen]
        props = {k.decode(): v.decode() for k, v in seen[0].properties.items()}
        assert props.get("Manufacturer") and props.get("SerialNumber"), props
        if use_library:
            found = find(library)
            assert sorted(found) == sorted(names), "viFindRsrc: %r, printed %r" % (found, names)
    finally:
        for p in procs:
            p.terminate()
            p.wait(timeout=10)
    for p in procs:
        assert p.returncode == 0, p.stderr.read()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    try:
        import zeroconf  # noqa: F401
    except ImportError:
        skip("needs python3-zeroconf")
    if sys.argv[1:2] != ["--inside"]:
        private_netns.reenter(__file__, skip, timeout=110)
    sim, library = sys.argv[2], sys.argv[3]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "multicast", "on"], check=True)
    use_library = not os.environ.get("KELOX_SANITIZE")
    checks = [("kelox-sim --mdns, browsed by zeroconf" + (" and found by viFindRsrc" if use_library else ""),
               lambda: check_simulator(sim, library, use_library)),
              ("kelox-sim --mdns over SOCKET, VXI-11 and HiSLIP at once, all found",
               lambda: check_all_three(sim, library, use_library))]
    if use_library:
        checks.insert(0, ("viFindRsrc finds services zeroconf publishes", lambda: check_published(library)))
    else:
        print("skip viFindRsrc: a sanitized library cannot load into python3")
    return 1 if run_checks(checks) else 0


if __name__ == "__main__":
    sys.exit(main())
