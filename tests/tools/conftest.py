"""Fixtures for the kelox tests: the programs of this build and a simulator
on a free loopback port, stopped at the end of each test."""

import os
import subprocess

import pytest


def tool_path():
    return os.environ.get("KELOX", "kelox")


@pytest.fixture
def simulator():
    proc = subprocess.Popen([os.environ.get("KELOX_SIM", "kelox-sim")], stdout=subprocess.PIPE, text=True)
    resource = proc.stdout.readline().strip()
    assert resource.startswith("TCPIP"), resource
    yield resource
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture
def kelox(simulator):
    """kelox(*args) runs the tool on the test's simulator; returns the finished process."""

    def run(*args, check=None, timeout=60, env=None):
        full_env = dict(os.environ, KELOX_RESOURCE=simulator)
        full_env.pop("KELOX_VISA_TRACE", None)
        full_env.update(env or {})
        result = subprocess.run([tool_path(), *args], capture_output=True, text=True, timeout=timeout, env=full_env)
        if check is not None:
            assert result.returncode == check, (args, result.returncode, result.stdout, result.stderr)
        return result

    run.resource = simulator
    return run
