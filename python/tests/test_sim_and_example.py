"""kelox.sim's life cycle and its errors, and the sweep example against it."""
from __future__ import annotations

import csv
import importlib.util
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

import kelox
from kelox.sim import Simulator, SimulatorError, find_simulator

from conftest import source_dir


def test_start_stop_and_context():
    sim = Simulator()
    assert not sim.running and repr(sim).endswith("not started>")
    with sim:
        assert sim.running and sim.resource.startswith("TCPIP0::127.0.0.1::")
        with pytest.raises(SimulatorError, match="already started"):
            sim.start()
    assert not sim.running
    assert sim.stop() is None  # stopping twice is harmless
    with pytest.raises(SimulatorError, match="not running"):
        sim.set_delay(1)


def test_stop_reports_a_clean_exit():
    sim = Simulator("pty").start()
    assert sim.resource.startswith("ASRL/dev/") and sim.resource.endswith("::INSTR")
    assert sim.stop() == 0


def test_refused_option_names_the_simulators_complaint():
    with pytest.raises(SimulatorError, match=r"exited with status 2.*--load"):
        Simulator(load=-1).start()
    with pytest.raises(ValueError, match="transport"):
        Simulator("serial")


def test_usb_needs_a_functionfs_mount_and_hislip_serves(monkeypatch):
    monkeypatch.delenv("KELOX_USB_FFS", raising=False)
    with pytest.raises(ValueError, match="FunctionFS mount: give usb_ffs or set KELOX_USB_FFS"):
        Simulator("usb")
    with pytest.raises(ValueError, match="usb_ffs goes with transport 'usb' only"):
        Simulator("tcp", usb_ffs="/tmp")
    with Simulator("hislip") as sim, kelox.open(sim.resource, timeout=5) as supply:
        assert re.fullmatch(r"TCPIP0::127\.0\.0\.1::hislip0,\d+::INSTR", sim.resource)
        sim.set_load(5.0)  # on a session of its own
        assert sim.query("SIM:LOAD?") == "5.000"
        supply.voltage, supply.current = 5.0, 2.0
        supply.output = True
        assert supply.measure_current() == 1.0


def test_missing_program_names_what_was_tried(monkeypatch, tmp_path):
    monkeypatch.setenv("KELOX_SIM", str(tmp_path / "nothing"))
    with pytest.raises(SimulatorError, match="not an executable"):
        find_simulator()
    monkeypatch.delenv("KELOX_SIM")
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setattr("kelox._clib.library_dir", lambda: tmp_path / "lib")
    with pytest.raises(SimulatorError, match=r"tried KELOX_SIM, .*bin/kelox-sim.*PATH"):
        find_simulator()


def test_faults_given_at_start_and_queries(tcp_sim):
    tcp_sim.set_load(4.0)
    assert tcp_sim.query("SIM:LOAD?") == "4.000"
    tcp_sim.advance(2.5)
    assert tcp_sim.time() == 2.5
    with Simulator(delay=400) as slow:
        # The time-out holds from the opening on: a long one to open, a short one after.
        with kelox.open(slow.resource, timeout=2) as supply, pytest.raises(kelox.Timeout):
            supply.timeout = 0.1
            supply.voltage


def test_the_log_keeps_every_line_in_order(tcp_sim):
    """stderr is the whole log, in the order the simulator wrote it, while it goes on writing."""
    lines = [f"SIM:LOAD {ohms}.000" for ohms in range(1, 121)]
    for line in lines:
        tcp_sim.control(line)
        tcp_sim.stderr  # reading must not disturb the writing
    deadline = time.monotonic() + 3.0
    while True:
        received = [e.partition("] <- ")[2] for e in tcp_sim.stderr.splitlines() if "] <- " in e]
        received = [r for r in received if r.startswith("SIM:LOAD ")]
        if received == lines or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    assert received == lines


def test_sweep_example(tmp_path):
    script = Path(source_dir(), "examples", "python", "sweep.py")
    result = subprocess.run([sys.executable, str(script), "--stop", "4", "--steps", "5",
                             "--current", "0.3", "--csv", "out.csv", "--png", "out.png"],
                            capture_output=True, text=True, timeout=120, cwd=tmp_path,
                            env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].split() == ["step", "volts", "amps", "watts", "mode"]
    assert lines[5].split() == ["5", "3.000", "0.300", "0.9", "CC"]  # 0.3 A limits at 3 V
    with open(tmp_path / "out.csv", newline="") as rows:
        table = list(csv.reader(rows))
    assert table[0] == ["volts", "amps", "watts", "mode"] and len(table) == 6
    assert table[2] == ["1.000", "0.100", "0.1", "CV"]
    if importlib.util.find_spec("matplotlib") is None:
        assert "no plot" in result.stdout
    else:
        assert (tmp_path / "out.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_sweep_writes_into_the_named_folder_never_the_source_tree(tmp_path):
    script = Path(source_dir(), "examples", "python", "sweep.py")
    (tmp_path / "results").mkdir()
    run = lambda *args: subprocess.run(  # noqa: E731
        [sys.executable, str(script), "--stop", "1", "--steps", "2", "--settle", "0", *args],
        capture_output=True, text=True, timeout=120, cwd=tmp_path, env=dict(os.environ))
    result = run("--out", "results")
    assert result.returncode == 0, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["results"]
    assert (tmp_path / "results" / "sweep.csv").is_file()
    before = sorted(Path(source_dir(), "examples", "python").iterdir())
    for args, complaint in [(("--out", str(script.parent)), "inside the source tree"),
                            (("--out", "missing"), "no such folder"),
                            (("--settle", "-1"), "--settle must be 0 or more")]:
        refused = run(*args)
        assert refused.returncode == 2 and complaint in refused.stderr, refused.stderr
    assert sorted(Path(source_dir(), "examples", "python").iterdir()) == before


def test_the_readmes_fixture_example_runs_as_written(tmp_path):
    readme = Path(source_dir(), "python", "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"```python\n(.*?)```", readme, re.S)
    example = next(b for b in blocks if "def test_output_on(kelox_sim)" in b)
    (tmp_path / "test_readme_fixtures.py").write_text(example)
    result = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                             "-p", "kelox.pytest_plugin", str(tmp_path)],
                            capture_output=True, text=True, timeout=120, cwd=tmp_path,
                            env=dict(os.environ))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "2 passed" in result.stdout
