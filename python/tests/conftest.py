"""Fixtures of the package's own tests: the simulator over each transport and
a supply opened on it, and what the simulator received."""
from __future__ import annotations

import os
from typing import Iterator, List

import pytest

import kelox
from kelox.sim import Simulator

TRANSPORTS = ["tcp", "pty"]


@pytest.fixture(params=TRANSPORTS)
def sim(request: pytest.FixtureRequest) -> Iterator[Simulator]:
    """kelox-sim over TCP and over a pseudo-terminal, clock stopped, lines logged."""
    with Simulator(request.param, time_scale=0, verbose=True) as simulator:
        yield simulator


@pytest.fixture
def tcp_sim() -> Iterator[Simulator]:
    with Simulator("tcp", time_scale=0, verbose=True) as simulator:
        yield simulator


@pytest.fixture
def supply(sim: Simulator) -> Iterator[kelox.Supply]:
    with kelox.open(sim.resource, timeout=5) as opened:
        yield opened


def received(sim: Simulator) -> List[str]:
    """The instrument lines the simulator received so far, without the status checks."""
    lines = []
    for entry in sim.stderr.splitlines():
        _, arrow, line = entry.partition("] <- ")
        if arrow and line != "*ESR?":
            lines.append(line)
    return lines


def source_dir() -> str:
    return os.environ.get("KELOX_SOURCE_DIR") or os.path.dirname(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
