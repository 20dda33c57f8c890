#!/usr/bin/python3
"""A typed get from Python three ways against one responder, in interleaved
rounds: through the kelox package's Supply (supply.voltage), through its bare
ctypes layer (kelox._clib, kelox_GetVoltageValue), and with PyVISA's
pure-Python backend (query("USET?")); a plain Python socket doing the same
exchange is the control row. Supply is measured twice more: with the wire
log on ("kelox" at DEBUG, a handler that drops the records), and with it
switched off again after that (the default rows run with it off too).

usage: python_compare.py RESOURCE LIBKELOX_32 [seconds per round, default 0.4] [CPU]

The process pins itself to CPU (default: none) so that the rounds compare
like with like. Prints result rows (see result_row.hpp)."""
import contextlib
import ctypes
import logging
import os
import socket
import statistics
import sys
from pathlib import Path

import pyvisa

import result_row  # noqa: E402  (bench/result_row.py, beside this script)

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import kelox  # noqa: E402  (the source tree's package)
from kelox import _clib, _wire_log  # noqa: E402
from pyvisa_compare import rate  # noqa: E402  (beside this script)

ROUNDS = 9
EXPECTED = 12.5


class _DropRecords(logging.Handler):
    """A handler that takes every record and keeps none: the records are made
    and handled, nothing is written."""

    def emit(self, record):
        pass


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    resource, library = sys.argv[1], sys.argv[2]
    seconds = min(max(float(sys.argv[3]) if len(sys.argv) > 3 else 0.4, 0.05), 5.0)
    if len(sys.argv) > 4:
        os.sched_setaffinity(0, {int(sys.argv[4])})
    os.environ["KELOX_LIBRARY"] = library

    supply = kelox.open(resource, id_query=False, reset=False, check=False, timeout=5)
    lib = _clib.load()
    vi = ctypes.c_uint32(0)
    if lib.kelox_init(resource.encode(), 0, 0, ctypes.byref(vi)) < 0:
        sys.exit("kelox_init failed")
    lib.kelox_errorCheckState(vi.value, 0)
    volts = ctypes.c_double(0)
    volts_ref = ctypes.byref(volts)
    get_voltage = lib.kelox_GetVoltageValue

    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(resource, read_termination="\n", write_termination="\n",
                            timeout=5000)
    host, port = resource.split("::")[1:3]
    raw = socket.create_connection((host, int(port)), timeout=5)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def via_supply():
        if supply.voltage != EXPECTED:
            raise RuntimeError("Supply.voltage gave the wrong value")

    def via_ctypes():
        if get_voltage(vi.value, volts_ref) != 0 or volts.value != EXPECTED:
            raise RuntimeError("kelox_GetVoltageValue failed")

    def via_pyvisa():
        if inst.query("USET?") != "USET 12.500":
            raise RuntimeError("PyVISA query gave the wrong reply")

    def via_socket():
        raw.sendall(b"USET?\n")
        if raw.recv(256) != b"USET 12.500\n":
            raise RuntimeError("raw socket query gave the wrong reply")

    log = logging.getLogger("kelox")
    log.addHandler(_DropRecords())
    log.propagate = False

    @contextlib.contextmanager
    def wire_log(on):
        # The observer is the process's: only the logged rounds run at DEBUG,
        # and the first get after them takes it away again.
        if on:
            log.setLevel(logging.DEBUG)
            _wire_log.follow_logger(lib)
            if not _wire_log.observing():
                raise RuntimeError("the wire log did not come on")
        try:
            yield
        finally:
            log.setLevel(logging.WARNING)

    ways = {"supply": via_supply, "ctypes": via_ctypes, "pyvisa": via_pyvisa,
            "socket": via_socket, "supply_logged": via_supply}
    figures = {name: [] for name in ways}
    try:
        for name in ways:  # warm-up
            with wire_log(name == "supply_logged"):
                rate(ways[name], 0.05)
        for n in range(ROUNDS):
            # Interleaved, and each round in another order, so drift hits all alike.
            order = list(ways)[n % len(ways):] + list(ways)[:n % len(ways)]
            for name in order:
                with wire_log(name == "supply_logged"):
                    figures[name].append(rate(ways[name], seconds))
                if name != "supply_logged" and _wire_log.observing():
                    raise RuntimeError("the wire log stayed on with the logger off")
    finally:
        supply.close()
        lib.kelox_close(vi.value)
        inst.close()
        rm.close()
        raw.close()
    med = {name: statistics.median(values) for name, values in figures.items()}
    print(f"kelox {kelox.__version__}, pyvisa {pyvisa.__version__}; medians of {ROUNDS} "
          f"interleaved rounds of {seconds} s", flush=True)

    def row(figure, name, target):
        ratio = med[name] / med["pyvisa"]
        verdict = "" if not target else result_row.verdict(ratio >= target, result_row.why_short(
            "a plain Python socket", med["socket"] / med["pyvisa"], target))
        print(f"result|{figure}|{med[name]:.0f} calls/s|PyVISA @py query('USET?')|"
              f"{med['pyvisa']:.0f} calls/s|{ratio:.2f}|{'>= ' + str(target) if target else ''}|"
              f"{verdict}", flush=True)

    row("typed get from Python, kelox Supply (supply.voltage)", "supply", 1.2)
    row("typed get from Python, kelox ctypes layer (kelox_GetVoltageValue)", "ctypes", 1.3)
    row("  control: the same exchange on a plain Python socket", "socket", None)
    print(f"result|typed get from Python, Supply with the wire log on (kelox at DEBUG, "
          f"records dropped)|{med['supply_logged']:.0f} calls/s|the same, wire log off|"
          f"{med['supply']:.0f} calls/s|{med['supply_logged'] / med['supply']:.2f}||", flush=True)


if __name__ == "__main__":
    main()
