"""The README's Python examples run as written, each printing what its comments say.
The blocks that go on from the first one's `supply` get a supply opened as there."""
from __future__ import annotations

import contextlib
import io
import logging
import os
import re
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import kelox
from kelox.sim import Simulator

from conftest import source_dir


def _blocks() -> List[str]:
    readme = Path(source_dir(), "python", "README.md").read_text(encoding="utf-8")
    return re.findall(r"```python\n(.*?)```", readme, re.S)


def _block(starting: str) -> str:
    return next(b for b in _blocks() if b.startswith(starting))


def _run(code: str, namespace: Dict[str, object]) -> List[str]:
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, "python/README.md", "exec"), namespace)
    return out.getvalue().splitlines()


def test_the_first_example_prints_a_measurement_and_the_identity():
    printed = _run(_block("import kelox\nfrom kelox.sim import Simulator"), {})
    assert printed[0] == ("Measurement(volts=12.0, amps=1.2, watts=14.4, "
                          "mode=<OutputMode.CV: 'CV'>)")
    assert printed[1].startswith("PSU 60-180 ")


def test_the_sequence_and_error_examples_go_on_from_the_first():
    with Simulator() as sim, kelox.open(sim.resource) as supply:
        supply.voltage = 12.0
        supply.current = 2.0
        namespace = {"kelox": kelox, "supply": supply}
        progress = _run(_block("from kelox import SequenceFunction"), namespace)
        assert progress and all(len(line.split()) == 4 for line in progress), progress
        assert namespace["final"].state.value != "RUN"
        supply.sequence.stop()
        supply.output = False
        supply.voltage = 12.0
        assert _run(_block("try:\n    supply.voltage_limits"), namespace) == ["203"]


def test_the_simulator_example_opens_a_pseudo_terminal():
    printed = _run(_block('from kelox.sim import Simulator\n\nwith Simulator(transport="pty"'),
                   {})
    assert re.fullmatch(r"ASRL/dev/pts/\d+::INSTR", printed[0]), printed


def test_the_logging_example_gives_the_records_shown(caplog):
    logger = logging.getLogger("kelox")
    level = logger.level
    try:
        _run(_block("import logging"), {})
        with caplog.at_level(logging.DEBUG, logger="kelox"), Simulator() as sim, \
                kelox.open(sim.resource) as supply:
            caplog.clear()
            supply.voltage = 5.0
            assert supply.voltage == 5.0
        shown = [r.getMessage() for r in caplog.records
                 if r.name == "kelox" and r.getMessage().startswith(sim.resource)]
        assert shown[:4] == [f"{sim.resource} -> 'USET 5.000000\\n*ESR?\\n'",
                             f"{sim.resource} <- '0\\n'",
                             f"{sim.resource} -> 'USET?\\n'",
                             f"{sim.resource} <- 'USET 5.000\\n'"]
    finally:
        logger.setLevel(level)


def test_the_rack_example_ramps_two_supplies_together():
    assert _run(_block("import kelox\nfrom kelox.sim import Simulator\n\nwith Simulator(count=2)"),
                {}) == ["[12.0, 6.0]"]


def test_the_rack_fixture_example_passes(tmp_path):
    (tmp_path / "test_rack_example.py").write_text(_block("import pytest\nimport kelox\n\n"
                                                          "@pytest.mark.kelox_rack"))
    result = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                             "-p", "kelox.pytest_plugin", str(tmp_path)],
                            capture_output=True, text=True, timeout=120, cwd=tmp_path,
                            env=dict(os.environ))
    assert result.returncode == 0 and "1 passed" in result.stdout, result.stdout + result.stderr
