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

``pytest --kelox-replay FILE`` runs the same suite against that recording: one
``kelox-sim --replay FILE`` over TCP serves the whole run, each session the tests
open taking the next recorded one, so ``kelox_sim`` (and ``kelox_sim_factory``)
give that one simulator whatever their options, and ``kelox_supply`` opens on it;
``kelox_rack`` is skipped. When the run ends the replay's reports (the first line
that differed, the exchange it was recorded as) are shown, and a mismatch fails
the run. ``--kelox-replay-timing`` sends replies as late as recorded,
``--kelox-replay-lenient`` lets the simulated supply answer what the recording lacks.
One test replays a file of its own with the marker,
``@pytest.mark.kelox_sim(replay="golden.jsonl")`` (relative to the test's folder):
its ``kelox_sim`` fails at teardown after a mismatch.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any, Callable, Iterator, List, Optional

import pytest

from . import _recording
from .rack import Rack, open_all
from .sim import Simulator, SimulatorError
from .supply import Supply, open as open_supply


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("kelox")
    group.addoption("--kelox-record", metavar="FILE", default=None,
                    help="record every session the tests open into FILE (appended, JSON Lines; "
                         "kelox trace show FILE)")
    group.addoption("--kelox-replay", metavar="FILE", default=None,
                    help="run the tests against this recording instead of the simulator "
                         "(kelox-sim --replay FILE, one for the run); a mismatch fails the run")
    group.addoption("--kelox-replay-timing", action="store_true", default=False,
                    help="with --kelox-replay, replies as late as recorded")
    group.addoption("--kelox-replay-lenient", action="store_true", default=False,
                    help="with --kelox-replay, the simulated supply answers what the recording "
                         "lacks; nothing is a mismatch")


class _Replay:
    """The one replaying simulator of a --kelox-replay run, started at its first use."""

    def __init__(self, path: str, timing: bool, lenient: bool) -> None:
        self.options = {"replay": path, "replay_timing": timing, "replay_lenient": lenient}
        self.simulator: Optional[Simulator] = None
        self.failure: Optional[SimulatorError] = None
        self.status: Optional[int] = None
        self.report: List[str] = []

    def get(self) -> Simulator:
        if self.failure is not None:
            raise self.failure
        if self.simulator is None:
            try:
                self.simulator = Simulator("tcp", **self.options).start()
            except SimulatorError as e:
                self.failure = e
                raise
        return self.simulator

    def finish(self) -> None:
        if self.simulator is not None:
            self.status = self.simulator.stop()
            self.report = self.simulator.replay_report


def _replay_of(config: pytest.Config) -> Optional[_Replay]:
    return getattr(config, "_kelox_replay", None)


def pytest_configure(config: pytest.Config) -> None:
    record = config.getoption("--kelox-record", default=None)
    if record:
        try:
            _recording.record_all(record)
        except OSError as e:
            raise pytest.UsageError(f"--kelox-record: {e}") from None
    replay = config.getoption("--kelox-replay", default=None)
    if replay:
        if not os.path.isfile(replay):
            raise pytest.UsageError(f"--kelox-replay: {replay} is no file")
        config._kelox_replay = _Replay(  # type: ignore[attr-defined]
            os.path.abspath(replay), config.getoption("--kelox-replay-timing"),
            config.getoption("--kelox-replay-lenient"))
    elif config.getoption("--kelox-replay-timing", default=False) or \
            config.getoption("--kelox-replay-lenient", default=False):
        raise pytest.UsageError("--kelox-replay-timing and --kelox-replay-lenient need "
                                "--kelox-replay")
    config.addinivalue_line(
        "markers", "kelox_sim(**options): options of the simulator that the kelox_sim "
        "fixture starts (those of kelox.sim.Simulator, e.g. transport='pty', delay=100, "
        "replay='golden.jsonl')")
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
    replay = _replay_of(request.config)
    if replay is not None and "replay" not in options:
        yield replay.get()
        return
    if options.get("replay") is not None:
        path = Path(os.fspath(options["replay"]))
        if not path.is_absolute():  # beside the test
            path = Path(str(getattr(request.node, "path", None) or request.node.fspath)).parent / path
        options["replay"] = path
    simulator = Simulator(**options).start()
    try:
        yield simulator
    finally:
        status = simulator.stop()
    if options.get("replay") is not None and status != 0:
        pytest.fail(f"the replay of {options['replay']} ended with status {status}:\n"
                    + "\n".join(simulator.replay_report), pytrace=False)


@pytest.fixture
def kelox_sim_factory(request: pytest.FixtureRequest) -> Iterator[Callable[..., Simulator]]:
    """Starts simulators with the given options (those of kelox.sim.Simulator), as many
    as a test wants; all are stopped after it. (Under --kelox-replay: the run's replay.)"""
    started: List[Simulator] = []
    replay = _replay_of(request.config)

    def start(transport: str = "tcp", **options: Any) -> Simulator:
        if replay is not None:
            return replay.get()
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
    if _replay_of(request.config) is not None:
        pytest.skip("kelox_rack: a rack is not replayed (--kelox-replay serves one recorded "
                    "instrument)")
    marker = request.node.get_closest_marker("kelox_rack")
    options = dict(marker.kwargs) if marker is not None else {}
    count = options.pop("count", 2)
    open_options = options.pop("open", {})
    with Simulator(count=count, **options) as simulator, \
            open_all(simulator.resources, **open_options) as rack:
        rack.simulator = simulator  # type: ignore[attr-defined]
        yield rack


def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    # Every session of the tests has ended: the replay's count is whole.
    replay = _replay_of(session.config)
    if replay is None:
        return
    replay.finish()
    if replay.status not in (None, 0) and session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter: Any) -> None:
    replay = _replay_of(terminalreporter.config)
    if replay is None or replay.status is None:
        return
    if replay.status == 0 and not replay.report:
        terminalreporter.write_line(f"kelox replay of {replay.options['replay']}: no mismatch")
        return
    terminalreporter.section("kelox replay", sep="-")
    terminalreporter.write_line(f"{replay.options['replay']} (kelox-sim exit status "
                                f"{replay.status})")
    for line in replay.report:
        terminalreporter.write_line(line)


def pytest_unconfigure(config: pytest.Config) -> None:
    if config.getoption("--kelox-record", default=None):
        try:
            _recording.record_all(None)
        except OSError:
            pass
