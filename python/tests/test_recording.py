"""Recording sessions: kelox.open(..., record=FILE) records that supply's
session and no other, a file that cannot be used opens nothing, and the
pytest plugin's --kelox-record FILE records the sessions of a test run."""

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
