#!/usr/bin/python3
"""Typed get and checked set through kelox serve (the driver over HiSLIP to
the gateway, the gateway over SOCKET to kelox-sim: two hops on loopback)
against the same calls made directly (the driver over SOCKET to the same
simulator), in one interleaved run as hislip_compare.py makes it: each round
gives every client one burst, in an order that turns round by round, and a
ratio is the median over the rounds of the two rates in the same round. Two
raw HiSLIP sessions to the gateway are the control row (raw against raw: the
ratios' noise). The gateway runs with its defaults. The simulator and the
gateway run on CPUs 2-3, every client on CPUs 4-5 (when there are at least 6).

usage: gateway_compare.py BUILD_DIR [rounds, default 15] [calls per burst, default 300]

Prints result rows (see result_row.hpp); lines starting "#" are details."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hislip_compare import SERVER_CPUS, Clients, Server, compare_main, pinned, rounds_of, row  # noqa: E402


def run(build, rounds, calls):
    sim = Server([os.path.join(build, "sim", "kelox-sim"), "--port", "0", "--time-scale", "0"])
    gateway = subprocess.Popen(pinned(SERVER_CPUS) + [os.path.join(build, "tools", "kelox", "kelox"), "--json",
                                                      "serve", "-r", sim.resource, "--hislip", "--port", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        through = json.loads(gateway.stdout.readline())["names"][0]
        print("# %s through the gateway as %s" % (sim.resource, through))
        # 0: the driver through the gateway, 1: the driver directly; raw, raw2: HiSLIP to the gateway.
        clients = Clients(os.path.join(build, "bench", "bench_hislip_clients"), [through, sim.resource], {})
        try:
            names = ["0", "1", "raw", "raw2"]
            for op in ("get", "set"):
                for n in names:  # warm-up, not counted
                    clients.burst(n, op, calls // 4)
            for op, name in (("get", "typed get"), ("set", "checked set")):
                r = rounds_of(clients, names, op, rounds, calls)
                row("gateway %s, driver over HiSLIP to kelox serve, SOCKET upstream" % name, r["0"],
                    "driver over SOCKET, directly", r["1"], ">= 0.45",
                    ("a raw HiSLIP session through the gateway", r["raw"]))
                row("gateway %s, raw HiSLIP session, control" % name, r["raw2"], "raw HiSLIP session", r["raw"])
        finally:
            clients.stop()
    finally:
        gateway.terminate()
        gateway.wait(timeout=15)
        sim.stop()


def main():
    compare_main(__doc__, run)


if __name__ == "__main__":
    main()
