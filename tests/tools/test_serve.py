"""kelox serve from the shell: its options' refusals (exit 2, nothing opened),
an instrument that does not open (exit 1, named), and, with the simulator,
the instruments opened and named in the log, the names printed, and the end
on a stop signal (130, 143). The gateway's behaviour: test_gateway.py."""
import os
import signal
import subprocess

from conftest import tool_path


def serve(*args, env=None):
    full_env = dict(os.environ)
    full_env.pop("KELOX_RESOURCE", None)
    full_env.update(env or {})
    return subprocess.run([tool_path(), "serve", *args], capture_output=True, text=True, timeout=60, env=full_env)


def test_refusals_exit_2_before_anything_is_opened(simulator):
    cases = [
        ((), "no instrument: give -r RESOURCE"),
        (("-r", simulator, "-r", simulator.lower()), "is given twice"),
        (("-r", simulator, "--listen", "0.0.0.0"), "--allow ADDR/PREFIX"),
        (("-r", simulator, "--listen", "0.0.0.0", "--allow", "10.0.0.0/33"), "the prefix must be 0 to 32"),
        (("-r", simulator, "--listen", "localhost"), "not a numeric IPv4 or IPv6 address"),
    ]
    for args, message in cases:
        result = serve(*args)
        assert result.returncode == 2, (args, result.stderr)
        assert message in result.stderr, (args, result.stderr)
    assert simulator.received() == [], "a refusal opened the instrument"


def test_an_instrument_that_does_not_open_is_named_with_its_status():
    # A port of ours that is bound and does not listen: the connection is refused.
    import socket
    with socket.socket() as bound:
        bound.bind(("127.0.0.1", 0))
        nobody = f"TCPIP0::127.0.0.1::{bound.getsockname()[1]}::SOCKET"
        result = serve("-r", nobody)
    assert result.returncode == 1, result.stderr
    assert f"cannot open {nobody}: VI_ERROR_RSRC_NFOUND" in result.stderr


def test_off_loopback_it_warns_serves_each_instrument_with_its_identity_and_ends_on_a_stop_signal(simulator, tmp_path):
    # The common -r is served when serve has none of its own.
    log = tmp_path / "serve.log"
    for stop, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        with open(log, "w") as stderr:
            proc = subprocess.Popen([tool_path(), "-r", simulator, "serve", "--listen", "0.0.0.0", "--allow",
                                     "10.0.0.0/8", "--socket", "--port", "0"], stdout=subprocess.PIPE, stderr=stderr,
                                    text=True)
        name = proc.stdout.readline().strip()
        assert name.startswith("TCPIP0::127.0.0.1::") and name.endswith("::SOCKET"), name
        proc.send_signal(stop)
        assert proc.wait(timeout=10) == status
        proc.stdout.close()
        text = log.read_text()
        assert ("kelox serve: warning: listening on 0.0.0.0: clients from 10.0.0.0/8 (and this machine) may use the "
                "instruments") in text
        assert "kelox serve: warning: the raw socket has no authentication" in text
        assert f"kelox serve: instrument 0: {simulator}: " in text
        assert "kelox serve: stopping" in text
    assert simulator.received(1)[0] == "*IDN?"
