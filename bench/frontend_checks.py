#!/usr/bin/python3
"""What the front ends' event-status checks cost, against kelox-sim over TCP.

Rates, in interleaved rounds on one simulator: the kelox package's get
(supply.voltage) with its default check=True, with check="all" (every
exchange checked, as the package did before) and with check=False, against
PyVISA's pure-Python backend's query("USET?"); a checked set beside PyVISA's
write plus "*ESR?"; a plain socket as the control row. Then the round trips
per cycle of `kelox measure --watch` and of `kelox panel`, counted in the
simulator's log, and measure --watch's cycles per second, each for the
default check and for --check all (what both did before).

usage: frontend_checks.py KELOX_SIM KELOX LIBKELOX_32 [seconds per round, default 0.4]
                          [CLIENT_CPU SERVER_CPU]

The client (this process and the tools it starts) and the simulator are pinned
to the given CPUs when they are given. Prints result rows (see result_row.hpp)."""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import result_row  # bench/result_row.py, beside this script

import pyvisa

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import kelox  # noqa: E402  (the source tree's package)
from pyvisa_compare import rate  # noqa: E402  (beside this script)

ROUNDS = 9
EXPECTED = 12.5


def start_sim(executable, cpu, verbose_log=None):
    args = [executable, "--time-scale", "0"] + (["--verbose"] if verbose_log else [])
    pin = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True, preexec_fn=pin,
                            stderr=verbose_log or subprocess.DEVNULL)
    return proc, proc.stdout.readline().strip()


def received(log_path):
    with open(log_path, encoding="utf-8", errors="replace") as f:
        return [e.partition("] <- ")[2] for e in f.read().splitlines() if "] <- " in e]


def python_rates(resource, seconds):
    # One session, its check switched before each round (switching sends
    # nothing): connections differ by a few per cent among themselves.
    supply = kelox.open(resource, id_query=False, reset=False, timeout=5)
    supply.voltage = EXPECTED
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(resource, read_termination="\n", write_termination="\n",
                            timeout=5000)
    host, port = resource.split("::")[1:3]
    raw = socket.create_connection((host, int(port)), timeout=5)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def getter(mode):
        def get():
            if supply.voltage != EXPECTED:
                raise RuntimeError("Supply.voltage gave the wrong value")
        get.mode = mode
        return get

    def set_checked():
        supply.voltage = EXPECTED
    set_checked.mode = True

    def pyvisa_query():
        if inst.query("USET?") != "USET 12.500":
            raise RuntimeError("PyVISA query gave the wrong reply")

    def pyvisa_set():
        inst.write("USET 12.5")
        if inst.query("*ESR?") != "0":
            raise RuntimeError("PyVISA's set was refused")

    def via_socket():
        raw.sendall(b"USET?\n")
        if raw.recv(256) != b"USET 12.500\n":
            raise RuntimeError("raw socket query gave the wrong reply")

    ways = {"default": getter(True), "all": getter("all"), "off": getter(False),
            "pyvisa": pyvisa_query, "set": set_checked,
            "pyvisa_set": pyvisa_set, "socket": via_socket}
    figures = {name: [] for name in ways}
    def measured(name, round_seconds):
        way = ways[name]
        if hasattr(way, "mode"):
            supply.check = way.mode
        return rate(way, round_seconds)

    try:
        for name in ways:  # warm-up
            measured(name, 0.05)
        for n in range(ROUNDS):
            # Interleaved, and each round in another order, so drift hits all alike.
            order = list(ways)[n % len(ways):] + list(ways)[:n % len(ways)]
            for name in order:
                figures[name].append(measured(name, seconds))
    finally:
        supply.close()
        inst.close()
        rm.close()
        raw.close()
    return {name: statistics.median(values) for name, values in figures.items()}


def watch_cycles(kelox_tool, resource, mode, seconds, cpu):
    """Cycles per second of `kelox measure --watch` as fast as it goes."""
    pin = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
    proc = subprocess.Popen([kelox_tool, "-r", resource, "--check", mode, "--json", "measure",
                             "--watch", "0.000001"], stdout=subprocess.PIPE, text=True,
                            preexec_fn=pin)
    proc.stdout.readline()  # open and first cycle done
    start, count = time.perf_counter(), 0
    while time.perf_counter() - start < seconds:
        proc.stdout.readline()
        count += 1
    elapsed = time.perf_counter() - start
    proc.terminate()
    proc.communicate(timeout=10)
    return count / elapsed


def lines_per_cycle(sim_exe, kelox_tool, command, mode, cpus):
    """Lines the simulator received per cycle of a polling command (cycles counted
    by their first line, "UOUT?"), without the session's opening."""
    with tempfile.NamedTemporaryFile("w+", suffix=".log") as log:
        sim, resource = start_sim(sim_exe, cpus[1], log)
        pin = (lambda: os.sched_setaffinity(0, {cpus[0]})) if cpus[0] is not None else None
        tool = subprocess.Popen([kelox_tool, "-r", resource, "--check", mode, *command],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=pin)
        time.sleep(1.5)
        tool.terminate()
        tool.wait(timeout=10)
        sim.terminate()
        sim.wait(timeout=10)
        lines = received(log.name)
    first = lines.index("UOUT?")
    last = len(lines) - 1 - lines[::-1].index("UOUT?")  # a whole number of cycles
    cycles = lines[first:last].count("UOUT?")
    return (last - first) / cycles


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sim_exe, kelox_tool, library = sys.argv[1:4]
    seconds = min(max(float(sys.argv[4]) if len(sys.argv) > 4 else 0.4, 0.05), 5.0)
    cpus = (int(sys.argv[5]), int(sys.argv[6])) if len(sys.argv) > 6 else (None, None)
    if cpus[0] is not None:
        os.sched_setaffinity(0, {cpus[0]})
    os.environ["KELOX_LIBRARY"] = library

    sim, resource = start_sim(sim_exe, cpus[1])
    try:
        med = python_rates(resource, seconds)
        watch = {mode: statistics.median(
            watch_cycles(kelox_tool, resource, mode, seconds * 2, cpus[0]) for _ in range(3))
            for mode in ("sets", "all")}
    finally:
        sim.terminate()
        sim.wait(timeout=10)
    print(f"kelox {kelox.__version__}, pyvisa {pyvisa.__version__}, kelox-sim over TCP; medians "
          f"of {ROUNDS} interleaved rounds of {seconds} s; CPUs {cpus}", flush=True)

    def row(figure, value, unit, reference, ref_value, target=None, ratio=None):
        if ratio is None and ref_value:
            ratio = value / ref_value
        verdict = "" if target is None else result_row.verdict(ratio >= target, result_row.why_short(
            "a plain Python socket", med["socket"] / med["pyvisa"], target))
        print(f"result|{figure}|{value:.0f} {unit}|{reference}|"
              f"{'' if ref_value is None else f'{ref_value:.0f} {unit}'}|"
              f"{'' if ratio is None else f'{ratio:.2f}'}|"
              f"{'' if target is None else '>= ' + str(target)}|{verdict}", flush=True)

    query = "PyVISA @py query('USET?')"
    row("get from Python, kelox default check (supply.voltage)", med["default"], "gets/s", query,
        med["pyvisa"], 0.95)
    row("  the same with check=\"all\" (three round trips)", med["all"], "gets/s", query,
        med["pyvisa"])
    row("  the same with check=False", med["off"], "gets/s", query, med["pyvisa"])
    row("checked set from Python (supply.voltage = 12.5)", med["set"], "sets/s",
        "PyVISA write + query('*ESR?')", med["pyvisa_set"])
    row("  control: the query on a plain Python socket", med["socket"], "gets/s", query,
        med["pyvisa"])
    row("kelox measure --watch, default check", watch["sets"], "cycles/s",
        "before: --check all", watch["all"])
    for name, command in (("kelox measure --watch", ["measure", "--watch", "0.01"]),
                          ("kelox panel", ["panel"])):
        after = lines_per_cycle(sim_exe, kelox_tool, command, "sets", cpus)
        before = lines_per_cycle(sim_exe, kelox_tool, command, "all", cpus)
        print(f"result|{name}: round trips per cycle|{after:.0f}|before: --check all|"
              f"{before:.0f}|{after / before:.2f}||", flush=True)


if __name__ == "__main__":
    main()
