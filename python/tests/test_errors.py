"""Statuses as exceptions: each class from a real failure against the simulator
(or a responder that claims another maker), the instrument's error number,
warnings, and the library search's message."""
from __future__ import annotations

import os
import socket
import subprocess
import sys
import threading
import time
import warnings

import pytest

import kelox
from kelox import errors
from kelox.sim import Simulator


def test_parameter_error_names_the_argument_and_sends_nothing(tcp_sim):
    from conftest import assert_sent, received
    with kelox.open(tcp_sim.resource) as supply:
        supply.voltage = 1.0
        assert_sent(tcp_sim, ["USET 1.000000"])
        before = received(tcp_sim)
        with pytest.raises(kelox.ParameterError) as caught:
            supply.voltage = 60.5
        assert caught.value.position == 2
        assert caught.value.status == errors.VI_ERROR_PARAMETER1 + 1
        assert isinstance(caught.value, ValueError) and isinstance(caught.value, kelox.DriverError)
        assert "voltage 60.5 V is above the 60 V maximum" in str(caught.value) and "0xBFFC0002" in str(caught.value)
        with pytest.raises(kelox.ParameterError) as caught:
            supply.sequence.store(1, (1.0, 1.0, 0.5, "NF"))
            supply.sequence.store(4097, (1.0, 1.0, 0.5))
        assert caught.value.position == 2
        assert_sent(tcp_sim, before[-1:] + ["STORE 1,1.000000,1.000000,0.500000,NF"])


# What the instrument refuses, and its error number.
INSTRUMENT_ERRORS = [
    ("limit leaves the set point outside", lambda s: setattr(s, "voltage_limits", (5.0, 30.0)),
     203),
    ("set point outside its window", lambda s: (s.configure_voltage(10.0, 5.0, 15.0),
                                                setattr(s, "voltage", 20.0)), 202),
    ("sequencer control that does not fit", lambda s: s.sequence.hold(), 206),
    ("run range upside down", lambda s: setattr(s.sequence, "range", (5, 2)), 205),
]


@pytest.mark.parametrize("case, action, number", INSTRUMENT_ERRORS,
                         ids=[c[0] for c in INSTRUMENT_ERRORS])
def test_instrument_error_carries_the_error_number(supply, case, action, number):
    with pytest.raises(kelox.InstrumentError) as caught:
        action(supply)
    assert caught.value.status == errors.KELOX_ERROR_INSTRUMENT_ERROR
    assert caught.value.number == number
    assert f"instrument error {number}" in str(caught.value)
    assert supply.error_query() == 0  # read (and cleared) once, by the exception


def test_injected_error_and_checking_switched_off(tcp_sim):
    with kelox.open(tcp_sim.resource) as supply:
        tcp_sim.inject_error(0x10)
        with pytest.raises(kelox.InstrumentError) as caught:
            supply.voltage = 1.0
        assert caught.value.number == 401
    # check=False: the status check is off.
    with kelox.open(tcp_sim.resource, check=False) as supply:
        assert supply.state_checking is False
        supply.voltage_limits = (5.0, 30.0)  # refused by the instrument, unnoticed
        assert supply.voltage_limits == (0.0, 30.0)
        assert supply.error_query() == 203
        supply.state_checking = True
        with pytest.raises(kelox.InstrumentError):
            supply.voltage_limits = (5.0, 30.0)


VISA_FAILURES = [
    ("silent", dict(silent=True), kelox.Timeout, TimeoutError),
    ("dropped", dict(drop_after=3), kelox.ConnectionLost, ConnectionError),
    ("garbage", dict(garbage=True), kelox.ResponseError, kelox.DriverError),
]


@pytest.mark.parametrize("case, faults, cls, base", VISA_FAILURES, ids=[c[0] for c in VISA_FAILURES])
def test_faults_raise_their_class(case, faults, cls, base):
    with Simulator(**faults) as sim:
        with kelox.open(sim.resource, id_query=False, reset=False, check=False,
                        timeout=0.3) as supply:
            with pytest.raises(cls) as caught:
                for _ in range(4):
                    supply.voltage
            assert isinstance(caught.value, base) and isinstance(caught.value, kelox.Error)


def test_the_timeout_holds_from_the_open_and_the_error_says_what_did_not_answer():
    # The driver sets the session's time-out to 10 s itself; the caller's holds all the same.
    with Simulator(silent=True) as sim:
        started = time.monotonic()
        with pytest.raises(kelox.Timeout) as caught:
            kelox.open(sim.resource, timeout=0.4)
        assert time.monotonic() - started < 2.5
    assert caught.value.cause == "no answer to *IDN? within 400 ms"
    assert str(caught.value) == (f"{sim.resource}: The operation timed out. "
                                 "(no answer to *IDN? within 400 ms) (status 0xBFFF0015)")
    # A failure on an open session names its cause too.
    with Simulator() as sim:
        with kelox.open(sim.resource, reset=False, check=False, timeout=0.3) as supply:
            sim.set_silent(True)
            with pytest.raises(kelox.Timeout) as caught:
                supply.voltage
            assert caught.value.cause == "no answer to USET? within 300 ms"


def test_fault_switched_on_while_running(tcp_sim):
    with kelox.open(tcp_sim.resource, timeout=0.3) as supply:
        assert supply.timeout == 0.3
        tcp_sim.set_delay(1000)
        with pytest.raises(kelox.Timeout):
            supply.voltage
        tcp_sim.reset_faults()


@pytest.mark.parametrize("resource", ["TCPIP0::127.0.0.1::{port}::SOCKET", "no such resource"])
def test_resource_not_found(resource, closed_port):
    with pytest.raises(kelox.ResourceNotFound) as caught:
        kelox.open(resource.format(port=closed_port))
    assert isinstance(caught.value, kelox.VisaError) and isinstance(caught.value, LookupError)


@pytest.fixture
def secure_server(tmp_path, monkeypatch):
    """An independent secure HiSLIP server; its credential store (entry bench) is the one read."""
    server = os.environ.get("KELOX_SECURE_HISLIP_SERVER")
    if not server:
        pytest.skip("KELOX_SECURE_HISLIP_SERVER not set")
    proc = subprocess.Popen([server, str(tmp_path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    resource = proc.stdout.readline().strip()
    monkeypatch.setenv("KELOX_VISA_CREDENTIALS", str(tmp_path / "credentials"))
    yield resource, tmp_path / "credentials"
    proc.stdin.close()
    proc.wait(timeout=10)


def test_secure_connection_refusals_raise_their_class(secure_server):
    resource, store = secure_server
    with kelox.open(resource) as supply:
        assert supply.identity.manufacturer == "TARVELL-OSTRANIK"
    with pytest.raises(kelox.AccessDenied) as caught:  # encryption required, no credential named
        kelox.open(resource.replace("bench@", ""))
    assert isinstance(caught.value, PermissionError) and "name a credential" in str(caught.value)
    store.write_text(store.read_text().replace("wonderland", "looking-glass"))
    with pytest.raises(kelox.AccessDenied) as caught:  # a wrong secret
        kelox.open(resource)
    assert "authentication failed" in str(caught.value) and "looking-glass" not in str(caught.value)
    text = "\n".join("fingerprint = SHA256:" + "0" * 64 if line.startswith("fingerprint") else line
                     for line in store.read_text().splitlines())
    store.write_text(text + "\n")
    with pytest.raises(kelox.CertificateRefused):
        kelox.open(resource)
    with pytest.raises(kelox.SetupError):
        kelox.open(resource.replace("bench@", "nobody@"))


class OtherMaker:
    """A responder that answers the identification query with another maker."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(10)
        self.resource = f"TCPIP0::127.0.0.1::{self.listener.getsockname()[1]}::SOCKET"
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(10)
            data = b""
            while True:
                try:
                    chunk = connection.recv(256)
                except OSError:
                    return
                if not chunk:
                    return
                data += chunk
                while b"\n" in data:
                    line, data = data.split(b"\n", 1)
                    if line.strip() == b"*IDN?":
                        connection.sendall(b"*IDN SOMEONE ELSE,X 1,1,1.0\n")


def test_identification_error_for_another_maker():
    responder = OtherMaker()
    try:
        with pytest.raises(kelox.IdentificationError):
            kelox.open(responder.resource, reset=False)
    finally:
        responder.listener.close()


def test_warnings_and_successes():
    with pytest.warns(kelox.KeloxWarning, match="0x3FFC09F1") as caught:
        errors.check(0, errors.KELOX_WARNING_SMALL_BUFFER)
    assert caught[0].message.status == errors.KELOX_WARNING_SMALL_BUFFER
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert errors.check(0, 0x3FFF0005) == 0x3FFF0005  # VI_SUCCESS_TERM_CHAR
        assert errors.check(0, 0) == 0
    assert errors.class_of(errors._signed(0xBFFC0900 + 1)) is kelox.DriverError
    assert errors.class_of(errors._signed(0xBFFF0001)) is kelox.VisaError


def test_closed_session_raises_and_close_twice_is_harmless(tcp_sim):
    supply = kelox.open(tcp_sim.resource)
    supply.close()
    supply.close()
    assert supply.closed
    with pytest.raises(kelox.VisaError):
        supply.voltage


def test_library_not_found_names_what_was_tried(tmp_path):
    missing = tmp_path / "libkelox_32.so"
    code = ("import kelox\ntry:\n    kelox.open('x')\nexcept kelox.LibraryNotFound as e:\n"
            "    print(e)\n    raise SystemExit(3)\n")
    env = dict(os.environ, KELOX_LIBRARY=str(missing))
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 3, result.stderr
    assert f"{missing}: no such file" in result.stdout
    assert "KELOX_LIBRARY" in result.stdout


def test_open_refuses_bad_arguments_before_sending(tcp_sim):
    from conftest import received
    cases = [(None, {}, TypeError, "resource"), (123, {}, TypeError, "resource"),
             (tcp_sim.resource.encode(), {}, TypeError, "resource"),
             ("TCPIP0::h\u00e9::5025::SOCKET", {}, ValueError, "resource"),
             (tcp_sim.resource, {"timeout": "soon"}, ValueError, "number"),
             (tcp_sim.resource, {"timeout": -1}, ValueError, "time-out")]
    for resource, options, cls, named in cases:
        with pytest.raises(cls, match=named):
            kelox.open(resource, **options)
    assert received(tcp_sim) == []


def test_an_instrument_error_says_what_its_number_means(supply):
    with pytest.raises(kelox.InstrumentError) as caught:
        supply.sequence.hold()
    assert caught.value.meaning == "sequencer control that does not fit its state"
    assert str(caught.value).endswith(
        "instrument error 206 (sequencer control that does not fit its state)")
    # A list of failures shows them by repr(): the number and its meaning too.
    assert repr([caught.value]) == (
        "[kelox.InstrumentError(status=0xBFFC09F0, number=206, meaning='sequencer control that "
        f"does not fit its state', text={caught.value.text!r}, resource={supply.resource!r})]")


def _lines(sim: Simulator):
    return [entry.partition("] <- ")[2] for entry in sim.stderr.splitlines() if "] <- " in entry]


def _lines_after(sim: Simulator, start: int, expected):
    """The lines the simulator received after the first ``start``, once it has logged
    as many as expected (it may log a moment late)."""
    deadline = time.monotonic() + 3.0
    while len(_lines(sim)) < start + len(expected) and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.05)  # nothing more arrives
    return _lines(sim)[start:]


# The lines one get and one set put on the wire, per check setting.
CHECK_CASES = [
    (True, "get", ["USET?"]),
    ("all", "get", ["USET?", "*ESR?", "*ESR?"]),
    (False, "get", ["USET?"]),
    (True, "set", ["USET 5.000000", "*ESR?"]),
    ("all", "set", ["USET 5.000000", "*ESR?"]),
    (False, "set", ["USET 5.000000"]),
]


@pytest.mark.parametrize("transport", ["tcp", "pty"])
@pytest.mark.parametrize("check, action, lines", CHECK_CASES,
                         ids=[f"{c[0]}-{c[1]}" for c in CHECK_CASES])
def test_lines_per_get_and_set_for_each_check_setting(transport, check, action, lines):
    with Simulator(transport, time_scale=0, verbose=True) as sim:
        with kelox.open(sim.resource, reset=False, check=check, timeout=5) as supply:
            assert supply.check == check
            opened = ["*IDN?"] + (["*ESR?", "ERROR?"] if check is not False else [])
            assert _lines_after(sim, 0, opened) == opened
            if action == "get":
                assert supply.voltage == 0.0
            else:
                supply.voltage = 5
            assert _lines_after(sim, len(opened), lines) == lines


def test_default_check_raises_for_a_refused_set_and_switches_at_will(tcp_sim):
    with kelox.open(tcp_sim.resource, timeout=5) as supply:
        assert supply.check is True and supply.state_checking is True
        supply.voltage_limits = (0.0, 20.0)
        with pytest.raises(kelox.InstrumentError) as caught:
            supply.voltage = 30
        assert caught.value.number == 202 and caught.value.resource == tcp_sim.resource
        assert str(caught.value).startswith(tcp_sim.resource + ": ")
        supply.check = "all"
        assert supply.voltage == 0.0
        supply.check = False
        supply.voltage = 30  # refused, unnoticed
        assert supply.error_query() == 202
        with pytest.raises(ValueError, match="True, False or \"all\""):
            supply.check = "sets"


def test_an_error_another_client_left_is_reported_once_at_open(tcp_sim):
    host, port = tcp_sim.resource.split("::")[1:3]
    with socket.create_connection((host, int(port)), timeout=5) as other:
        other.sendall(b"FOO\n*IDN?\n")
        other.makefile().readline()
    with pytest.warns(errors.PendingErrorWarning) as caught:
        supply = kelox.open(tcp_sim.resource, timeout=5)
    with supply:
        assert [w.message.number for w in caught] == [101]
        assert str(caught[0].message) == f"{tcp_sim.resource}: pending from before: 101 (unknown header)"
        assert supply.voltage == 0.0  # not blamed on the first command
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kelox.open(tcp_sim.resource, timeout=5).close()


def test_a_closed_supply_says_so(tcp_sim):
    supply = kelox.open(tcp_sim.resource, timeout=5)
    supply.close()
    for use in (lambda: supply.voltage, lambda: setattr(supply, "voltage", 1), supply.measure):
        with pytest.raises(kelox.VisaError, match="the supply is closed") as caught:
            use()
        assert caught.value.resource == tcp_sim.resource


@pytest.mark.parametrize("name, value, position, message", [
    ("voltage", 99, 2, "voltage 99 V is above the 60 V maximum"),
    ("ovp.level", "1V", 2, "ovp.level 1 V is below the 3 V minimum"),
    ("current_limits", (0, 500), 3, "current_limits high 500 A is above the 180 A maximum"),
    ("minmax.thresholds", (0, 1, 2, -1), 5, "minmax.thresholds imax -1 A is below the 0 A minimum"),
])
def test_a_value_outside_its_range_is_refused_in_words_before_sending(tcp_sim, name, value,
                                                                     position, message):
    with kelox.open(tcp_sim.resource, timeout=5) as supply:
        supply.query("*IDN?")  # the opening's lines logged up to here
        before = len(_lines_after(tcp_sim, 0, ["*IDN?", "*RST", "*ESR?", "ERROR?", "*IDN?"]))
        with pytest.raises(kelox.ParameterError) as caught:
            supply.set(name, value)
        assert caught.value.text == message and caught.value.position == position
        assert str(caught.value).startswith(f"{tcp_sim.resource}: {message} (status 0x")
        supply.query("*IDN?")
        assert _lines_after(tcp_sim, before, ["*IDN?"]) == ["*IDN?"]
