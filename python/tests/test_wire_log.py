"""The wire log: every line sent and received, as DEBUG records of the "kelox"
logger, from the bundled VISA's I/O observer; nothing (and no observer) when the
logger is not at DEBUG."""
from __future__ import annotations

import ctypes
import logging
import os
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import kelox
from kelox import _clib, _wire_log
from kelox.sim import Simulator


def wire(caplog):
    return [(r.name, r.levelname, r.getMessage()) for r in caplog.records if r.name == "kelox"]


def observer_in_library() -> int:
    """The observer the library holds, read through a resource manager of the test's own."""
    lib = _clib.load()
    rm = _clib.ViSession(0)
    assert lib.viOpenDefaultRM(ctypes.byref(rm)) == 0
    value = _clib.ViAttrState(0)
    assert lib.viGetAttribute(rm.value, _wire_log.ATTR_IO_OBSERVER, ctypes.byref(value)) == 0
    return value.value


def test_a_set_and_a_get_are_logged_as_the_bytes_that_went(tcp_sim, caplog):
    caplog.set_level(logging.DEBUG, logger="kelox")
    res = tcp_sim.resource
    with kelox.open(res, reset=True) as supply:
        opening = wire(caplog)
        caplog.clear()
        supply.voltage = 5.0
        assert supply.voltage == 5.0
        records = list(caplog.records)
    # The opening exchanges of the library itself are there too.
    assert opening[0] == ("kelox", "DEBUG", f"{res} -> '*IDN?\\n'")
    assert ("kelox", "DEBUG", f"{res} -> '*RST\\n'") in opening
    assert wire(caplog) == [
        ("kelox", "DEBUG", f"{res} -> 'USET 5.000000\\n*ESR?\\n'"),
        ("kelox", "DEBUG", f"{res} <- '0\\n'"),
        ("kelox", "DEBUG", f"{res} -> 'USET?\\n'"),
        ("kelox", "DEBUG", f"{res} <- 'USET 5.000\\n'"),
    ]
    # The parts, for a handler that filters.
    assert [(r.resource, r.direction, r.data) for r in records[2:]] == [
        (res, "->", b"USET?\n"), (res, "<-", b"USET 5.000\n")]


def test_raw_text_goes_through_the_formatted_write_and_shows_escaped(tcp_sim, caplog):
    caplog.set_level(logging.DEBUG, logger="kelox")
    with kelox.open(tcp_sim.resource, check=False) as supply:
        caplog.clear()
        supply.write("\x01\x7f \"'\t")
    assert wire(caplog) == [
        ("kelox", "DEBUG", f"{tcp_sim.resource} -> '\\x01\\x7f \"\\'\\t\\n'")]


@pytest.mark.parametrize("debug_at_open", [False, True], ids=["never at debug", "left debug"])
def test_nothing_is_logged_and_nothing_observes_below_debug(tcp_sim, caplog, debug_at_open):
    caplog.set_level(logging.DEBUG if debug_at_open else logging.INFO, logger="kelox")
    with kelox.open(tcp_sim.resource) as supply:
        caplog.set_level(logging.INFO, logger="kelox")
        caplog.clear()
        supply.voltage = 5.0
        assert supply.voltage == 5.0
        # The first exchange that finds the logger below DEBUG takes the observer away.
        assert not _wire_log.observing() and observer_in_library() == 0
        supply.current = 1.0
    assert wire(caplog) == []


def test_two_supplies_in_two_threads_log_under_their_own_names(caplog):
    caplog.set_level(logging.DEBUG, logger="kelox")
    with Simulator("tcp", time_scale=0) as first, Simulator("tcp", time_scale=0) as second:
        supplies = [kelox.open(first.resource), kelox.open(second.resource)]
        caplog.clear()
        failures = []

        def work(supply: kelox.Supply) -> None:
            try:
                for i in range(50):
                    supply.voltage = float(i % 10)
                    assert supply.voltage == float(i % 10)
            except BaseException as error:  # noqa: BLE001 - reported below
                failures.append(error)

        threads = [threading.Thread(target=work, args=(s,), name=f"worker{n}")
                   for n, s in enumerate(supplies)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
        for s in supplies:
            s.close()
    assert not failures
    owner = {"worker0": first.resource, "worker1": second.resource}
    records = [r for r in caplog.records if r.name == "kelox"]
    assert len(records) == 2 * 50 * 4
    for r in records:
        assert r.resource == owner[r.threadName] and r.getMessage().startswith(r.resource + " ")
    # Each thread's lines in the order its exchanges made them.
    for name, resource in owner.items():
        lines = [r.getMessage()[len(resource) + 1:] for r in records if r.threadName == name]
        assert lines[:4] == ["-> 'USET 0.000000\\n*ESR?\\n'", "<- '0\\n'", "-> 'USET?\\n'",
                             "<- 'USET 0.000\\n'"]


def test_exit_with_a_thread_still_logging_is_clean(tcp_sim, tmp_path):
    # The interpreter shuts down while a daemon thread's exchanges call into it:
    # the observer is taken away at exit, after the threads inside it left.
    script = tmp_path / "exits.py"
    script.write_text(f"""
import logging, threading, time
import kelox
logging.basicConfig(level=logging.DEBUG, filename={str(tmp_path / "log")!r})
supply = kelox.open({tcp_sim.resource!r})

def sets():
    while True:
        supply.voltage = 1.0

threading.Thread(target=sets, daemon=True).start()
time.sleep(0.3)
""")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(Path(kelox.__file__).parents[1]),
                                                                    os.environ.get("PYTHONPATH")])))
    result = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60, env=env)
    assert (result.returncode, result.stderr) == (0, "")
    assert "-> 'USET 1.000000\\n*ESR?\\n'" in (tmp_path / "log").read_text()
