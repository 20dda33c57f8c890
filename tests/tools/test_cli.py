"""kelox against the simulator: output, exit status and JSON of each command."""

import csv
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import threading
import time

import pytest

from conftest import tool_path


def as_json(result):
    return json.loads(result.stdout)


def test_identify_and_self_test(kelox):
    ident = as_json(kelox("--json", "identify", check=0))
    assert ident["model"] and ident["serial"] and ident["firmware"] and ident["driver"]
    assert ident["resource"] == kelox.resource
    version = kelox("--version", check=0).stdout.split()[-1]
    assert ident["version"] == version  # the package's version beside the driver's revision
    assert "model" in kelox("identify", check=0).stdout and f"kelox         {version}" in kelox("identify").stdout
    assert as_json(kelox("--json", "self-test", check=0)) == {"passed": True, "result": 0}


def test_set_then_get_round_trips_with_units(kelox):
    cases = [
        (["voltage", "12V"], "voltage", 12.0),
        (["current", "500mA"], "current", 0.5),
        (["power", "1.5kW"], "power", 1500.0),
        (["ovp.delay", "250ms"], "ovp.delay", 0.25),
        (["voltage_limits", "1", "30V"], "voltage_limits", [1.0, 30.0]),
        (["output", "on"], "output", True),
        (["display", "USET", "POUT"], "display", ["USET", "POUT"]),
        (["display", "uo", "io"], "display", ["UOUT", "IOUT"]),  # the instrument's spelling too
        (["power_on_mode", "RECALL"], "power_on_mode", "RECALL"),
        (["trigger_mode", "LOC", "MINMAX"], "trigger_mode", ["LOC", "MINMAX"]),
        (["signal_function", "OUT", "ULOW", "SEQ"], "signal_function", ["OUT", "ULOW", "SEQ"]),
        (["measurement_filter", "400MS"], "measurement_filter", "400MS"),
        (["minmax.thresholds", "1", "50", "0", "100"], "minmax.thresholds", [1.0, 50.0, 0.0, 100.0]),
        (["sequence.range", "2", "5"], "sequence.range", [2, 5]),
    ]
    for args, name, expected in cases:
        assert as_json(kelox("--json", "set", *args, check=0)) == {name: expected}, args
        assert as_json(kelox("--json", "get", name, check=0)) == {name: expected}, args
    assert kelox("get", "voltage", check=0).stdout == "12.000 V\n"
    assert kelox("set", "current", "2A", check=0).stdout == "current = 2.000 A\n"


def test_a_window_that_leaves_the_set_point_outside_is_refused(kelox):
    kelox("set", "voltage_limits", "0", "10", check=0)
    kelox("set", "voltage", "5", check=0)
    refused = kelox("--json", "set", "voltage_limits", "20", "40", check=1)
    assert as_json(refused)["instrument_error"] == 203
    assert refused.stderr == ("kelox: voltage_limits 20 to 40 V would leave the voltage set point 5 V outside it "
                              "(instrument error 203)\n")
    assert as_json(kelox("--json", "get", "voltage_limits", check=0)) == {"voltage_limits": [0.0, 10.0]}
    # Another refusal says the instrument refused it, with the number's meaning.
    kelox("set", "sequence.default_time", "60", check=0)  # an empty step that lasts
    kelox("sequence", "run", check=0)
    busy = kelox("set", "current", "2", check=1)
    kelox("sequence", "stop", check=0)
    assert busy.stderr == ("kelox: set current: refused by the instrument (instrument error 204: not allowed "
                           "while the sequencer runs or holds)\n")


def test_get_list_and_all(kelox):
    listing = kelox("get", "--list", check=0).stdout
    names = [line.split()[0] for line in listing.splitlines()]
    assert "ovp.level" in names and "sequence.default_time" in names and "output_mode" in names
    described = as_json(kelox("--json", "get", "--list", check=0))["settings"]
    assert [s["name"] for s in described] == names
    everything = as_json(kelox("--json", "get", check=0))
    assert set(everything) == set(names)
    assert everything["output_mode"] == "OFF" and everything["ovp.tripped"] is False


def test_usage_errors_exit_2_and_send_nothing(kelox):
    for args in (["bogus"], ["get", "nosuch"], ["set", "voltage", "12A"], ["set", "voltage", "twelve"],
                 ["set", "voltage_limits", "5"], ["set", "output", "maybe"], ["set", "output_mode", "CV"],
                 ["set", "display", "UOUT", "NOPE"], ["set", "sequence.repetition", "256"],
                 ["measure", "--interval", "1"], ["--timeout", "soon", "identify"], ["raw", ""]):
        result = kelox(*args)
        assert result.returncode == 2, (args, result.stdout, result.stderr)
    assert as_json(kelox("--json", "get", "voltage", check=0)) == {"voltage": 0.0}


def test_driver_and_instrument_errors_exit_1_with_names(kelox, closed_port):
    refused = kelox("set", "voltage", "70V", check=2)  # known out of range: nothing sent
    assert refused.stderr == "kelox: voltage 70 V is above the 60 V maximum\n"
    kelox("set", "voltage_limits", "0", "20", check=0)
    outside = kelox("--json", "set", "voltage", "30", check=1)
    error = as_json(outside)
    assert error["status_name"] == "KELOX_ERROR_INSTRUMENT_ERROR" and error["instrument_error"] == 202
    # In the bench's words, with the window the instrument holds.
    assert outside.stderr == ("kelox: voltage 30 V is outside the voltage window 0 to 20 V "
                              "(voltage_limits; instrument error 202)\n")
    assert as_json(kelox("--json", "errors", check=0)) == {"instrument_error": 0, "meaning": "no error"}  # read and cleared by the failure
    missing = kelox("-r", f"TCPIP0::127.0.0.1::{closed_port}::SOCKET", "--timeout", "500ms", "measure", check=1)
    assert "cannot open" in missing.stderr


@pytest.fixture
def mangled_identity():
    """A scripted instrument on loopback whose *IDN? reply is not UTF-8 (the
    manufacturer the driver checks stays right) and whose model holds a terminal's
    escape sequence; *ESR? and ERROR? as the
    simulator answers them at rest. Its resource name."""
    listener = socket.create_server(("127.0.0.1", 0))
    replies = {b"*IDN?": b"*IDN TARVELL-OSTRANIK,PSU \xff\xfe\x1b[2J,SN\xc3(,1.0\xe9\n",
               b"*ESR?": b"0\n", b"ERROR?": b"ERROR 0\n"}

    def serve(conn):
        with conn:
            pending = b""
            while data := conn.recv(4096):
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    conn.sendall(replies.get(line.strip(), b""))

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return  # closed at the end of the test
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    yield "TCPIP0::127.0.0.1::%d::SOCKET" % listener.getsockname()[1]
    listener.close()


def test_json_output_replaces_bytes_that_are_not_utf8(mangled_identity, closed_port):
    """What an instrument or a user gave goes into --json output with each
    byte that is not UTF-8 as U+FFFD: a result, and an error report."""
    def run(*args):
        return subprocess.run([tool_path(), "--json", *args], capture_output=True, timeout=30)

    ident = run("-r", mangled_identity, "identify")
    assert ident.returncode == 0, ident.stderr
    assert {k: v for k, v in json.loads(ident.stdout).items() if k in ("model", "serial", "firmware")} == {
        "model": "PSU \ufffd\ufffd\x1b[2J", "serial": "SN\ufffd(", "firmware": "1.0\ufffd"}
    raw = run("-r", mangled_identity, "raw", "*IDN?")
    assert raw.returncode == 0, raw.stderr
    assert json.loads(raw.stdout)["reply"] == "*IDN TARVELL-OSTRANIK,PSU \ufffd\ufffd\x1b[2J,SN\ufffd(,1.0\ufffd"
    # A resource name in another encoding: its error names it, and the tool ends as it should.
    named = b"TCPIP0::127.0.0.1::%d\xe9::SOCKET" % closed_port
    refused = run("-r", named, "identify")
    assert refused.returncode == 1, refused
    error = json.loads(refused.stdout)
    assert "127.0.0.1::%d\ufffd::SOCKET" % closed_port in error["error"], error


def test_identify_shows_what_the_instrument_sent_safe_for_a_terminal(mangled_identity):
    """An escape sequence or bytes that are not UTF-8 in *IDN? reach the terminal escaped."""
    shown = subprocess.run([tool_path(), "-r", mangled_identity, "identify"], capture_output=True, timeout=30)
    assert shown.returncode == 0, shown.stderr
    lines = shown.stdout.decode("ascii").splitlines()
    assert lines[1:4] == ["model         PSU \\xFF\\xFE\\x1B[2J", "serial        SN\\xC3(", "firmware      1.0\\xE9"]


def test_no_resource_is_a_usage_error(kelox):
    env = dict(os.environ)
    env.pop("KELOX_RESOURCE", None)
    result = subprocess.run([tool_path(), "measure"], capture_output=True, text=True, env=env, timeout=30)
    assert result.returncode == 2 and "KELOX_RESOURCE" in result.stderr


def test_a_unit_apart_from_its_number_is_shown_how_to_write(kelox):
    for args, hint in ((["voltage", "12", "V"], "kelox set voltage 12V"),
                       (["current_limits", "0", "A", "2", "A"], "kelox set current_limits 0A 2A"),
                       (["ovp.delay", "250", "ms"], "kelox set ovp.delay 250ms")):
        refused = kelox("set", *args, check=2)
        assert refused.stderr.endswith(f"(the unit goes against the number: {hint})\n"), refused.stderr
    assert kelox("set", "voltage", "12", "13", check=2).stderr == "kelox: voltage takes <value 0..60 V>\n"


def test_raw_follows_check(kelox):
    # With --check off a refused line goes by unreported, as a set does, and exits 0.
    assert as_json(kelox("--check", "off", "--json", "raw", "USET 99", check=0)) == {"sent": "USET 99"}
    assert kelox("--check", "off", "raw", "USET?", check=0).stdout == "USET 0.000\n"
    assert as_json(kelox("--json", "errors", check=0))["instrument_error"] == 201  # the instrument kept it
    assert as_json(kelox("--json", "raw", "USET 99", check=1))["instrument_error"] == 201


def test_raw_lines_and_errors(kelox):
    kelox("raw", "USET 5", check=0)
    assert kelox("raw", "USET?", check=0).stdout == "USET 5.000\n"
    assert as_json(kelox("--json", "raw", "USET?", check=0)) == {"reply": "USET 5.000", "sent": "USET?"}
    bad = as_json(kelox("--json", "raw", "NOSUCH 1", check=1))
    assert bad["instrument_error"] == 101
    assert as_json(kelox("--json", "errors", check=0)) == {"instrument_error": 0, "meaning": "no error"}


def test_errors_reports_the_instrument_number(kelox):
    assert kelox("errors", check=0).stdout == "0 (no error)\n"
    kelox("raw", "SIM:ERROR 16", check=0)  # the next instrument line gets error 401
    assert as_json(kelox("--json", "errors", check=0)) == {"instrument_error": 401, "meaning": "not one the instrument defines"}
    assert as_json(kelox("--json", "errors", check=0)) == {"instrument_error": 0, "meaning": "no error"}


def test_measure_once_and_reset(kelox):
    kelox("set", "voltage", "5", check=0)
    kelox("set", "current", "1", check=0)
    kelox("set", "output", "on", check=0)
    reading = as_json(kelox("--json", "measure", check=0))
    assert reading == {"voltage": 5.0, "current": 0.5, "power": 2.5, "mode": "CV"}
    assert "CV" in kelox("measure", check=0).stdout
    assert as_json(kelox("--json", "reset", check=0)) == {"reset": True}
    assert as_json(kelox("--json", "get", "output", "voltage", check=0)) == {"output": False, "voltage": 0.0}


def test_reset_option_resets_at_open(kelox):
    kelox("set", "voltage", "5", check=0)
    assert as_json(kelox("--json", "get", "voltage", check=0)) == {"voltage": 5.0}
    assert as_json(kelox("--reset", "--json", "get", "voltage", check=0)) == {"voltage": 0.0}


def test_verbose_traces_on_stderr_only(kelox):
    result = kelox("-v", "--json", "get", "voltage", check=0)
    assert as_json(result) == {"voltage": 0.0}
    assert "USET?" in result.stderr


def test_measure_watch_until_interrupted(kelox):
    env = dict(os.environ, KELOX_RESOURCE=kelox.resource)
    proc = subprocess.Popen([tool_path(), "--json", "measure", "--watch", "0.05"], stdout=subprocess.PIPE,
                            text=True, env=env)
    lines = [proc.stdout.readline() for _ in range(3)]
    proc.send_signal(signal.SIGINT)
    assert proc.wait(timeout=10) == 130  # the shell's status for Ctrl-C
    assert all(json.loads(line)["mode"] == "OFF" for line in lines)


def read_log(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def test_log_for_a_duration(kelox, tmp_path):
    path = tmp_path / "log.csv"
    result = as_json(kelox("--json", "measure", "--log", str(path), "--interval", "100ms", "--duration", "0.5",
                           check=0))
    rows = read_log(path)
    assert result == {"file": str(path), "samples": len(rows), "stopped": False}
    assert len(rows) == 6
    assert list(rows[0]) == ["timestamp", "elapsed_s", "voltage_V", "current_A", "power_W", "mode"]
    assert rows[0]["timestamp"].endswith("Z") and float(rows[-1]["elapsed_s"]) >= 0.5
    assert all(r["mode"] == "OFF" and float(r["voltage_V"]) == 0 for r in rows)
    # An existing log stays unless --overwrite says otherwise.
    again = kelox("measure", "--log", str(path), "--duration", "0", check=2)
    assert "exists" in again.stderr and len(read_log(path)) == 6
    kelox("measure", "--log", str(path), "--overwrite", "--interval", "1", "--duration", "0.1", check=0)
    assert len(read_log(path)) == 1


def test_interrupted_log_is_complete(kelox, tmp_path):
    path = tmp_path / "log.csv"
    env = dict(os.environ, KELOX_RESOURCE=kelox.resource)
    proc = subprocess.Popen([tool_path(), "measure", "--log", str(path), "--interval", "0.05"],
                            stderr=subprocess.PIPE, text=True, env=env)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and (not path.exists() or len(path.read_text().splitlines()) < 4):
        time.sleep(0.05)
    proc.send_signal(signal.SIGINT)
    assert proc.wait(timeout=10) == 130
    assert "(stopped)" in proc.stderr.read()
    text = path.read_text()
    assert text.endswith("\n")
    rows = read_log(path)
    assert len(rows) >= 3 and all(len(r) == 6 and r["mode"] == "OFF" for r in rows)


SEQUENCE = "step,voltage,current,time,function\n1,1V,1A,0.1,NF\n2,2,1,100ms,NF\n3,3V,500mA,0.1s,RU\n"


def test_sequence_load_run_wait_status(kelox, tmp_path):
    path = tmp_path / "seq.csv"
    path.write_text(SEQUENCE)
    assert as_json(kelox("--json", "sequence", "load", str(path), check=0)) == {"steps": 3, "range": [1, 3]}
    status = as_json(kelox("--json", "sequence", "status", check=0))
    assert status["state"] == "RDY" and status["range"] == [1, 3] and status["finished"] is False
    assert kelox("sequence", "status", check=0).stdout == "ready, not running  range 1..3  1 pass\n"
    assert as_json(kelox("--json", "sequence", "run", "--wait", check=0)) == {"finished": True, "stopped": False}
    # After the run: that it finished (the instrument's event register says so once), then ready.
    assert kelox("sequence", "status", check=0).stdout == "finished (ready)  range 1..3  1 pass\n"
    assert kelox("sequence", "status", check=0).stdout == "ready, not running  range 1..3  1 pass\n"
    assert as_json(kelox("--json", "get", "voltage", check=0)) == {"voltage": 3.0}  # the last step's value
    kelox("set", "sequence.repetition", "255", check=0)
    assert as_json(kelox("--json", "sequence", "run", check=0)) == {"started": True}
    assert as_json(kelox("--json", "sequence", "status", check=0))["state"] == "RUN"
    kelox("sequence", "stop", check=0)
    assert as_json(kelox("--json", "sequence", "status", check=0))["state"] == "RDY"


def test_sequence_load_reads_files_and_pipes_only_and_bounded(kelox, tmp_path):
    big = tmp_path / "big.csv"
    with open(big, "wb") as f:
        f.truncate(8 << 30)  # sparse: 8 GiB that take no room
    for path, message in (("/dev/zero", "neither a regular file nor a pipe"), (str(tmp_path), "neither"),
                          (str(big), "larger than 1024 KiB")):
        result = kelox("sequence", "load", path, check=2, timeout=20)
        assert message in result.stderr, (path, result.stderr)
    assert as_json(kelox("--json", "get", "sequence.range", check=0)) == {"sequence.range": [1, 1]}
    assert "at most 1 MiB" in kelox("sequence", "load", "--help", check=0).stdout
    # A pipe is read to its end, as a shell's <(...) gives it.
    piped = subprocess.run([tool_path(), "-r", kelox.resource, "--json", "sequence", "load", "/dev/stdin"],
                           input=SEQUENCE, capture_output=True, text=True, timeout=30)
    assert piped.returncode == 0, piped.stderr
    assert json.loads(piped.stdout) == {"steps": 3, "range": [1, 3]}


def test_log_to_a_fifo_waits_for_a_reader_within_the_duration(kelox, tmp_path):
    fifo = tmp_path / "log.fifo"
    os.mkfifo(fifo)
    started = time.monotonic()
    alone = kelox("measure", "--log", str(fifo), "--overwrite", "--duration", "1", check=2, timeout=20)
    assert "for reading within --duration" in alone.stderr and time.monotonic() - started < 10
    # A reader that comes while the tool waits gets the whole log.
    env = dict(os.environ, KELOX_RESOURCE=kelox.resource)
    proc = subprocess.Popen([tool_path(), "--json", "measure", "--log", str(fifo), "--overwrite", "--interval", "0.25",
                             "--duration", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    assert "waiting for a program to read" in proc.stderr.readline()
    with open(fifo) as reader:
        rows = list(csv.DictReader(reader))
    assert proc.wait(timeout=20) == 0
    assert json.loads(proc.stdout.read()) == {"file": str(fifo), "samples": 5, "stopped": False}
    assert len(rows) == 5


@pytest.mark.parametrize("text, messages", [
    ("step,voltage,function\n1,1,NF\n", ["row 1: the header has no column current",
                                           "row 1: the header has no column time"]),
    ("step,voltage,current,time,function\n", ["no steps after the header"]),
    ("step,voltage,current,time,function\n1,70,1,1,NF\n0,1,1,1,NF\n",
     ["row 2, column voltage: \"70\": expected 0 to 60 V", "row 3, column step: \"0\": expected 1 to 4096"]),
    ("step,voltage,current,time,function\n# comment\n\n2,1,1A,0,XX\n2,1V,1mV,1,NF\n",
     ["row 4, column time: \"0\": expected 0.001 to 65.535 s", "row 4, column function: \"XX\": not a step function",
      "row 5, column current: \"1mV\": expected a value in A", "row 5, column step: step 2 appears twice"]),
    ("function,time,current,voltage,step\nNF,1,1,,1.5\n",
     ["row 2, column step: \"1.5\": expected a whole number", "row 2, column voltage: empty"]),

    # A gap would run what an earlier file stored in the missing step.
    ("step,voltage,current,time,function\n1,1,1,1,NF\n3,15,1,1,NF\n",
     ["step 2 missing: the file sets the run range 1 to 3"]),
    ("step,voltage,current,time,function\n6,1,1,1,NF\n3,1,1,1,NF\n1,1,1,1,NF\n",
     ["steps 2, 4-5 missing: the file sets the run range 1 to 6"]),
])
def test_sequence_load_errors_name_row_and_column(kelox, tmp_path, text, messages):
    path = tmp_path / "bad.csv"
    path.write_text(text)
    result = kelox("sequence", "load", str(path), check=2)
    for message in messages:
        assert message in result.stderr, (message, result.stderr)
    assert as_json(kelox("--json", "get", "sequence.range", check=0)) == {"sequence.range": [1, 1]}


def test_private_simulator_and_help():
    result = subprocess.run([tool_path(), "--sim", "--json", "measure"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout)["mode"] == "OFF"
    for command in (["set"], ["measure"], ["sequence", "load"], ["panel"], ["raw"]):
        shown = subprocess.run([tool_path(), *command, "--help"], capture_output=True, text=True, timeout=30)
        assert shown.returncode == 0 and "Example" in shown.stdout, command


def test_panel_options_that_do_not_go_together(kelox, tmp_path):
    for options, message in ((["--cert", "c.pem"], "--cert and --key go together"),
                             (["--cert", "c.pem", "--key", "k.pem", "--insecure-http"], "do not go with"),
                             (["--cert", str(tmp_path / "none.pem"), "--key", str(tmp_path / "none.pem")],
                              "cannot use the certificate")):
        result = kelox("panel", *options, check=2, timeout=30)
        assert message in result.stderr and result.stdout == "", (options, result.stderr)


@pytest.mark.parametrize("options", [["sim", "--help"], ["--json", "sim", "-h"], ["sim", "--pty", "--help"]])
def test_sim_help_lists_the_simulators_options(options):
    shown = subprocess.run([tool_path(), *options], capture_output=True, text=True, timeout=30)
    assert shown.returncode == 0, shown.stderr
    ours, _, theirs = shown.stdout.partition("Usage: kelox-sim")
    assert "Options after sim go to kelox-sim" in ours and "Example" in ours, shown.stdout
    for option in ("--port N", "--vxi11", "--count N"):
        assert option in theirs, (option, shown.stdout)


@pytest.mark.parametrize("json_mode", [False, True])
def test_sim_command_runs_the_simulator_in_the_foreground(json_mode):
    proc = subprocess.Popen([tool_path(), *(["--json"] if json_mode else []), "sim"], stdout=subprocess.PIPE,
                            text=True)
    line = proc.stdout.readline().strip()
    resource = json.loads(line)["resource"] if json_mode else line
    assert resource.startswith("TCPIP0::127.0.0.1::")
    result = subprocess.run([tool_path(), "-r", resource, "--json", "get", "voltage"], capture_output=True,
                            text=True, timeout=30)
    assert json.loads(result.stdout) == {"voltage": 0.0}
    proc.send_signal(signal.SIGINT)
    assert proc.wait(timeout=10) == 0
    gone = subprocess.run([tool_path(), "-r", resource, "--timeout", "500", "get", "voltage"], capture_output=True,
                          text=True, timeout=30)
    assert gone.returncode == 1  # the simulator stopped with it


def children_of(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(p) for p in f.read().split()]


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


@pytest.mark.parametrize("command", [["--sim", "panel"], ["--sim", "measure", "--watch"], ["--json", "sim"]])
def test_private_simulator_ends_with_a_killed_tool(command):
    proc = subprocess.Popen([tool_path(), *command], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        proc.stdout.readline()  # the URL, a reading or the resource: the simulator runs
        simulators = children_of(proc.pid)
        assert len(simulators) == 1
    finally:
        proc.kill()
        proc.wait(timeout=10)
    deadline = time.monotonic() + 10
    while not gone(simulators[0]) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert gone(simulators[0]), command


def test_settings_document_matches_the_tool():
    docs = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "settings.md")
    with open(docs) as f:
        text = f.read()
    table = text.split("<!-- generated by: kelox get --list --markdown -->\n")[1].split("<!-- end")[0]
    shown = subprocess.run([tool_path(), "get", "--list", "--markdown"], capture_output=True, text=True, timeout=30)
    assert table == shown.stdout, "docs/settings.md is stale: paste in `kelox get --list --markdown`"


# The window cases the Python package's tests run too: one behaviour for both.
WINDOW_CASES = json.loads(open(os.path.join(os.path.dirname(__file__), "..", "support",
                                            "window_cases.json")).read())["cases"]


@pytest.fixture(params=["tcp", "pty"])
def logged_sim(request, tmp_path):
    """kelox-sim over TCP or a pseudo-terminal, logging every line it receives."""
    log = open(tmp_path / "sim.log", "w+")
    mode = ["--pty"] if request.param == "pty" else []
    proc = subprocess.Popen([os.environ.get("KELOX_SIM", "kelox-sim"), "--verbose", *mode],
                            stdout=subprocess.PIPE, stderr=log, text=True)
    resource = proc.stdout.readline().strip()
    assert resource.startswith("TCPIP" if request.param == "tcp" else "ASRL"), resource

    def received():
        with open(log.name) as f:
            return [entry.partition("] <- ")[2] for entry in f.read().splitlines() if "] <- " in entry]

    yield resource, received
    proc.terminate()
    proc.wait(timeout=10)
    log.close()


@pytest.mark.parametrize("case", WINDOW_CASES, ids=[c["name"] for c in WINDOW_CASES])
def test_a_window_moves_edge_by_edge_and_puts_the_first_back(logged_sim, case):
    resource, received = logged_sim
    env = dict(os.environ, KELOX_RESOURCE=resource)
    env.pop("KELOX_VISA_TRACE", None)

    def kelox(*args, check):
        result = subprocess.run([tool_path(), "--json", *args], capture_output=True, text=True,
                                timeout=60, env=env)
        assert result.returncode == check, (args, result.stdout, result.stderr)
        return json.loads(result.stdout)

    kelox("set", "voltage", str(case["set_point"]), check=0)
    kelox("set", "voltage_limits", *map(str, case["before"]), check=0)
    deadline = time.monotonic() + 3.0  # the set-up's last line logged
    while not received()[-2:-1] == [f"UL_H {case['before'][1]:.6f}"] and time.monotonic() < deadline:
        time.sleep(0.01)
    start = len(received())
    kind, _, number = (case["error"] or "").partition(" ")
    expected_sent = case["sent"]
    if kind == "parameter":  # a usage error of the tool
        kind = "usage"
    moved = kelox("set", "voltage_limits", *map(str, case["window"]),
                  check={"": 0, "usage": 2}.get(kind, 1))
    if kind == "parameter":
        assert moved["status_name"] == f"VI_ERROR_PARAMETER{number}"
    if kind == "instrument":
        assert moved["instrument_error"] == int(number)
    assert kelox("get", "voltage_limits", check=0) == {"voltage_limits": [float(v) for v in case["after"]]}
    # Queries and status checks left out; the simulator may log a moment late.
    deadline = time.monotonic() + 3.0
    sent = None
    while sent != expected_sent and time.monotonic() < deadline:
        sent = [line for line in received()[start:] if not line.endswith("?")]
        time.sleep(0.01)
    assert sent == expected_sent


def test_the_list_is_the_description_python_reads(kelox):
    """kelox get --list and the Python package's description module say the same of
    every setting: name, group, help, read only, the window a set point must stay
    in, and each field's kind, unit, choices and range."""
    module = {}
    source = os.path.join(os.path.dirname(__file__), "..", "..", "python", "kelox", "_description.py")
    exec(open(source).read(), module)
    kinds = {"real": "real", "switch": "bool", "keyword": "keyword", "integer": "integer"}
    expected = []
    for name, group, help_text, read_only, fields in module["SETTINGS"]:
        described = []
        for field, kind, unit, choices, limits in fields:
            entry = {"name": field, "kind": kinds[kind], "unit": unit}
            if kind == "keyword":
                entry["choices"] = [choice for choice, _, _ in choices]
            if limits is not None:
                entry["range"] = list(limits)
            described.append(entry)
        expected.append({"name": name, "group": group, "help": help_text, "readonly": read_only,
                         "fields": described})
        if name in module["WINDOWS"]:
            expected[-1]["window"] = module["WINDOWS"][name]
    assert as_json(kelox("--json", "get", "--list", check=0))["settings"] == expected


# Lines on the wire after the session's opening (*IDN?, then unless the check
# is off what is pending: *ESR? and ERROR?), per command and --check mode.
CHECK_CASES = [
    ("sets", ["get", "voltage"], ["USET?"]),
    ("all", ["get", "voltage"], ["USET?", "*ESR?", "*ESR?"]),
    ("off", ["get", "voltage"], ["USET?"]),
    ("sets", ["set", "voltage", "5"], ["USET 5.000000", "*ESR?", "USET?"]),
    ("all", ["set", "voltage", "5"], ["USET 5.000000", "*ESR?", "USET?", "*ESR?", "*ESR?"]),
    ("off", ["set", "voltage", "5"], ["USET 5.000000", "USET?"]),
]


@pytest.mark.parametrize("mode, args, lines", CHECK_CASES, ids=[f"{c[0]}-{c[1][0]}" for c in CHECK_CASES])
def test_lines_on_the_wire_per_check_mode(kelox, mode, args, lines):
    before = len(kelox.received())
    kelox("--check", mode, *args, check=0)
    opening = ["*IDN?"] + (["*ESR?", "ERROR?"] if mode != "off" else [])
    assert kelox.received(before + len(opening + lines))[before:] == opening + lines


def test_a_refused_set_is_still_caught_and_a_bad_mode_is_a_usage_error(kelox):
    kelox("set", "voltage_limits", "0", "20", check=0)
    outside = as_json(kelox("--json", "set", "voltage", "30", check=1))
    assert outside["instrument_error"] == 202
    assert "expected sets, all or off" in kelox("--check", "some", "get", "voltage", check=2).stderr


def test_measure_watch_reads_each_cycle_with_one_event_status_read(kelox):
    proc = subprocess.Popen([tool_path(), "-r", kelox.resource, "--json", "measure", "--watch", "0.02"],
                            stdout=subprocess.PIPE, text=True)
    for _ in range(3):
        proc.stdout.readline()
    proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=10)
    cycle = ["UOUT?", "IOUT?", "POUT?", "MODE?", "*ESR?"]
    lines = kelox.received(3 + 2 * len(cycle))
    assert lines[:3] == ["*IDN?", "*ESR?", "ERROR?"]
    assert lines[3:3 + 2 * len(cycle)] == cycle * 2


def other_client(resource, *lines):
    """Sends lines over a connection of its own, as another program would, and
    waits until the instrument has handled them."""
    import socket
    host, port = resource.split("::")[1:3]
    with socket.create_connection((host, int(port)), timeout=5) as other:
        other.sendall("".join(line + "\n" for line in lines).encode() + b"*IDN?\n")
        other.makefile().readline()


def test_measure_watch_reports_an_error_bit_from_the_cycle(kelox):
    proc = subprocess.Popen([tool_path(), "-r", kelox.resource, "measure", "--watch", "0.02"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    proc.stdout.readline()
    other_client(kelox.resource, "SIM:ERROR 16")  # the instrument's next line gets error 401
    _, err = proc.communicate(timeout=10)
    assert proc.returncode == 1
    assert "the instrument reports error 401" in err


def test_an_error_another_client_left_is_reported_once_at_open(kelox):
    other_client(kelox.resource, "FOO")
    first = kelox("get", "voltage", check=0)
    assert first.stdout == "0.000 V\n"
    assert "warning: pending from before: 101: unknown header" in first.stderr
    second = kelox("get", "voltage", check=0)
    assert second.stderr == ""
    # A refused query waits for its reply, then says why none came.
    refused = kelox("--timeout", "300ms", "raw", "FOO?", check=1)
    assert "no reply: the instrument refused the line (101: unknown header)" in refused.stderr


def test_the_panel_reads_each_cycle_with_one_event_status_read(kelox):
    proc = subprocess.Popen([tool_path(), "-r", kelox.resource, "panel"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        assert proc.stdout.readline().startswith("http://127.0.0.1:")
        cycle = ["UOUT?", "IOUT?", "POUT?", "MODE?", "OUTPUT?", "CRA?", "MINMAX?", "UMIN?", "UMAX?",
                 "IMIN?", "IMAX?", "SEQUENCE?", "START_STOP?", "REPETITION?", "*ESR?"]
        deadline = time.monotonic() + 10
        while len(kelox.received()) < 3 + 2 * len(cycle) and time.monotonic() < deadline:
            time.sleep(0.05)
        lines = kelox.received()
        assert lines[:3] == ["*IDN?", "*ESR?", "ERROR?"]
        assert lines[3:3 + 2 * len(cycle)] == cycle * 2
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def test_a_log_on_standard_output(kelox, tmp_path):
    tmp_path = tmp_path / "cwd"
    tmp_path.mkdir()
    result = kelox("--json", "measure", "--log", "-", "--interval", "50ms", "--duration", "0.1", cwd=tmp_path, check=0)
    rows = list(csv.DictReader(result.stdout.splitlines()))
    assert len(rows) == 3 and rows[0]["mode"] == "OFF"
    assert json.loads(result.stderr.splitlines()[-1]) == {"file": "-", "samples": 3, "stopped": False}
    assert list(tmp_path.iterdir()) == []  # no file named "-"


def test_ctrl_c_during_a_sequence_run_stops_it_and_exits_130(kelox, tmp_path):
    path = tmp_path / "seq.csv"
    path.write_text("step,voltage,current,time,function\n1,1,1,60,NF\n")
    kelox("sequence", "load", str(path), check=0)
    proc = subprocess.Popen([tool_path(), "-r", kelox.resource, "--json", "sequence", "run", "--wait"],
                            stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 10
    while "RUN" not in kelox("--json", "sequence", "status", check=0).stdout and time.monotonic() < deadline:
        time.sleep(0.05)
    proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate(timeout=10)
    assert proc.returncode == 130
    assert json.loads(out) == {"finished": False, "stopped": True}
    assert as_json(kelox("--json", "sequence", "status", check=0))["state"] == "RDY"


@pytest.mark.parametrize("args, message", [
    (["bogus"], "unknown command 'bogus' (see kelox --help)"),
    (["--timeout", "1s", "bogus", "x"], "unknown command 'bogus' (see kelox --help)"),
    (["set", "voltage", "99"], "voltage 99 V is above the 60 V maximum"),
    (["set", "current_limits", "-1", "2"], "current_limits low -1 A is below the 0 A minimum"),
])
def test_usage_errors_name_themselves_also_as_json(kelox, args, message):
    kelox("get", "voltage", check=0)
    before = len(kelox.received(4))  # that command's lines logged
    assert kelox(*args, check=2).stderr == f"kelox: {message}\n"
    assert as_json(kelox("--json", *args, check=2)) == {"error": message}
    kelox("get", "voltage", check=0)
    assert kelox.received(before + 4)[before:] == ["*IDN?", "*ESR?", "ERROR?", "USET?"]  # nothing else sent


def test_parse_errors_come_as_json_with_json(kelox):
    assert as_json(kelox("--json", "set", "voltage", check=2)) == {"error": "value is required"}


def test_settle_waits_before_reading_and_a_stop_ends_it(kelox):
    start = time.monotonic()
    assert as_json(kelox("--json", "set", "voltage", "5", "--settle", "300ms", check=0)) == {"voltage": 5.0}
    assert time.monotonic() - start >= 0.3  # the wait happened (no upper bound: the machine is shared)
    assert kelox("measure", "--settle", "soon", check=2).stderr == 'kelox: --settle: "soon": not a number\n'
    before = len(kelox.received(6))
    proc = subprocess.Popen([tool_path(), "-r", kelox.resource, "measure", "--settle", "60"],
                            stdout=subprocess.PIPE, text=True)
    kelox.received(before + 3)  # the session is open: the settling has begun
    time.sleep(0.2)
    proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate(timeout=10)
    assert proc.returncode == 130 and out == ""


# Files as spreadsheets save them: each loads the same two steps.
SPREADSHEET_FILES = {
    "quotes and CRLF": b'"step","voltage","current","time","function"\r\n"1","1,5V","1A","0.5","NF"\r\n2,2V,1A,1,"RU"\r\n',
    "BOM and semicolons": "\ufeffstep;voltage;current;time;function\n1;1.5V;1A;0.5;NF\n2;2V;1A;1;RU\n".encode(),
    "no function column": b"step,voltage,current,time\n1,1.5,1,0.5\n2,2,1,1\n",
    "trailing empty cells": b"step,voltage,current,time,function,,\n1,1.5,1,0.5,NF,,\n2,2,1,1,RU,,\n",
}


@pytest.mark.parametrize("name", SPREADSHEET_FILES)
def test_sequence_files_as_spreadsheets_save_them(kelox, tmp_path, name):
    path = tmp_path / "seq.csv"
    path.write_bytes(SPREADSHEET_FILES[name])
    result = kelox("--json", "sequence", "load", str(path))
    if name == "quotes and CRLF":  # "1,5V" is one cell: a comma is no decimal sign here
        assert result.returncode == 2 and 'row 2, column voltage: "1,5V"' in result.stderr
        return
    assert as_json(result) == {"steps": 2, "range": [1, 2]}, result.stderr
    # A read after the load marks its end: once the simulator has logged the read, it has
    # logged every line of the load (it logs a moment late, in order).
    kelox("--check", "off", "get", "voltage", check=0)
    deadline = time.monotonic() + 3.0
    while "USET?" not in kelox.received() and time.monotonic() < deadline:
        time.sleep(0.01)
    lines = kelox.received()
    function = "RU" if name != "no function column" else "NF"
    sent = [line for line in lines[:lines.index("USET?")] if line.startswith("STORE")]
    assert len(sent) == 2 and sent[1].endswith(function), sent


def test_a_command_groups_help_shows_its_own_examples():
    shown = subprocess.run([tool_path(), "sequence", "--help"], capture_output=True, text=True, timeout=30)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.endswith("Examples:\n  kelox sequence load ramp.csv\n  kelox sequence run --wait\n"
                                 "  kelox sequence status\n\nSee kelox sequence <command> --help.\n")


def test_raw_interactive_from_a_pipe(kelox, tmp_path):
    lines = "USET 5\nUSET?\n\nNOSUCH 1\nhelp  isE \nISET?\nHelp\n"
    env = dict(os.environ, HOME=str(tmp_path / "home"), XDG_STATE_HOME=str(tmp_path / "state"))
    result = subprocess.run([tool_path(), "-r", kelox.resource, "raw", "-i"], input=lines, capture_output=True,
                            text=True, timeout=30, env=env)
    assert result.returncode == 0, result.stderr
    assert not (tmp_path / "state").exists() and not (tmp_path / "home").exists()  # no history from a pipe
    # One reply per query, no prompt on a pipe; "help" is the tool's, never sent.
    replies, listing = result.stdout.split("The instrument's commands")
    assert replies == "USET 5.000\n  ISET <value>, ISET?  current set point, A\nISET 0.000\n"
    assert "\n  OUTPUT ON|OFF, OUTPUT?" in listing and "\n  *RST  " in listing and "\n  ERC?  " in listing
    assert not [line for line in kelox.received() if "help" in line.lower()]
    assert result.stderr == 'kelox: "NOSUCH 1" refused: instrument error 101: unknown header\n'
    result = subprocess.run([tool_path(), "--json", "-r", kelox.resource, "raw", "-i"], input="USET?\r\nNOSUCH\n",
                            capture_output=True, text=True, timeout=30)
    replies = [json.loads(line) for line in result.stdout.splitlines()]
    assert replies == [{"sent": "USET?", "reply": "USET 5.000"},
                       {"sent": "NOSUCH", "error": '"NOSUCH" refused: instrument error 101: unknown header',
                        "instrument_error": 101}]
    assert kelox("raw", "-i", "USET?").returncode == 2  # a line or a session, not both


def test_list_finds_declared_gpib_instruments(tmp_path):
    # Discovery off: nothing leaves the machine; the declared board is on loopback.
    sim = subprocess.Popen([os.environ.get("KELOX_SIM", "kelox-sim"), "--prologix", "--count", "2"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        declaration = sim.stdout.readline().strip()
        name, _, value = declaration.partition("=")
        assert name == "KELOX_VISA_GPIB_BOARDS", declaration
        env = dict(os.environ, KELOX_VISA_DISCOVERY="off", KELOX_VISA_GPIB_BOARDS=value,
                   XDG_CONFIG_HOME=str(tmp_path))
        listed = subprocess.run([tool_path(), "--json", "list"], capture_output=True, text=True, timeout=30, env=env)
        assert listed.returncode == 0, listed.stderr
        resources = json.loads(listed.stdout)["resources"]
        assert [r for r in resources if r.startswith("GPIB")] == ["GPIB0::1::INSTR", "GPIB0::2::INSTR"]
        assert all(r.startswith(("ASRL", "GPIB")) for r in resources), resources
        text = subprocess.run([tool_path(), "list"], capture_output=True, text=True, timeout=30, env=env)
        assert text.stdout.splitlines() == resources
    finally:
        sim.terminate()
        sim.wait(timeout=10)


def test_log_reconnects_through_a_restarted_simulator(tmp_path):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    resource = f"TCPIP0::127.0.0.1::{port}::SOCKET"

    def start_sim():
        sim = subprocess.Popen([os.environ.get("KELOX_SIM", "kelox-sim"), "--port", str(port)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert sim.stdout.readline().strip() == resource
        return sim

    def rows_of(path):
        with open(path, newline="") as f:
            return list(csv.reader(f))

    def wait_for(condition):
        deadline = time.monotonic() + 20
        while not condition():
            assert time.monotonic() < deadline
            time.sleep(0.05)

    path = tmp_path / "run.csv"
    sim = start_sim()
    log = subprocess.Popen([tool_path(), "--json", "-r", resource, "measure", "--log", str(path), "--interval", "0.1",
                            "--duration", "3", "--reconnect", "10"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for(lambda: path.exists() and len(rows_of(path)) >= 3)
        sim.terminate()
        sim.wait(timeout=10)
        wait_for(lambda: rows_of(path)[-1][-1] == "GAP")
        sim = start_sim()  # the same port: the instrument back after a power cycle
        out, err = log.communicate(timeout=30)
    finally:
        log.kill()
        sim.terminate()
        sim.wait(timeout=10)
    assert log.returncode == 0, err
    rows = rows_of(path)
    modes = [row[-1] for row in rows[1:]]
    gap = modes.index("GAP")
    assert modes.count("GAP") == 1 and 0 < gap < len(modes) - 1, modes
    assert rows[gap + 1][2:] == ["", "", "", "GAP"]
    assert set(modes) == {"OFF", "GAP"}
    assert json.loads(out) == {"file": str(path), "samples": len(modes) - 1, "gaps": 1, "stopped": False}
    assert "connection lost" in err and "trying again for up to 10 s" in err and "connection back after" in err

    # Without the instrument for the whole --reconnect time: a gap as the last row, exit 1.
    path = tmp_path / "lost.csv"
    sim = start_sim()
    log = subprocess.Popen([tool_path(), "-r", resource, "measure", "--log", str(path), "--interval", "0.1",
                            "--reconnect", "0.5"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for(lambda: path.exists() and len(rows_of(path)) >= 2)
        sim.terminate()
        sim.wait(timeout=10)
        out, err = log.communicate(timeout=30)
    finally:
        log.kill()
    assert log.returncode == 1, err
    assert rows_of(path)[-1][-1] == "GAP"
    assert err.splitlines()[-1] == "kelox: no instrument for 0.5 s: giving up"

    # --reconnect goes only with --log.
    assert subprocess.run([tool_path(), "-r", resource, "measure", "--reconnect", "5"],
                          capture_output=True, timeout=30).returncode == 2


def test_raw_interactive_on_a_terminal_edits_and_recalls_lines(kelox, tmp_path):
    tmux = shutil.which("tmux")
    if tmux is None:
        pytest.skip("no tmux (Debian package tmux)")
    status = tmp_path / "status"
    base = [tmux, "-S", ""]  # each session's own private server (below), gone with the test
    sessions = iter(range(100))
    state = tmp_path / "state"
    # The history goes under XDG_STATE_HOME, never into the real home.
    env = dict(os.environ, TERM="xterm", HOME=str(tmp_path / "home"), XDG_STATE_HOME=str(state))
    history = state / "kelox" / "history"

    def screen():
        return subprocess.run(base + ["capture-pane", "-p"], capture_output=True, text=True, timeout=10).stdout

    def wait_until(done):
        deadline = time.monotonic() + 20
        while not done():
            assert time.monotonic() < deadline, screen()
            time.sleep(0.05)

    def keys(*typed):
        subprocess.run(base + ["send-keys", *typed], check=True, timeout=10)

    def session(steps):
        """One run of raw -i in a fresh tmux server; steps() types into it; ends with Ctrl-D."""
        status.unlink(missing_ok=True)
        # A new socket each time: a server told to end may still hold the last one for a moment,
        # and a new session on it then fails with "server exited unexpectedly".
        base[2] = str(tmp_path / f"tmux{next(sessions)}.sock")
        command = f"{tool_path()} -r {kelox.resource} raw -i; echo $? > {status}; sleep 30"
        subprocess.run(base + ["new-session", "-d", "-x", "120", "-y", "20", command], check=True, timeout=10,
                       env=env)
        try:
            wait_until(lambda: "kelox>" in screen())  # the pane drops trailing blanks
            steps()
            keys("C-d")
            wait_until(lambda: status.exists() and status.read_text().strip())
            assert status.read_text().strip() == "0"
        finally:
            subprocess.run(base + ["kill-server"], capture_output=True, timeout=10)

    def first():
        keys("ov_", "Tab", "?", "Enter")  # Tab completes a header, typed in either case
        wait_until(lambda: "OV_DELAY 0.000" in screen())
        keys("C-l")
        keys("USET 7", "Enter")
        keys("USET!", "BSpace", "?", "Enter")  # editing
        wait_until(lambda: "USET 7.000" in screen())
        keys("Up", "Enter")  # the last line again
        wait_until(lambda: screen().count("USET 7.000") >= 2)

    session(first)
    # The edited line went out as typed after the correction, and the recalled one once more.
    assert kelox.received(15)[3:] == ["OV_DELAY?", "ERROR?", "*ESR?", "USET 7", "ERROR?", "*ESR?", "USET?",
                                      "ERROR?", "*ESR?", "USET?", "ERROR?", "*ESR?"]
    # Kept for the next run, private to the user.
    assert stat.S_IMODE(history.stat().st_mode) == 0o600
    assert stat.S_IMODE(history.parent.stat().st_mode) == 0o700
    assert not (tmp_path / "home").exists()

    # Older lines before these, more than the file keeps (libedit's format: a header, a line each).
    header, *kept = history.read_text().splitlines()
    history.write_text("\n".join([header] + [f"OLD{i}" for i in range(1500)] + kept) + "\n")

    def second():
        keys("Up", "Enter")  # the first run's last line, recalled without typing it
        wait_until(lambda: "USET 7.000" in screen())

    session(second)
    assert kelox.received(21)[15:] == kelox.received()[:3] + ["USET?", "ERROR?", "*ESR?"]
    header, *lines = history.read_text().splitlines()
    assert len(lines) == 1000 and lines[-4:] == kept[-3:] + ["USET?"] and lines[0] == "OLD505"

    # A FIFO in its place is not read (it would hold the session at its start), and is replaced.
    history.unlink()
    os.mkfifo(history, 0o600)

    def third():
        keys("ISET?", "Enter")
        wait_until(lambda: "ISET 0.000" in screen())

    session(third)
    assert stat.S_ISREG(history.lstat().st_mode) and stat.S_IMODE(history.stat().st_mode) == 0o600
    assert history.read_text().splitlines()[1:] == ["ISET?"]


def test_the_timeout_holds_from_the_open_and_failures_name_their_cause(tmp_path):
    """--timeout bounds kelox_init's own exchanges (the driver sets the session's
    time-out to 10 s), and the message says what did not answer."""
    sim_path = os.environ.get("KELOX_SIM", "kelox-sim")
    silent = subprocess.Popen([sim_path, "--silent"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    bus = subprocess.Popen([sim_path, "--prologix"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        resource = silent.stdout.readline().strip()
        started = time.monotonic()
        result = subprocess.run([tool_path(), "--timeout", "500ms", "-r", resource, "identify"],
                                capture_output=True, text=True, timeout=30)
        assert time.monotonic() - started < 3, "the open waited past its time-out"
        assert result.returncode == 1
        assert result.stderr == (f"kelox: cannot open {resource}: VI_ERROR_TMO: The operation timed out. "
                                 "(no answer to *IDN? within 500 ms)\n")
        declaration = bus.stdout.readline().strip().partition("=")[2]
        env = dict(os.environ, KELOX_VISA_GPIB_BOARDS=declaration, XDG_CONFIG_HOME=str(tmp_path))
        absent = subprocess.run([tool_path(), "--timeout", "1s", "-r", "GPIB0::5::INSTR", "identify"],
                                capture_output=True, text=True, timeout=30, env=env)
        assert absent.returncode == 1
        assert "(no answer to *IDN? within 1000 ms: no device answers at GPIB address 5)" in absent.stderr
    finally:
        for proc in (silent, bus):
            proc.terminate()
            proc.wait(timeout=10)
    # No linux-gpib library and no adapter declared: what to do instead.
    env = dict(os.environ, KELOX_VISA_LIBGPIB=str(tmp_path / "libgpib.so.0"), XDG_CONFIG_HOME=str(tmp_path))
    env.pop("KELOX_VISA_GPIB_BOARDS", None)
    missing = subprocess.run([tool_path(), "-r", "GPIB0::1::INSTR", "identify"], capture_output=True, text=True,
                             timeout=30, env=env)
    assert missing.returncode == 1
    assert "VI_ERROR_LIBRARY_NFOUND" in missing.stderr
    assert "a Prologix adapter is declared in KELOX_VISA_GPIB_BOARDS (see kelox(1))" in missing.stderr


# ---- kelox credentials, and the messages of secure HiSLIP connections --------------


def _store_env(tmp_path):
    return {"KELOX_VISA_CREDENTIALS": str(tmp_path / "kelox" / "credentials")}


def test_credentials_add_list_remove_never_show_the_secret(kelox, tmp_path):
    env = _store_env(tmp_path)
    store = tmp_path / "kelox" / "credentials"
    pin = "SHA256:" + "9f" * 32
    added = subprocess.run([tool_path(), "credentials", "add", "lab", "--user", "alice", "--fingerprint", pin],
                           input="hunter two\n", capture_output=True, text=True, env=dict(os.environ, **env))
    assert added.returncode == 0, added.stderr
    assert stat.S_IMODE(os.stat(store).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(store.parent).st_mode) == 0o700
    listed = kelox("--json", "credentials", "list", check=0, env=env)
    assert as_json(listed)["credentials"] == [
        {"name": "lab", "user": "alice", "mechanism": "best offered", "trust": "pinned " + pin, "secret": "stored"}]
    text = kelox("credentials", "list", check=0, env=env)
    assert "hunter" not in text.stdout + text.stderr and "hunter" not in listed.stdout
    # A second entry of that name, a store others may read, a malformed one: refused, nothing changed.
    again = kelox("credentials", "add", "lab", "--user", "bob", check=2, env=env)
    assert "exists" in again.stderr
    os.chmod(store, 0o644)
    assert "mode 0600" in kelox("credentials", "list", check=2, env=env).stderr
    os.chmod(store, 0o600)
    before = store.read_text()
    kelox("credentials", "remove", "lab", check=0, env=env)
    assert "[lab]" not in store.read_text() and "hunter" not in store.read_text()
    assert "no credential named 'lab'" in kelox("credentials", "remove", "lab", check=2, env=env).stderr
    store.write_text(before + "bogus line\n")
    bad = kelox("credentials", "add", "bench", "--user", "bob", check=2, env=env)
    assert str(store) + ":8: expected 'key = value'" in bad.stderr
    assert store.read_text() == before + "bogus line\n"


@pytest.fixture
def secure_server(tmp_path):
    """The independent secure HiSLIP server; its folder holds the credential store (entry bench)."""
    server = os.environ.get("KELOX_SECURE_HISLIP_SERVER")
    if not server:
        pytest.skip("KELOX_SECURE_HISLIP_SERVER not set")
    proc = subprocess.Popen([server, str(tmp_path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    resource = proc.stdout.readline().strip()
    yield resource, tmp_path / "credentials"
    proc.stdin.close()
    proc.wait(timeout=10)


def test_secure_hislip_opens_with_a_credential_and_names_each_refusal(kelox, secure_server):
    resource, store = secure_server
    env = {"KELOX_VISA_CREDENTIALS": str(store)}
    ok = kelox("-r", resource, "--check", "off", "raw", "*IDN?", check=0, env=env)
    assert "TARVELL-OSTRANIK" in ok.stdout
    plain = resource.replace("bench@", "")
    refused = kelox("-r", plain, "identify", check=1, env=env)
    assert "VI_ERROR_NPERMISSION" in refused.stderr and "name a credential" in refused.stderr
    store.write_text(store.read_text().replace("wonderland", "looking-glass"))
    wrong = kelox("-r", resource, "identify", check=1, env=env)
    assert "VI_ERROR_NPERMISSION" in wrong.stderr and "authentication failed" in wrong.stderr
    assert "looking-glass" not in wrong.stderr
    lines = [line if not line.startswith("fingerprint") else "fingerprint = SHA256:" + "0" * 64
             for line in store.read_text().splitlines()]
    store.write_text("\n".join(lines) + "\n")
    changed = kelox("-r", resource, "identify", check=1, env=env)
    assert "VI_ERROR_SERVER_CERT_UNTRUSTED" in changed.stderr and "not the one trusted" in changed.stderr
