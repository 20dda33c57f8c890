"""pytest plugin (entry point pytest11): fixtures with a running simulator.

    def test_output(kelox_sim):
        with kelox.open(kelox_sim.resource) as supply:
            supply.output = True

    @pytest.mark.kelox_sim(transport="pty", load=5.0)
    def test_over_serial(kelox_supply):
        assert kelox_supply.output is False

``kelox_sim`` is a started kelox.sim.Simulator (one per test, stopped after
it); the ``kelox_sim`` marker passes its options. ``kelox_supply`` is a Supply
opened on it with kelox.open()'s defaults, or the ``kelox_supply`` marker's
options (``@pytest.mark.kelox_supply(timeout=0.5)``), and closed after the test.
``kelox_sim_factory(transport, **options)`` starts more simulators, all
stopped after the test.

    @pytest.mark.kelox_rack(count=3, open={"timeout": 2})
    def test_three(kelox_rack):
        kelox_rack.each(kelox.Supply.ramp, [5.0, 10.0, 15.0], rate=50.0)

``kelox_rack`` is a kelox.Rack opened with kelox.open_all() on a simulated
rack (one ``kelox-sim --count N`` process, two supplies unless the
``kelox_rack`` marker's ``count`` says otherwise; its other options are the
Simulator's, ``open`` those of kelox.open()); ``kelox_rack.simulator`` is
the Simulator, whose control lines take the supply's ``index``.

``pytest --kelox-record FILE`` records every session the tests open
(``kelox.open()``, ``kelox_supply``, ``kelox_rack``) into FILE, one JSON Lines record per
exchange, for ``kelox trace show`` and ``kelox trace diff``.
"""

from __future__ import annotations

from typing import Any, Callable, Iterator, List

import pytest

from . import _recording
from .rack import Rack, open_all
from .sim import Simulator
from .supply import Supply, open as open_supply


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("kelox")
    group.addoption("--kelox-record", metavar="FILE", default=None,
                    help="record every session the tests open into FILE (appended, JSON Lines; "
                         "kelox trace show FILE)")


def pytest_configure(config: pytest.Config) -> None:
    record = config.getoption("--kelox-record", default=None)
    if record:
        try:
            _recording.record_all(record)
        except OSError as e:
            raise pytest.UsageError(f"--kelox-record: {e}") from None
    config.addinivalue_line(
        "markers", "kelox_sim(**options): options of the simulator that the kelox_sim "
        "fixture starts (those of kelox.sim.Simulator, e.g. transport='pty', delay=100)")
    config.addinivalue_line(
        "markers", "kelox_supply(**options): kelox.open() options of the kelox_supply "
        "fixture (e.g. timeout=0.5, reset=False, check='all')")
    config.addinivalue_line(
        "markers", "kelox_rack(count=2, open={...}, **options): the kelox_rack fixture's number "
        "of supplies, kelox.open() options for each (open=) and the simulator's options")


@pytest.fixture
def kelox_sim(request: pytest.FixtureRequest) -> Iterator[Simulator]:
    """A running kelox-sim; ``.resource`` is the VISA resource name to open."""
    marker = request.node.get_closest_marker("kelox_sim")
    options = dict(marker.kwargs) if marker is not None else {}
    with Simulator(**options) as simulator:
        yield simulator


@pytest.fixture
def kelox_sim_factory() -> Iterator[Callable[..., Simulator]]:
    """Starts simulators with the given options (those of kelox.sim.Simulator), as many
    as a test wants; all are stopped after it."""
    started: List[Simulator] = []

    def start(transport: str = "tcp", **options: Any) -> Simulator:
        simulator = Simulator(transport, **options).start()
        started.append(simulator)
        return simulator

    yield start
    for simulator in started:
        simulator.stop()


@pytest.fixture
def kelox_supply(request: pytest.FixtureRequest, kelox_sim: Simulator) -> Iterator[Supply]:
    """A Supply opened on the kelox_sim simulator: kelox.open()'s defaults (no reset, sets
    checked), or the kelox_supply marker's options."""
    marker = request.node.get_closest_marker("kelox_supply")
    options = dict(marker.kwargs) if marker is not None else {}
    with open_supply(kelox_sim.resource, **options) as supply:
        yield supply


@pytest.fixture
def kelox_rack(request: pytest.FixtureRequest) -> Iterator[Rack]:
    """A Rack on a simulated rack of supplies (kelox-sim --count N); ``.simulator`` is
    the Simulator. The kelox_rack marker gives count (default 2), open= (kelox.open()
    options) and the Simulator's options."""
    marker = request.node.get_closest_marker("kelox_rack")
    options = dict(marker.kwargs) if marker is not None else {}
    count = options.pop("count", 2)
    open_options = options.pop("open", {})
    with Simulator(count=count, **options) as simulator, \
            open_all(simulator.resources, **open_options) as rack:
        rack.simulator = simulator  # type: ignore[attr-defined]
        yield rack


def pytest_unconfigure(config: pytest.Config) -> None:
    if config.getoption("--kelox-record", default=None):
        try:
            _recording.record_all(None)
        except OSError:
            pass
