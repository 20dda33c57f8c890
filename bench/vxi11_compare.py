#!/usr/bin/python3
"""Typed get and checked set over VXI-11: the driver against PyVISA with its
pure-Python backend (pyvisa-py), `lxi benchmark` (lxi-tools) and a raw RPC
client, first against kelox-sim --vxi11, then against the smallest VXI-11
device (bench_vxi11_responder), in one interleaved run: each round gives
every client one burst, in an order that turns round by round, and a ratio
is the median over the rounds of the two clients' rates in the same round.
A second raw RPC client on a link of its own is the control row (raw
against raw: what the ratios' noise is).

pyvisa-py and lxi-tools always ask the port mapper on port 111, so the run
happens in a private network namespace (unshare -n as root, unshare -rn as
a user) with only its own loopback; the machine's port 111 is never used.
Servers run on CPUs 2-3 and every client on CPUs 4-5 (when there are at
least 6), so they neither share a CPU nor wander.

usage: vxi11_compare.py BUILD_DIR [rounds, default 15] [calls per burst, default 300]

Prints result rows (see result_row.hpp); lines starting "#" are details.
  get: kelox_measOutVolt with state checking off / pyvisa-py query "UOUT?"
       and its number read / raw device_write "UOUT?\\n" and device_read /
       lxi benchmark, whose only operation is an "*IDN?" query
  set: kelox_SetVoltageValue with state checking on (the line and "*ESR?"
       in one device_write with END) / pyvisa-py write of the set line, then
       "*ESR?" read and checked / raw device_write of the set line,
       device_write "*ESR?\\n", device_read
lxi benchmark has no set, so the checked set (two RPC calls) is compared
with its query (two), run in the same rounds."""
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

import result_row  # bench/result_row.py, beside this script

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import private_netns  # noqa: E402

RESOURCE = "TCPIP0::127.0.0.1::inst0::INSTR"
SERVER_CPUS, CLIENT_CPUS = {2, 3}, {4, 5}
LXI_CALLS = 1000  # lxi benchmark's own count per burst (it reports its rate)


def skip(reason):
    print("result|VXI-11 comparison|not run: %s||||" % reason)
    sys.exit(0)


def enter_namespace():
    """Runs this script again inside a new network namespace."""
    private_netns.reenter(__file__, skip, timeout=600)


def pinned(cpus):
    if len(os.sched_getaffinity(0)) < 6 or not shutil.which("taskset"):
        return []
    return ["taskset", "-c", ",".join(str(c) for c in sorted(cpus))]


class Server:
    def __init__(self, argv):
        self.proc = subprocess.Popen(pinned(SERVER_CPUS) + argv, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        first = self.proc.stdout.readline().strip()
        if first != RESOURCE:
            self.stop()
            raise RuntimeError("%s printed %r, not %r (no port 111?)" % (argv[0], first, RESOURCE))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class CppClients:
    """bench_vxi11_clients: the driver and two raw RPC clients."""

    def __init__(self, path):
        env = dict(os.environ, KELOX_VISA_DISCOVERY="off")
        self.proc = subprocess.Popen([path, RESOURCE, "111"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)

    def burst(self, client, op, calls):
        self.proc.stdin.write("%s %s %d\n" % (client, op, calls))
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if answer in ("", "fail"):
            raise RuntimeError("%s %s failed" % (client, op))
        return calls / float(answer)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


class PyVisaPy:
    def __init__(self):
        import pyvisa

        self.rm = pyvisa.ResourceManager("@py")
        self.inst = self.rm.open_resource(RESOURCE)
        self.inst.timeout = 2000
        self.inst.read_termination = "\n"
        self.inst.write_termination = "\n"

    def burst(self, op, calls):
        inst = self.inst
        start = time.perf_counter()
        if op == "get":
            for _ in range(calls):
                float(inst.query("UOUT?").split(" ", 1)[1])
        else:
            for _ in range(calls):
                inst.write("USET 12.500000")
                if int(inst.query("*ESR?")) & 0x3C:
                    raise RuntimeError("pyvisa-py: the set was refused")
        return calls / (time.perf_counter() - start)

    def stop(self):
        self.inst.close()
        self.rm.close()


def lxi_burst(_op, _calls):
    out = subprocess.run(["lxi", "benchmark", "-a", "127.0.0.1", "-c", str(LXI_CALLS)],
                         capture_output=True, text=True, timeout=60).stdout
    m = re.search(r"Result: ([0-9.]+) requests/second", out)
    if not m:
        raise RuntimeError("lxi benchmark printed no result")
    return float(m.group(1))


def rounds_of(bursts, op, rounds, calls):
    """Rates per client, one per round, the clients' order turning each round."""
    names = list(bursts)
    rates = {n: [] for n in names}
    for r in range(rounds):
        for n in names[r % len(names):] + names[:r % len(names)]:
            rates[n].append(bursts[n](op, calls))
    return rates


def row(figure, measured, reference, ref_rates, target=None, control=None):
    """control: (name, rates) of a client whose ratio to the same reference says,
    for a miss, whether the machine or the driver held the figure back."""
    ratio = statistics.median(a / b for a, b in zip(measured, ref_rates))
    verdict = ""
    if target:
        goal = float(target.split()[-1])
        met = ratio > goal if target.startswith(">") and not target.startswith(">=") else ratio >= goal
        control_ratio = None if control is None else \
            statistics.median(a / b for a, b in zip(control[1], ref_rates))
        verdict = result_row.verdict(met, result_row.why_short(
            control[0] if control else "", control_ratio, goal))
    print("result|%s|%.0f calls/s|%s|%.0f calls/s|%.3f|%s|%s" % (
        figure, statistics.median(measured), reference, statistics.median(ref_rates), ratio,
        target or "", verdict), flush=True)


def against(target, server_argv, build, rounds, calls):
    server = Server(server_argv)
    clients = pyvisa = None
    try:
        clients = CppClients(os.path.join(build, "bench", "bench_vxi11_clients"))
        pyvisa = PyVisaPy()
        bursts = {
            "driver": lambda op, n: clients.burst("driver", op, n),
            "raw": lambda op, n: clients.burst("raw", op, n),
            "raw2": lambda op, n: clients.burst("raw2", op, n),
            "pyvisa-py": pyvisa.burst,
        }
        if shutil.which("lxi"):
            bursts["lxi"] = lxi_burst
        for op in ("get", "set"):
            for name in bursts:  # warm-up, not counted
                if name != "lxi":
                    bursts[name](op, calls // 4)
        # lxi's query runs in the set's rounds too, so each ratio compares
        # rates of the same rounds (the machine's load moves between them).
        get = rounds_of(bursts, "get", rounds, calls)
        put = rounds_of(bursts, "set", rounds, calls)
        raw_goal = ">= 0.9" if target == "responder" else None  # the simulator does more
        for op, rates, name in (("get", get, "typed get"), ("set", put, "checked set")):
            figure = "VXI-11 %s, driver (%s)" % (name, target)
            raw = ("the raw RPC client", rates["raw"])
            row(figure, rates["driver"], "PyVISA-py (@py)", rates["pyvisa-py"], "> 1", raw)
            if "lxi" in rates:
                ref = "lxi benchmark (*IDN? query)" if op == "get" else \
                    "lxi benchmark (*IDN? query: 2 RPCs, as the set's)"
                row(figure, rates["driver"], ref, rates["lxi"], "> 1", raw)
            else:
                print("result|%s|not run: lxi not installed (Debian package lxi-tools)|"
                      "lxi benchmark|||> 1|" % figure)
            row(figure, rates["driver"], "raw RPC client", rates["raw"], raw_goal,
                ("a second raw RPC client", rates["raw2"]))
            row("VXI-11 %s, raw RPC client (%s), control" % (name, target), rates["raw2"],
                "raw RPC client", rates["raw"])
    finally:
        if pyvisa:
            pyvisa.stop()
        if clients:
            clients.stop()
        server.stop()


def inside(build, rounds, calls):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if pinned(CLIENT_CPUS):
        os.sched_setaffinity(0, CLIENT_CPUS)  # this process, pyvisa-py and every client
        print("# servers on CPUs %s, clients on CPUs %s" % (sorted(SERVER_CPUS), sorted(CLIENT_CPUS)))
    try:
        import pyvisa  # noqa: F401
        import pyvisa_py  # noqa: F401
    except ImportError:
        skip("pyvisa-py not installed (Debian packages python3-pyvisa python3-pyvisa-py)")
    print("# %d rounds, %d calls per burst (lxi benchmark: %d)" % (rounds, calls, LXI_CALLS))
    against("kelox-sim", [os.path.join(build, "sim", "kelox-sim"), "--vxi11", "--time-scale", "0"],
            build, rounds, calls)
    against("responder", [os.path.join(build, "bench", "bench_vxi11_responder"), "111"],
            build, rounds, calls)


def main():
    args = sys.argv[1:]
    if args and args[0] == "--inside":
        args = args[1:]
        build = args[0]
        rounds = int(args[1]) if len(args) > 1 else 15
        calls = int(args[2]) if len(args) > 2 else 300
        inside(build, rounds, calls)
        return
    if not args:
        print(__doc__.split("\n\n")[3], file=sys.stderr)
        sys.exit(2)
    enter_namespace()


if __name__ == "__main__":
    main()
