"""Fixtures of the package's own tests: the simulator over each transport and
a supply opened on it, and what the simulator received."""
from __future__ import annotations

import os
import socket
import subprocess
import time
from typing import Iterator, List, Optional

import pytest

import kelox
from kelox.sim import Simulator, find_simulator


def _serves_vxi11() -> bool:
    try:
        usage = subprocess.run([find_simulator(), "--help"], capture_output=True, text=True,
                               timeout=10).stdout
    except Exception:
        return False
    return "--vxi11" in usage


TRANSPORTS = ["tcp", "pty", pytest.param("vxi11", marks=pytest.mark.skipif(
    not _serves_vxi11(), reason="this kelox-sim does not serve VXI-11")), "hislip", "gpib"]
# In the USB test machine (tools/usb-vm.sh --no-sim), which says where FunctionFS is.
if os.environ.get("KELOX_USB_FFS"):
    TRANSPORTS.append("usb")


@pytest.fixture(params=TRANSPORTS)
def sim(request: pytest.FixtureRequest) -> Iterator[Simulator]:
    """kelox-sim over TCP, a pseudo-terminal, VXI-11, HiSLIP, GPIB (and USB in the USB
    test machine), clock stopped, lines logged."""
    with Simulator(request.param, time_scale=0, verbose=True) as simulator:
        yield simulator


@pytest.fixture
def tcp_sim() -> Iterator[Simulator]:
    with Simulator("tcp", time_scale=0, verbose=True) as simulator:
        yield simulator


@pytest.fixture
def closed_port() -> Iterator[int]:
    """A loopback port bound here and not listening: connections to it are refused,
    whatever runs on the machine's well-known ports."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
        held.bind(("127.0.0.1", 0))
        yield held.getsockname()[1]


@pytest.fixture
def supply(sim: Simulator) -> Iterator[kelox.Supply]:
    with kelox.open(sim.resource, timeout=5) as opened:
        yield opened


def received(sim: Simulator) -> Optional[List[str]]:
    """The instrument lines the simulator received so far, without the status checks;
    None over VXI-11, HiSLIP, GPIB and USB, whose messages the simulator does not log
    line by line."""
    if sim.transport in ("vxi11", "hislip", "gpib", "usb"):
        return None
    lines = []
    for entry in sim.stderr.splitlines():
        _, arrow, line = entry.partition("] <- ")
        if arrow and line != "*ESR?":
            lines.append(line)
    return lines


def assert_sent(sim: Simulator, tail: List[str], prefix: str = "") -> None:
    """The last lines the simulator received (those starting with prefix) are these
    (it may log a moment late)."""
    deadline = time.monotonic() + 3.0
    while True:
        lines = received(sim)
        if lines is not None:
            lines = [line for line in lines if line.startswith(prefix)]
        if lines is None or lines[-len(tail):] == tail or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    assert lines is None or lines[-len(tail):] == tail


def logged_through_marker(sim: Simulator, supply: kelox.Supply, marker: int) -> Optional[List[str]]:
    """The simulator's lines up to the marker-th "*IDN?", sent now, once it has logged them
    all (it may log a moment late)."""
    supply.query("*IDN?")
    deadline = time.monotonic() + 3.0
    while True:
        lines = received(sim)
        if lines is None or time.monotonic() > deadline:
            return lines
        if lines.count("*IDN?") == marker and lines[-1] == "*IDN?":
            return lines


def source_dir() -> str:
    return os.environ.get("KELOX_SOURCE_DIR") or os.path.dirname(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
