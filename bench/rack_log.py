#!/usr/bin/python3
"""The cycle of `kelox measure --log` over a rack of three supplies against one
supply's, on kelox-sim --count 3 over TCP.

Each round runs the tool as a user does (default check, the log on standard
output) with --interval 1 us, so cycles run back to back, and times the rows
it writes after its first; rounds alternate one supply and three, medians of
ROUNDS each. The control row is a raw client doing the cycle's five exchanges
(UOUT? IOUT? POUT? MODE? *ESR?) on one socket, and on three sockets side by
side (each line sent to all three, then their replies read): what the machine
and the simulator give three supplies read at once, without the tool.

usage: rack_log.py KELOX_SIM KELOX [seconds per round, default 1]
                   [CLIENT_CPUS SERVER_CPUS]   (e.g. 4-7 0-3)

The client and the simulator are pinned to the given CPU ranges when they are
given. Prints result rows (see result_row.hpp)."""
import os
import socket
import statistics
import subprocess
import selectors
import sys
import time

ROUNDS = 5
CYCLE = [b"UOUT?\n", b"IOUT?\n", b"POUT?\n", b"MODE?\n", b"*ESR?\n"]


def cpu_set(text):
    if text is None:
        return None
    first, _, last = text.partition("-")
    return set(range(int(first), int(last or first) + 1))


def pinned(cpus):
    return (lambda: os.sched_setaffinity(0, cpus)) if cpus else None


def start_rack(sim, cpus):
    proc = subprocess.Popen([sim, "--count", "3", "--time-scale", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, preexec_fn=pinned(cpus))
    return proc, [proc.stdout.readline().strip() for _ in range(3)]


def tool_cycle(kelox, resources, seconds, cpus):
    """Seconds per row of measure --log over the resources."""
    args = [kelox, *[a for r in resources for a in ("-r", r)], "measure", "--log", "-",
            "--interval", "0.000001", "--duration", str(seconds + 5)]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            preexec_fn=pinned(cpus))
    try:
        proc.stdout.readline()  # the header
        proc.stdout.readline()  # the first row: the sessions are open
        start, rows = time.perf_counter(), 0
        while time.perf_counter() - start < seconds:
            if not proc.stdout.readline():
                raise RuntimeError("kelox measure --log ended early")
            rows += 1
        return (time.perf_counter() - start) / rows
    finally:
        proc.terminate()
        proc.communicate(timeout=10)


def raw_cycle(resources, seconds):
    """Seconds per cycle of the five exchanges on each resource's socket, side by side:
    each line goes to every socket, then every reply is read (one thread, select)."""
    connections = []
    for resource in resources:
        host, port = resource.split("::")[1:3]
        c = socket.create_connection((host, int(port)), timeout=5)
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connections.append(c)
    try:
        with selectors.DefaultSelector() as selector:
            for c in connections:
                selector.register(c, selectors.EVENT_READ)
            start, cycles = time.perf_counter(), 0
            while time.perf_counter() - start < seconds:
                for line in CYCLE:
                    for c in connections:
                        c.sendall(line)
                    replies = {c: b"" for c in connections}
                    waiting = len(connections)
                    while waiting:
                        for key, _ in selector.select(5):
                            chunk = key.fileobj.recv(256)
                            if not chunk:
                                raise RuntimeError("the simulator closed the connection")
                            replies[key.fileobj] += chunk
                            if replies[key.fileobj].endswith(b"\n"):
                                waiting -= 1
                cycles += 1
            return (time.perf_counter() - start) / cycles
    finally:
        for c in connections:
            c.close()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sim, kelox = sys.argv[1:3]
    seconds = min(max(float(sys.argv[3]) if len(sys.argv) > 3 else 1.0, 0.2), 10.0)
    client = cpu_set(sys.argv[4]) if len(sys.argv) > 5 else None
    server = cpu_set(sys.argv[5]) if len(sys.argv) > 5 else None
    if client:
        os.sched_setaffinity(0, client)
    proc, resources = start_rack(sim, server)
    figures = {"tool 1": [], "tool 3": [], "raw 1": [], "raw 3": []}
    try:
        for n in range(ROUNDS):
            # Alternating, and each round in the other order, so drift hits both alike.
            order = [1, 3] if n % 2 == 0 else [3, 1]
            for count in order:
                figures[f"tool {count}"].append(tool_cycle(kelox, resources[:count], seconds, client))
            for count in order:
                figures[f"raw {count}"].append(raw_cycle(resources[:count], seconds / 2))
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    med = {name: statistics.median(values) for name, values in figures.items()}
    print(f"kelox-sim --count 3 over TCP; medians of {ROUNDS} alternating rounds of {seconds} s; "
          f"client CPUs {sorted(client) if client else 'any'}, server CPUs "
          f"{sorted(server) if server else 'any'}; " +
          ", ".join(f"{k} {v * 1e6:.0f} us" for k, v in med.items()), flush=True)
    ratio = med["tool 3"] / med["tool 1"]
    print(f"result|kelox measure --log over 3 supplies: cycle|{med['tool 3'] * 1e6:.0f} us|"
          f"one supply's cycle|{med['tool 1'] * 1e6:.0f} us|{ratio:.2f}|<= 1.5|"
          f"{'met' if ratio <= 1.5 else 'not met'}", flush=True)
    raw = med["raw 3"] / med["raw 1"]
    print(f"result|  control: a raw client's cycle on 3 sockets at once|{med['raw 3'] * 1e6:.0f} us|"
          f"on one socket|{med['raw 1'] * 1e6:.0f} us|{raw:.2f}||", flush=True)


if __name__ == "__main__":
    main()
