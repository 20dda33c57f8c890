"""Recording sessions: kelox.open(..., record=FILE) records that supply's
session and no other, a file that cannot be used opens nothing, and the
pytest plugin's --kelox-record FILE records the sessions of a test run; a
suite replayed against its recording (--kelox-replay FILE, or the kelox_sim
marker's replay=) passes unchanged, and changed it fails, naming the line."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

import kelox

from conftest import received


def records(path: Path) -> List[dict]:
    return [json.loads(line) for line in path.read_text(encoding="ascii").splitlines()]


def test_open_with_record_records_that_session_and_no_other(tcp_sim, tmp_path):
    path = tmp_path / "supply.jsonl"
    with kelox.open(tcp_sim.resource, record=path) as supply:
        supply.voltage = 5.0
        assert supply.voltage == 5.0
        with kelox.open(tcp_sim.resource, reset=False) as other:  # opened without record
            other.current = 1.0
    got = records(path)
    header, calls = got[0], got[1:]
    assert header["kind"] == "header" and header["format"] == 1
    assert header["driver"] == kelox.__version__ and header["program"]
    assert {(c["pid"], c["s"]) for c in calls} == {(os.getpid(), calls[0]["s"])}, "one session"
    assert [c["op"] for c in calls][:2] == ["open", "queryf"]
    assert calls[1]["sent"] == "*IDN?\n", "recorded from the identification on"
    assert calls[-1]["op"] == "close"
    sent = "".join(c.get("sent", "") for c in calls)
    assert "USET 5.000000\n" in sent and "ISET" not in sent


def test_a_file_that_cannot_be_used_opens_nothing(tcp_sim, tmp_path):
    with pytest.raises(OSError, match=f"cannot record into {tmp_path}"):
        kelox.open(tcp_sim.resource, record=tmp_path)
    assert received(tcp_sim) == []


def test_the_plugins_record_option_records_the_tests_sessions(tcp_sim, tmp_path):
    (tmp_path / "test_bench.py").write_text(
        "import kelox\n"
        "def test_set(kelox_supply):\n"
        "    kelox_supply.voltage = 7.0\n"
        "def test_open(kelox_sim):\n"
        "    with kelox.open(kelox_sim.resource) as supply:\n"
        "        supply.current = 2.0\n")
    path = tmp_path / "run.jsonl"
    result = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p",
                             "kelox.pytest_plugin", "--kelox-record", str(path), str(tmp_path)],
                            capture_output=True, text=True, timeout=120, cwd=tmp_path, env=dict(os.environ))
    assert result.returncode == 0, result.stdout + result.stderr
    calls = [r for r in records(path) if r["kind"] == "call"]
    assert len({r["s"] for r in calls}) == 2, "each test's session"
    sent = "".join(c.get("sent", "") for c in calls)
    assert "USET 7.000000\n" in sent and "ISET 2.000000\n" in sent

    refused = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p",
                              "kelox.pytest_plugin", "--kelox-record", str(tmp_path), str(tmp_path)],
                             capture_output=True, text=True, timeout=120, cwd=tmp_path, env=dict(os.environ))
    assert refused.returncode == 4, refused.stdout + refused.stderr  # a usage error
    assert f"--kelox-record: cannot record into {tmp_path}" in refused.stderr


def run_pytest(folder: Path, *options: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p",
                           "kelox.pytest_plugin", *options, str(folder)],
                          capture_output=True, text=True, timeout=120, cwd=folder,
                          env=dict(os.environ))


# A mismatch is answered as an unknown line: no reply, so the error query
# after it waits out the supply's time-out, short here.
BENCH = (
    "import pytest\n"
    "import kelox\n"
    "pytestmark = pytest.mark.kelox_supply(timeout=0.5)\n"
    "def test_set(kelox_supply):\n"
    "    kelox_supply.voltage = {volts}\n"
    "    assert kelox_supply.voltage == {volts}\n"
    "def test_load(kelox_sim, kelox_supply):\n"
    "    kelox_sim.set_load(5.0)  # a control line: the replay's model takes it\n"
    "    kelox_supply.configure_voltage(5.0, low=0.0, high=10.0)\n"
    "    kelox_supply.current = 2.0\n"
    "    kelox_supply.output = True\n"
    "    assert kelox_supply.measure().amps == pytest.approx(1.0, abs=0.01)\n"
    "def test_open(kelox_sim):\n"
    "    with kelox.open(kelox_sim.resource) as supply:\n"
    "        supply.current = 2.0\n")


def test_a_suite_runs_unchanged_against_its_recording_and_changed_fails(tmp_path):
    golden = tmp_path / "golden.jsonl"
    (tmp_path / "suite").mkdir()
    (tmp_path / "suite" / "test_bench.py").write_text(BENCH.format(volts=7.0))
    recorded = run_pytest(tmp_path / "suite", "--kelox-record", str(golden))
    assert recorded.returncode == 0, recorded.stdout + recorded.stderr

    replayed = run_pytest(tmp_path / "suite", "--kelox-replay", str(golden))
    assert replayed.returncode == 0, replayed.stdout + replayed.stderr
    assert "3 passed" in replayed.stdout
    assert f"kelox replay of {golden}: no mismatch" in replayed.stdout

    (tmp_path / "changed").mkdir()
    (tmp_path / "changed" / "test_bench.py").write_text(BENCH.format(volts=7.5))
    changed = run_pytest(tmp_path / "changed", "--kelox-replay", str(golden))
    assert changed.returncode == 1, changed.stdout + changed.stderr
    assert "kelox replay" in changed.stdout
    first = next(line for line in changed.stdout.splitlines() if "replay: mismatch:" in line)
    assert first.endswith(': expected "USET 7.000000", received "USET 7.500000"'), first
    assert first.startswith("replay: mismatch: session 1, exchange "), first
    # The tests after it replay their own sessions: the error the mismatch
    # left is the changed test's, not theirs.
    assert "1 failed, 2 passed in" in changed.stdout, changed.stdout
    assert "PendingErrorWarning" not in changed.stdout


def test_the_marker_replays_a_recording_made_with_the_package(tcp_sim, tmp_path):
    with kelox.open(tcp_sim.resource, record=tmp_path / "golden.jsonl") as supply:
        supply.voltage = 3.0
        assert supply.voltage == 3.0
    (tmp_path / "test_golden.py").write_text(
        "import pytest\n"
        "import kelox\n"
        "@pytest.mark.kelox_sim(replay='golden.jsonl')\n"
        "@pytest.mark.kelox_supply(timeout=0.5)\n"
        "@pytest.mark.parametrize('volts', [3.0, 4.0])\n"
        "def test_set(kelox_supply, volts):\n"
        "    kelox_supply.voltage = volts\n"
        "    assert kelox_supply.voltage == 3.0\n")
    result = run_pytest(tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    assert "1 passed" in result.stdout and "1 error" in result.stdout, result.stdout
    assert "ERROR test_golden.py::test_set[4.0]" in result.stdout
    assert 'expected "USET 3.000000", received "USET 4.000000"' in result.stdout
