#!/usr/bin/python3
"""Typed get and checked set over HiSLIP: the driver against a raw HiSLIP
session (bench/hislip_raw_session.hpp), first against kelox-sim --hislip,
beside the driver over VXI-11 (kelox-sim --vxi11) and over the raw socket
(kelox-sim) on the same machine, then against the smallest HiSLIP server
(bench_hislip_responder), in one interleaved run: each round gives every
client one burst, in an order that turns round by round, and a ratio is the
median over the rounds of the two clients' rates in the same round. A
second raw session is the control row (raw against raw: what the ratios'
noise is). Every server listens on a free loopback port (the VXI-11 port
mapper too, named to the driver by KELOX_VXI11_PORTMAPPER_PORT), so no
namespace is needed. Servers run on CPUs 2-3 and every client on CPUs 4-5
(when there are at least 6).

usage: hislip_compare.py BUILD_DIR [rounds, default 15] [calls per burst, default 300]

Prints result rows (see result_row.hpp); lines starting "#" are details.
  get: kelox_measOutVolt with state checking off / raw DataEnd "UOUT?\\n"
       and its response
  set: kelox_SetVoltageValue with state checking on (the line and "*ESR?"
       in one message) / raw DataEnd of the set line, DataEnd "*ESR?\\n",
       its response"""
import os
import shutil
import statistics
import subprocess
import sys

import result_row  # bench/result_row.py, beside this script

SERVER_CPUS, CLIENT_CPUS = {2, 3}, {4, 5}


def pinned(cpus):
    if len(os.sched_getaffinity(0)) < 6 or not shutil.which("taskset"):
        return []
    return ["taskset", "-c", ",".join(str(c) for c in sorted(cpus))]


class Server:
    """A server process; its first line is its resource, then any KEY=value lines."""

    def __init__(self, argv, extra_lines=0):
        self.proc = subprocess.Popen(pinned(SERVER_CPUS) + argv, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.resource = self.proc.stdout.readline().strip()
        self.env = {}
        for _ in range(extra_lines):
            key, _, value = self.proc.stdout.readline().strip().partition("=")
            self.env[key] = value
        if not self.resource:
            self.stop()
            raise RuntimeError("%s printed no resource" % argv[0])

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Clients:
    """bench_hislip_clients: the driver on each resource, two raw HiSLIP sessions."""

    def __init__(self, path, resources, env):
        self.proc = subprocess.Popen([path] + resources, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=dict(os.environ, KELOX_VISA_DISCOVERY="off", **env))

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


def rounds_of(clients, names, op, rounds, calls):
    rates = {n: [] for n in names}
    for r in range(rounds):
        for n in names[r % len(names):] + names[:r % len(names)]:
            rates[n].append(clients.burst(n, op, calls))
    return rates


def row(figure, measured, reference, ref_rates, target=None, control=None):
    ratio = statistics.median([a / b for a, b in zip(measured, ref_rates)])
    verdict = ""
    if target:
        goal = float(target.split()[-1])
        control_ratio = None if control is None else \
            statistics.median(a / b for a, b in zip(control[1], ref_rates))
        verdict = result_row.verdict(ratio >= goal, result_row.why_short(
            control[0] if control else "", control_ratio, goal))
    print("result|%s|%.0f calls/s|%s|%.0f calls/s|%.3f|%s|%s" % (
        figure, statistics.median(measured), reference, statistics.median(ref_rates), ratio,
        target or "", verdict), flush=True)


def run(build, rounds, calls):
    sim = os.path.join(build, "sim", "kelox-sim")
    clients_path = os.path.join(build, "bench", "bench_hislip_clients")
    servers = []
    try:
        hislip = Server([sim, "--hislip", "--port", "0", "--time-scale", "0"])
        vxi11 = Server([sim, "--vxi11", "--portmapper-port", "0", "--time-scale", "0"], 1)
        socket = Server([sim, "--port", "0", "--time-scale", "0"])
        responder = Server([os.path.join(build, "bench", "bench_hislip_responder")])
        servers = [hislip, vxi11, socket, responder]
        # Against the simulator: 0 HiSLIP, 1 VXI-11, 2 SOCKET, raw and raw2 HiSLIP.
        at_sim = Clients(clients_path, [hislip.resource, vxi11.resource, socket.resource], vxi11.env)
        at_responder = Clients(clients_path, [responder.resource], {})
        try:
            for op in ("get", "set"):
                for c, names in ((at_sim, ["0", "1", "2", "raw", "raw2"]),
                                 (at_responder, ["0", "raw", "raw2"])):
                    for n in names:  # warm-up, not counted
                        c.burst(n, op, calls // 4)
            for op, name in (("get", "typed get"), ("set", "checked set")):
                r = rounds_of(at_sim, ["0", "1", "2", "raw", "raw2"], op, rounds, calls)
                row("HiSLIP %s, driver (kelox-sim)" % name, r["0"], "raw HiSLIP session", r["raw"])
                row("HiSLIP %s, raw session (kelox-sim), control" % name, r["raw2"],
                    "raw HiSLIP session", r["raw"])
                row("VXI-11 %s, driver (kelox-sim)" % name, r["1"], "driver over HiSLIP", r["0"])
                row("SOCKET %s, driver (kelox-sim)" % name, r["2"], "driver over HiSLIP", r["0"])
                r = rounds_of(at_responder, ["0", "raw", "raw2"], op, rounds, calls)
                row("HiSLIP %s, driver (responder)" % name, r["0"], "raw HiSLIP session", r["raw"],
                    ">= 0.9", ("a second raw session", r["raw2"]))
                row("HiSLIP %s, raw session (responder), control" % name, r["raw2"],
                    "raw HiSLIP session", r["raw"])
        finally:
            at_sim.stop()
            at_responder.stop()
    finally:
        for s in servers:
            s.stop()


def compare_main(doc, run):
    """The command line this script and those built on it share: BUILD_DIR [rounds] [calls per
    burst]; with the CPUs pinned, this process and every client on the clients' ones."""
    args = sys.argv[1:]
    if not args:
        print(doc.split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    rounds = int(args[1]) if len(args) > 1 else 15
    calls = int(args[2]) if len(args) > 2 else 300
    if pinned(CLIENT_CPUS):
        os.sched_setaffinity(0, CLIENT_CPUS)
        print("# servers on CPUs %s, clients on CPUs %s" % (sorted(SERVER_CPUS), sorted(CLIENT_CPUS)))
    print("# %d rounds, %d calls per burst" % (rounds, calls))
    run(args[0], rounds, calls)


def main():
    compare_main(__doc__, run)


if __name__ == "__main__":
    main()
