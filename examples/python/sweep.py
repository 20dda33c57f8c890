#!/usr/bin/env python3
"""Sweeps the output voltage of a supply into its load and records what it measures.

    sweep.py [RESOURCE] [--start 0] [--stop 12] [--steps 13] [--current 2]
             [--settle 0.2] [--out .] [--csv sweep.csv] [--png sweep.png]

Without a RESOURCE it starts the simulator (kelox-sim, found as kelox.sim
finds it) and sweeps into its 10-ohm load. After each set it waits --settle
seconds for the output to settle, then measures. Prints a table, writes a CSV
and, where matplotlib is installed, a PNG plot of voltage and current, both
into the folder --out (default the current directory; never the source tree
this script belongs to). Each axis of the plot runs from 0 to its own top: the
voltage to the sweep's highest voltage, the current to its limit (--current),
so that into a resistor the two lines do not lie on each other.
"""
from __future__ import annotations

import argparse
import contextlib
import csv
import sys
import time
from pathlib import Path
from typing import List

import kelox
from kelox.sim import Simulator


def sweep(supply: kelox.Supply, start: float, stop: float, steps: int,
          current: float, settle: float = 0.2) -> List[kelox.Measurement]:
    """Sets each voltage in turn with the output on, waits ``settle`` seconds and
    measures; output off at the end."""
    supply.current = current
    supply.voltage = start
    supply.output = True
    readings = []
    try:
        for n in range(steps):
            supply.voltage = start + (stop - start) * n / max(steps - 1, 1)
            time.sleep(settle)  # a reading right after the set shows the output still moving
            readings.append(supply.measure())
    finally:
        supply.output = False
    return readings


def write_csv(path: str, readings: List[kelox.Measurement]) -> None:
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out)
        writer.writerow(["volts", "amps", "watts", "mode"])
        for r in readings:
            writer.writerow([f"{r.volts:.3f}", f"{r.amps:.3f}", f"{r.watts:.1f}", r.mode.value])


def write_png(path: str, readings: List[kelox.Measurement], volts_top: float,
              amps_top: float) -> bool:
    """The V/I plot, each axis from 0 to its top; False where matplotlib is missing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    figure, volts_axis = plt.subplots(figsize=(6, 4))
    points = range(1, len(readings) + 1)
    volts_axis.plot(points, [r.volts for r in readings], "o-", color="tab:blue", label="voltage")
    volts_axis.set_xlabel("step")
    volts_axis.set_ylabel("voltage (V)", color="tab:blue")
    # Scaled alike from the data, a resistive load's current would hide the voltage line.
    volts_axis.set_ylim(0, volts_top if volts_top > 0 else 1)
    amps_axis = volts_axis.twinx()
    amps_axis.plot(points, [r.amps for r in readings], "s--", color="tab:red", label="current")
    amps_axis.set_ylabel("current (A)", color="tab:red")
    amps_axis.set_ylim(0, amps_top if amps_top > 0 else 1)
    volts_axis.set_title("Voltage sweep")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)
    return True


def _source_tree() -> Path:
    """The checkout this script sits in (examples/python/ under it); outside one, a
    path nothing resolves to."""
    root = Path(__file__).resolve().parents[2]
    return root if (root / "examples" / "python").is_dir() and (root / "python" / "kelox").is_dir() \
        else Path("/nonexistent-source-tree")


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("resource", nargs="?", help="VISA resource (default: start kelox-sim)")
    parser.add_argument("--start", type=float, default=0.0)
    parser.add_argument("--stop", type=float, default=12.0)
    parser.add_argument("--steps", type=int, default=13)
    parser.add_argument("--current", type=float, default=2.0, help="current set point, A")
    parser.add_argument("--settle", type=float, default=0.2,
                        help="seconds to wait after each set before measuring")
    parser.add_argument("--out", default=".", help="folder for the CSV and PNG (default: .)")
    parser.add_argument("--csv", default="sweep.csv", help="CSV file name inside --out")
    parser.add_argument("--png", default="sweep.png", help="PNG file name inside --out")
    args = parser.parse_args(argv)
    if args.steps < 1:
        parser.error("--steps must be 1 or more")
    if not args.settle >= 0:
        parser.error("--settle must be 0 or more seconds")
    out = Path(args.out).resolve()
    if not out.is_dir():
        parser.error(f"--out {args.out}: no such folder")
    if _source_tree() in (out, *out.parents):
        parser.error(f"--out {out} is inside the source tree; name another folder")
    csv_path, png_path = str(out / args.csv), str(out / args.png)

    with contextlib.ExitStack() as stack:
        resource = args.resource or stack.enter_context(Simulator()).resource
        supply = stack.enter_context(kelox.open(resource))
        readings = sweep(supply, args.start, args.stop, args.steps, args.current, args.settle)

    print(f"{'step':>4}  {'volts':>8}  {'amps':>8}  {'watts':>8}  mode")
    for n, r in enumerate(readings, start=1):
        print(f"{n:>4}  {r.volts:8.3f}  {r.amps:8.3f}  {r.watts:8.1f}  {r.mode.value}")
    write_csv(csv_path, readings)
    print(f"wrote {csv_path}")
    if write_png(png_path, readings, max(args.start, args.stop), args.current):
        print(f"wrote {png_path}")
    else:
        print("matplotlib not installed: no plot")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except kelox.Error as error:
        sys.exit(f"sweep.py: {error}")
