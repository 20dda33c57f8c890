"""The package as users get it: installed by pip into a fresh virtual
environment, and by cmake --install into a prefix; a user's own test suite
finds the fixtures through the installed entry point, and the README's first
example runs unchanged."""
from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import source_dir

USER_SUITE = '''
import pytest
import kelox

def test_fixture_gives_a_running_simulator(kelox_sim):
    assert kelox_sim.running and kelox_sim.resource.endswith("::SOCKET")
    with kelox.open(kelox_sim.resource) as supply:
        supply.voltage, supply.current = 5.0, 1.0
        supply.output = True
        assert supply.measure().mode is kelox.OutputMode.CV

@pytest.mark.kelox_sim(transport="pty")
def test_supply_over_serial(kelox_supply):
    assert kelox_supply.resource.startswith("ASRL")
    assert kelox_supply.output is False

@pytest.mark.kelox_sim(silent=True)
def test_rehearsed_fault(kelox_sim):
    with pytest.raises(kelox.Timeout):
        kelox.open(kelox_sim.resource, timeout=0.2)

def test_two_supplies(kelox_sim_factory):
    first, second = kelox_sim_factory(), kelox_sim_factory("pty", load=5.0)
    with kelox.open(first.resource) as a, kelox.open(second.resource) as b:
        a.voltage, b.voltage = 1.0, 2.0
        assert (a.voltage, b.voltage) == (1.0, 2.0)
'''


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=180, **kwargs)
    assert result.returncode == 0, f"{command}: {result.returncode}\n{result.stdout}\n{result.stderr}"
    return result.stdout


def clean_env(**extra):
    """The environment without the test run's own pointers to the build and source."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("KELOX_LIBRARY", "KELOX_SIM", "PYTHONPATH")}
    env.update(extra)
    return env


def run_user_suite(python, tmp_path, env):
    suite = tmp_path / "user_suite"
    suite.mkdir()
    (suite / "test_bench.py").write_text(USER_SUITE)
    result = subprocess.run([python, "-m", "pytest", "-p", "no:cacheprovider", "-q", str(suite)],
                            capture_output=True, text=True, timeout=180, env=env, cwd=suite)
    # Exit status 5 ("no tests collected") is a failure here, as any other non-zero one.
    assert result.returncode == 0, result.stdout + result.stderr
    assert re.search(r"\b4 passed\b", result.stdout), result.stdout


def first_example() -> str:
    readme = Path(source_dir(), "python", "README.md").read_text(encoding="utf-8")
    return re.search(r"```python\n(.*?)```", readme, re.S).group(1)


def test_pip_install_into_a_venv(tmp_path):
    source = Path(source_dir())
    # A copy of the package and the project's version file, so that the build
    # leaves nothing in the source tree.
    tree = tmp_path / "src"
    shutil.copytree(source / "python", tree / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "tests"))
    shutil.copy(source / "CMakeLists.txt", tree)
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
    python = str(venv / "bin" / "python")
    run([python, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index",
         str(tree / "python")], env=clean_env(PIP_DISABLE_PIP_VERSION_CHECK="1"))
    env = clean_env(KELOX_LIBRARY=os.environ["KELOX_LIBRARY"], KELOX_SIM=os.environ["KELOX_SIM"])
    where = run([python, "-c", "import kelox; print(kelox.__file__, kelox.__version__)"],
                env=env, cwd=tmp_path)
    assert where.startswith(str(venv)) and where.split()[1] == version_of(source)
    out = run([python, "-c", first_example()], env=env, cwd=tmp_path)
    assert "Measurement(volts=12.0, amps=1.2, watts=14.4, mode=<OutputMode.CV: 'CV'>)" in out
    run_user_suite(python, tmp_path, env)


def test_cmake_install_into_a_prefix(tmp_path):
    build = os.environ.get("KELOX_BUILD_DIR")
    cmake = os.environ.get("KELOX_CMAKE") or shutil.which("cmake")
    if not build or not cmake:
        pytest.skip("needs KELOX_BUILD_DIR and cmake (set by ctest)")
    prefix = tmp_path / "prefix"
    run([cmake, "--install", build, "--prefix", str(prefix)])
    packages = [p.parent for p in prefix.glob("lib*/python3*/*-packages/kelox/__init__.py")]
    assert len(packages) == 1, list(prefix.rglob("kelox"))
    env = clean_env(PYTHONPATH=str(packages[0].parent))
    # Found through the prefix alone: no KELOX_LIBRARY, no KELOX_SIM, not on PATH.
    out = run([sys.executable, "-c", first_example()], env=env, cwd=tmp_path)
    assert "Measurement(volts=12.0, amps=1.2, watts=14.4, mode=<OutputMode.CV: 'CV'>)" in out
    where = run([sys.executable, "-c", "import kelox, kelox._clib as c, kelox.sim as s; "
                 "print(kelox.__version__); print(c.load().path); print(s.find_simulator())"],
                env=env, cwd=tmp_path).split()
    assert where[0] == version_of(Path(source_dir()))
    assert where[1].startswith(str(prefix)) and where[2].startswith(str(prefix))
    run_user_suite(sys.executable, tmp_path, env)


def version_of(source: Path) -> str:
    return re.search(r"project\(kelox_32 VERSION ([0-9.]+)",
                     (source / "CMakeLists.txt").read_text()).group(1)
