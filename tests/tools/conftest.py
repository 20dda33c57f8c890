"""Fixtures for the kelox tests: the programs of this build and a simulator
on a free loopback port, stopped at the end of each test."""

import os
import socket
import subprocess
import time

import pytest


def tool_path():
    return os.environ.get("KELOX", "kelox")


class Simulator(str):
    """The simulator's resource name; received() lists the lines it was sent so far."""

    log = ""

    def received(self, at_least=0):
        """The lines so far; with at_least, waits up to 3 s until that many were logged
        (the simulator may log a moment late)."""
        deadline = time.monotonic() + 3.0
        while True:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                lines = [entry.partition("] <- ")[2] for entry in f.read().splitlines() if "] <- " in entry]
            if len(lines) >= at_least or time.monotonic() > deadline:
                return lines
            time.sleep(0.01)


@pytest.fixture
def simulator(tmp_path):
    log = tmp_path / "sim.log"
    with open(log, "w") as stderr:
        proc = subprocess.Popen([os.environ.get("KELOX_SIM", "kelox-sim"), "--verbose"],
                                stdout=subprocess.PIPE, stderr=stderr, text=True)
    resource = Simulator(proc.stdout.readline().strip())
    resource.log = str(log)
    assert resource.startswith("TCPIP"), resource
    yield resource
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture
def closed_port():
    """A loopback port bound here and not listening: connections to it are refused,
    whatever runs on the machine's well-known ports."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
        held.bind(("127.0.0.1", 0))
        yield held.getsockname()[1]


@pytest.fixture
def kelox(simulator):
    """kelox(*args) runs the tool on the test's simulator; returns the finished process."""

    def run(*args, check=None, timeout=60, env=None, cwd=None):
        full_env = dict(os.environ, KELOX_RESOURCE=simulator)
        full_env.pop("KELOX_VISA_TRACE", None)
        full_env.update(env or {})
        result = subprocess.run([tool_path(), *args], capture_output=True, text=True, timeout=timeout, env=full_env,
                                cwd=cwd)
        if check is not None:
            assert result.returncode == check, (args, result.returncode, result.stdout, result.stderr)
        return result

    run.resource = simulator
    run.received = simulator.received
    return run


def pytest_sessionfinish(session, exitstatus):
    """A suite whose every test skipped (no browser, no tmux) ends with 77, which
    ctest counts as skipped; a skip among tests that ran changes nothing."""
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != 0:
        return
    ran = sum(len(reporter.stats.get(kind, [])) for kind in ("passed", "failed", "error"))
    if ran == 0 and reporter.stats.get("skipped"):
        session.exitstatus = 77
