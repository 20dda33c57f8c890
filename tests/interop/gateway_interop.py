#!/usr/bin/python3
"""kelox serve in front of a simulator, against clients written elsewhere, in a
private network namespace of its own (tools/private_netns.py: port 111 of
each loopback address is free for the VXI-11 port mappers):

- PyVISA's own instrument-assisted suite (pyvisa_suite.py) through
  libkelox_visa over VXI-11 and over HiSLIP, through the gateway with the
  simulator behind a SOCKET, a pseudo-terminal and a Prologix GPIB upstream:
  the same tests pass as against the simulator served directly (kelox-sim
  --vxi11 --hislip). The simulator does not speak the suite's echo language,
  so many of its tests fail either way; what counts is that the gateway
  changes none of the outcomes. Each upstream has its own simulator and
  gateway, and the four run side by side.
- PyVISA's pure-Python backend over VXI-11 (query, status byte, clear, lock)
  and lxi-tools (`lxi scpi`, `lxi benchmark`) against the gateway. These run
  in sanitized builds too: the gateway is the program under test, and these
  clients load nothing of ours.

Usage: gateway_interop.py <kelox> <kelox-sim> <libkelox_visa.so>
Exit status: 0 passed, 1 failed, 77 skipped (no namespace, or no client)."""

import json
import os
import re
import shutil
import subprocess
import sys
import threading

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "tools"))
import private_netns  # noqa: E402

SKIP = 77


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def have(module):
    try:
        __import__(module)
        return True
    except ImportError:
        return False


class Upstream:
    """A simulator (one supply) and, unless direct, a gateway in front of it:
    names maps "hislip" and "vxi11" to what clients open; env is theirs."""

    def __init__(self, kelox, sim, kind):
        self.kind, self.procs, self.env = kind, [], dict(os.environ)
        sim_args = {"direct": ["--vxi11", "--hislip", "--port", "0"], "socket": [], "pty": ["--pty"],
                    "prologix": ["--prologix", "--port", "0"]}[kind]
        proc = self.start([sim, "--time-scale", "0", *sim_args])
        first = proc.stdout.readline().strip()
        if kind == "prologix":  # the adapter's board, then the supply's GPIB name
            board = first.partition("=")[2]
            self.env["KELOX_VISA_GPIB_BOARDS"] = board
            first = proc.stdout.readline().strip()
        if kind == "direct":
            second = proc.stdout.readline().strip()
            self.names = {"vxi11": first, "hislip": second} if "inst0" in first else {"hislip": first, "vxi11": second}
            return
        gateway = self.start([kelox, "--json", "serve", "-r", first, "--hislip", "--vxi11", "--port", "0"])
        line = gateway.stdout.readline()
        if not line:
            raise RuntimeError("kelox serve -r %s did not start" % first)
        names = json.loads(line)["names"]
        self.names = {"hislip": next(n for n in names if "hislip0" in n),
                      "vxi11": next(n for n in names if "inst0" in n)}

    def start(self, args):
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env)
        self.procs.append(proc)
        return proc

    def stop(self):
        for proc in reversed(self.procs):
            proc.terminate()
            proc.wait(timeout=15)
            proc.stdout.close()


def suite(library, resource, env):
    """The suite's outcomes against one name: (ran, failed names)."""
    code = "import sys; sys.path.insert(0, %r); import pyvisa_suite; pyvisa_suite.run(%r, %r, None)" % (
        here, library, resource)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=200).stdout
    ran = re.search(r"^passed (\d+) of (\d+)$", out, re.M)
    failed = set(re.findall(r"^failed (\S+)$", out, re.M))
    return (int(ran.group(2)) if ran else 0), failed


def check_suites(kelox, sim, library):
    failures = []
    upstreams = {kind: Upstream(kelox, sim, kind) for kind in ("direct", "socket", "pty", "prologix")}
    outcomes = {}
    try:
        def run(kind):
            u = upstreams[kind]
            for protocol in ("hislip", "vxi11"):
                outcomes[(kind, protocol)] = suite(library, u.names[protocol], u.env)

        threads = [threading.Thread(target=run, args=(kind,)) for kind in upstreams]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        for u in upstreams.values():
            u.stop()
    for protocol in ("hislip", "vxi11"):
        ran, direct = outcomes[("direct", protocol)]
        if ran == 0:
            failures.append("the suite did not run against the simulator over %s" % protocol)
            continue
        print("ok   %s, the simulator served directly: %d of %d pass" % (protocol, ran - len(direct), ran))
        for kind in ("socket", "pty", "prologix"):
            got_ran, failed = outcomes[(kind, protocol)]
            what = "%s through the gateway, %s upstream: %d of %d pass" % (protocol, kind, got_ran - len(failed),
                                                                         got_ran)
            if got_ran != ran or failed != direct:
                failures.append(what + "; failing only here: %s; passing only here: %s" % (
                    sorted(failed - direct), sorted(direct - failed)))
            else:
                print("ok   " + what)
    return failures


def check_other_clients(kelox, sim):
    failures = []
    gateway = Upstream(kelox, sim, "socket")
    try:
        resource = gateway.names["vxi11"]
        host = resource.split("::")[1]
        if have("pyvisa") and have("pyvisa_py"):
            import pyvisa
            rm = pyvisa.ResourceManager("@py")
            inst = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=3000)
            try:
                assert inst.query("*IDN?").startswith("*IDN "), "*IDN?"
                inst.write("USET 3.25")
                assert inst.query("USET?") == "USET 3.250", "the set point read back"
                inst.write("*IDN?")
                assert inst.read_stb() & 0x10, "message available in the status byte"
                inst.clear()
                assert inst.read_stb() & 0x10 == 0, "the clear dropped the reply"
                inst.lock_excl()
                assert inst.query("USET?") == "USET 3.250", "a query under the lock"
                inst.unlock()
                print("ok   PyVISA @py over VXI-11: query, status byte, clear, lock")
            except AssertionError as e:
                failures.append("PyVISA @py: %s" % e)
            finally:
                inst.close()
                rm.close()
        else:
            print("skip PyVISA @py: needs python3-pyvisa and python3-pyvisa-py")
        if shutil.which("lxi"):
            out = subprocess.run(["lxi", "scpi", "-a", host, "-t", "5", "*IDN?"], capture_output=True, text=True,
                                 timeout=30)
            if out.returncode != 0 or "*IDN " not in out.stdout:
                failures.append("lxi scpi: %r %r" % (out.stdout, out.stderr))
            else:
                print("ok   lxi scpi *IDN?")
            out = subprocess.run(["lxi", "benchmark", "-a", host, "-t", "5", "-c", "200"], capture_output=True,
                                 text=True, timeout=60)
            rate = re.search(r"([\d.]+) requests/second", out.stdout)
            if out.returncode != 0 or not rate:
                failures.append("lxi benchmark: %r %r" % (out.stdout, out.stderr))
            else:
                print("ok   lxi benchmark: %s requests/second" % rate.group(1))
        else:
            print("skip lxi: needs lxi-tools")
    finally:
        gateway.stop()
    return failures


def inside(kelox, sim, library):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    failures = []
    if not have("pyvisa") or not have("pytest"):
        print("skip PyVISA's suite: needs python3-pyvisa and python3-pytest")
    elif os.environ.get("KELOX_SANITIZE"):
        print("skip PyVISA's suite: a sanitized library cannot load into python3")
    else:
        failures += check_suites(kelox, sim, library)
    failures += check_other_clients(kelox, sim)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    os.environ["KELOX_VISA_DISCOVERY"] = "off"
    if len(sys.argv) == 5 and sys.argv[1] == "--inside":
        sys.exit(inside(*sys.argv[2:]))
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    private_netns.reenter(__file__, skip, timeout=230)
