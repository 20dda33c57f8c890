#!/usr/bin/python3
"""kelox list finds LAN instruments the way a bench has them, in a private
network namespace of its own (nothing reaches the machine's network):

- a VXI-11 simulator, by the port-mapper broadcast viFindRsrc sends on each
  interface with a broadcast address (a veth pair made here gives the
  namespace one: 10.77.0.1/24 on kx0);
- a raw-socket simulator that announces itself by multicast DNS on loopback,
  with its web pages (--http): list --details names it by the manufacturer,
  model and serial number its *IDN? gives, and its identification document
  (GET /lxi/identification) is valid against the published schema 2.0
  (tests/lxi), checked by xmllint where it is installed;
- kelox serve --mdns in front of two instruments (a simulator and a scripted
  one whose *IDN? has markup in it): list --details names each with the
  identity it gave, the first with all the gateway's names for it, and the
  gateway's document (both identities, every name) is valid as well.

The exact names are printed, one a line, and the same under --json.

Usage: list_discovery.py <kelox> <kelox-sim> [<schema.xsd>]
Exit status: 0 passed, 1 failed, 77 skipped (no namespace can be made here).
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import private_netns  # noqa: E402

SKIP = 77
SCHEMA = None  # the published identification schema, when given
VXI11 = "TCPIP0::10.77.0.1::inst0::INSTR"


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def network():
    """Loopback with multicast, and an interface with a broadcast address."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "multicast", "on"], check=True)
    for cmd in (["ip", "link", "add", "kx0", "type", "veth", "peer", "name", "kx1"],
                ["ip", "addr", "add", "10.77.0.1/24", "brd", "+", "dev", "kx0"],
                ["ip", "link", "set", "kx0", "up"], ["ip", "link", "set", "kx1", "up"]):
        if subprocess.run(cmd, capture_output=True).returncode != 0:
            skip("cannot make a veth pair here (%s)" % " ".join(cmd))
    deadline = time.monotonic() + 5
    while "LOWER_UP" not in subprocess.run(["ip", "-o", "link", "show", "kx0"], capture_output=True,
                                           text=True).stdout:
        if time.monotonic() > deadline:
            skip("the veth pair did not come up")
        time.sleep(0.02)


def start(sim, *args):
    proc = subprocess.Popen([sim, "--time-scale", "0", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    return proc, proc.stdout.readline().strip()


def check_document(url, *texts):
    """An identification document: every text in it (as escaped there), and
    valid against the published schema."""
    assert url.startswith("http://127.0.0.1:") and url.endswith("/lxi/identification"), url
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # never a proxy
    with direct.open(url, timeout=10) as response:
        assert response.headers["Content-Type"] == "text/xml; charset=utf-8", response.headers
        document = response.read()
    for value in texts:
        assert value.encode() in document, (value, document)
    if SCHEMA is None or shutil.which("xmllint") is None:
        return
    with tempfile.NamedTemporaryFile(suffix=".xml") as f:
        f.write(document)
        f.flush()
        checked = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", SCHEMA, f.name],
                                 capture_output=True, text=True, timeout=30)
    assert checked.returncode == 0, checked.stderr


def run(kelox, *args):
    env = dict(os.environ)
    env.pop("KELOX_VISA_DISCOVERY", None)
    env.pop("KELOX_VXI11_PORTMAPPER_PORT", None)
    command = [kelox, *args] if "list" in args else [kelox, *args, "list"]
    result = subprocess.run(command, capture_output=True, text=True, timeout=30, env=env)
    assert result.returncode == 0, (args, result.returncode, result.stderr)
    return result.stdout


def inside(kelox, sim):
    network()
    # The port mapper on 111 (free in this namespace), answering on every address.
    vxi11, vxi11_name = start(sim, "--vxi11", "--listen", "0.0.0.0")
    announced, announced_name = start(sim, "--mdns", "--http", "0")
    identification_url = announced.stdout.readline().strip()
    try:
        assert vxi11_name == "TCPIP0::127.0.0.1::inst0::INSTR", vxi11_name
        assert announced_name.startswith("TCPIP0::127.0.0.1::") and announced_name.endswith("::SOCKET")
        # A broadcast over UDP just after the link came up can go unanswered; a
        # user would list again, so may this test, twice.
        for _ in range(3):
            printed = run(kelox).splitlines()
            if VXI11 in printed:
                break
        # The names a user opens, each once; beside them only the machine's serial ports.
        lan = [name for name in printed if name.startswith("TCPIP")]
        assert lan == [VXI11, announced_name], printed
        assert all(name.startswith("ASRL") for name in printed if name not in lan), printed
        listed = json.loads(run(kelox, "--json"))
        assert list(listed) == ["resources"], listed
        assert [n for n in listed["resources"] if n.startswith("TCPIP")] == lan, listed
        # --details names the announced simulator as its *IDN? does.
        identity = json.loads(subprocess.run([kelox, "--json", "-r", announced_name, "identify"],
                                             capture_output=True, text=True, timeout=30).stdout)
        entries = json.loads(run(kelox, "--json", "list", "--details"))["instruments"]
        entry = next(e for e in entries if announced_name in e["names"])
        assert ([entry[k] for k in ("manufacturer", "model", "serial", "firmware")] ==
                [identity[k] for k in ("manufacturer", "model", "serial", "firmware")]), (entry, identity)
        heading = "%s %s, serial %s, firmware %s at kelox-sim-%d.local (127.0.0.1)" % (
            identity["manufacturer"], identity["model"], identity["serial"], identity["firmware"],
            announced.pid)
        text = run(kelox, "list", "--details").splitlines()
        assert text[text.index("  " + announced_name) - 1] == heading, text
        check_document(identification_url, identity["manufacturer"], identity["serial"],
                       announced_name)
    finally:
        for proc in (vxi11, announced):
            proc.terminate()
            proc.wait(timeout=10)
    print("ok   kelox list: %s" % ", ".join(lan))
    gateway(kelox, sim, identity)
    return 0


SCRIPTED_IDN = "R&D <Lab>,BENCH'2\",B0002,2.5"


def scripted_instrument():
    """A raw-socket instrument on loopback that answers *IDN? and nothing
    else, for as long as the test runs; its port."""
    listener = socket.create_server(("127.0.0.1", 0))

    def serve(conn):
        with conn:
            pending = b""
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if line.strip() == b"*IDN?":
                        conn.sendall(SCRIPTED_IDN.encode() + b"\n")

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def gateway(kelox, sim, sim_identity):
    """kelox serve --mdns describes the instruments it serves."""
    upstream, upstream_name = start(sim)
    scripted = "TCPIP0::127.0.0.1::%d::SOCKET" % scripted_instrument()
    served = subprocess.Popen([kelox, "--json", "serve", "-r", upstream_name, "-r", scripted,
                               "--port", "0", "--mdns"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        printed = json.loads(served.stdout.readline())
        names = printed["names"]
        # The port mapper on 111 here: no note after the names.
        hislip0, hislip1, inst0, inst1, socket0, socket1 = names
        assert "::hislip1," in hislip1 and "::inst1::" in inst1, names
        # Browsing finds hislip0 and inst0 (the first instrument) and each raw socket.
        entries = json.loads(run(kelox, "--json", "list", "--details"))["instruments"]
        ours = [e for e in entries if e["host"] == "kelox-serve-%d.local" % served.pid]
        fields = ("manufacturer", "model", "serial", "firmware")
        found = {tuple(e[k] for k in fields): sorted(e["names"]) for e in ours}
        assert found == {
            tuple(sim_identity[k] for k in fields): sorted([hislip0, inst0, socket0]),
            tuple(SCRIPTED_IDN.split(",")): [socket1],
        }, ours
        assert all(e["identity"] == "announcement" and e["address"] == "127.0.0.1" for e in ours), ours
        check_document(printed["identification"], sim_identity["serial"], *names,
                       "<Manufacturer2>R&amp;D &lt;Lab&gt;</Manufacturer2>",
                       "<Model2>BENCH&#39;2&quot;</Model2>")
    finally:
        for proc in (served, upstream):
            proc.terminate()
            proc.wait(timeout=10)
    print("ok   kelox serve --mdns: %s" % ", ".join(names))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    if sys.argv[1] != "--inside":
        private_netns.reenter(__file__, skip, timeout=100)
    global SCHEMA
    SCHEMA = sys.argv[4] if len(sys.argv) > 4 else None
    try:
        return inside(sys.argv[2], sys.argv[3])
    except AssertionError as e:
        print("FAIL kelox list: %r" % (e,))
        return 1


if __name__ == "__main__":
    sys.exit(main())
