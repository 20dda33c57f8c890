"""kelox with several supplies and with aliases: kelox alias, -r repeated and --bench
for set, sequence and measure --log, against racks of simulators."""

import csv
import json
import os
import signal
import socket
import subprocess
import time

import pytest

from conftest import tool_path


def sim_path():
    return os.environ.get("KELOX_SIM", "kelox-sim")


@pytest.fixture
def rack():
    """A running kelox-sim --count 3: its three resource names."""
    proc = subprocess.Popen([sim_path(), "--count", "3"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    yield [proc.stdout.readline().strip() for _ in range(3)]
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture
def home(tmp_path, monkeypatch):
    """A private configuration folder: the user's visa.conf is home / kelox / visa.conf."""
    config = tmp_path / "config"
    monkeypatch.setenv("XDG_CONFIG_HOME", str(config))
    monkeypatch.delenv("KELOX_VISA_ALIASES", raising=False)
    monkeypatch.delenv("KELOX_RESOURCE", raising=False)
    return config


def run(*args, check=None, timeout=60):
    env = dict(os.environ)
    env.pop("KELOX_VISA_TRACE", None)
    result = subprocess.run([tool_path(), *args], capture_output=True, text=True, timeout=timeout, env=env)
    if check is not None:
        assert result.returncode == check, (args, result.returncode, result.stdout, result.stderr)
    return result


def as_json(result):
    return json.loads(result.stdout)


def rows_of(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_sim(port, *options):
    sim = subprocess.Popen([sim_path(), "--port", str(port), *options], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    assert sim.stdout.readline().strip() == f"TCPIP0::127.0.0.1::{port}::SOCKET"
    return sim


def test_aliases_are_added_listed_used_and_removed(rack, home):
    conf = home / "kelox" / "visa.conf"
    assert as_json(run("--json", "alias", "list", check=0)) == {"aliases": []}
    lower = rack[0].lower()  # as typed; kept as the VISA writes it
    assert as_json(run("--json", "alias", "add", "psu1", lower, check=0)) == {
        "name": "psu1", "resource": rack[0], "file": str(conf)}
    assert conf.read_text() == f"alias psu1 = {rack[0]}\n"
    assert oct(conf.parent.stat().st_mode & 0o777) == "0o700"

    # The rest of the file stays as it was: comments, GPIB boards, other aliases.
    conf.write_text(f"# bench\n0=linux-gpib:0\nalias psu1 = {rack[0]}  # left\n")
    run("alias", "add", "psu2", rack[1], check=0)
    refused = run("alias", "add", "PSU1", rack[2], check=2)
    assert f"alias PSU1 exists ({conf}:3: alias psu1 = {rack[0]}  # left); add --replace" in refused.stderr
    run("alias", "add", "psu1", rack[2], "--replace", check=0)
    assert conf.read_text() == (f"# bench\n0=linux-gpib:0\nalias psu1 = {rack[2]}  # left\n"
                                f"alias psu2 = {rack[1]}\n")
    assert run("alias", "list", check=0).stdout.splitlines() == [
        f"psu1  {rack[2]}  ({conf}:3)", f"psu2  {rack[1]}  ({conf}:4)"]

    # Refused before anything is written: bad names, no resource, an alias for a resource.
    before = conf.read_text()
    for name, resource, message in [("1psu", rack[0], 'alias name "1psu": it must begin with a letter'),
                                    ("ASRL1", rack[0], "an interface keyword with a board number"),
                                    ("psu.3", rack[0], "letters, digits, '_' and '-' only"),
                                    ("psu3", "nowhere::5", '"nowhere::5" is not a resource name'),
                                    ("psu3", "psu2", '"psu2" is the alias psu2: give a resource name')]:
        assert message in run("alias", "add", name, resource, check=2).stderr, name
    assert conf.read_text() == before

    # The name goes wherever a resource name goes.
    run("-r", "psu1", "set", "voltage", "4V", check=0)
    assert as_json(run("--json", "-r", rack[2], "get", "voltage", check=0)) == {"voltage": 4.0}
    assert as_json(run("--json", "-r", "PSU2", "get", "voltage", check=0)) == {"voltage": 0.0}

    assert as_json(run("--json", "alias", "remove", "psu1", check=0)) == {"removed": "psu1", "file": str(conf)}
    assert conf.read_text() == f"# bench\n0=linux-gpib:0\nalias psu2 = {rack[1]}\n"
    assert f"no alias psu1 in {conf}" in run("alias", "remove", "psu1", check=2).stderr
    unknown = run("-r", "psu1", "get", "voltage", check=1)
    assert "VI_ERROR_INV_RSRC_NAME" in unknown.stderr

    # A malformed line is named with its file and line, by list and by an open.
    conf.write_text(f"alias psu2 = {rack[1]}\nalias psu3 {rack[2]}\n")
    expected = f"malformed alias line 'alias psu3 {rack[2]}' in {conf}:2 (expected: alias NAME = RESOURCE)"
    assert expected in run("alias", "list", check=1).stderr
    assert expected in run("-r", "psu2", "get", "voltage", check=1).stderr
    assert f"not written: {expected}" in run("alias", "add", "psu4", rack[0], check=2).stderr


def test_an_alias_file_behind_a_symbolic_link_stays_one(rack, home, tmp_path):
    (home / "kelox").mkdir(parents=True)
    target = tmp_path / "dotfiles" / "visa.conf"
    target.parent.mkdir()
    target.write_text("# kept in a dotfiles folder\n")
    os.symlink(target, home / "kelox" / "visa.conf")
    run("alias", "add", "psu1", rack[0], check=0)
    assert (home / "kelox" / "visa.conf").is_symlink()
    assert target.read_text() == f"# kept in a dotfiles folder\nalias psu1 = {rack[0]}\n"
    assert os.listdir(target.parent) == ["visa.conf"]  # no temporary left behind

    # A file longer than the VISA reads is not cut to that length by an edit.
    long = "# " + "x" * 100 + "\n"
    target.write_text(long * 700)
    assert "is longer than the 64 KiB the VISA reads" in run("alias", "add", "psu2", rack[1], check=2).stderr
    assert target.read_text() == long * 700


def test_a_set_goes_to_each_supply_and_names_the_one_that_failed(rack, home):
    run("alias", "add", "left", rack[0], check=0)
    run("-r", rack[1], "set", "voltage_limits", "0", "10V", check=0)
    # The middle one refuses 20 V (outside its window); the others take it.
    result = run("-r", "left", "-r", rack[1], "-r", rack[2], "set", "voltage", "20V", check=1)
    assert result.stdout.splitlines() == ["left: voltage = 20.000 V", f"{rack[2]}: voltage = 20.000 V"]
    assert f"kelox: {rack[1]}: failed: " in result.stderr and "instrument error 202" in result.stderr
    assert result.stderr.splitlines()[-1] == f"kelox: 1 of 3 supplies failed: {rack[1]}"

    result = as_json(run("--json", "-r", "left", "-r", rack[1], "set", "voltage", "5V", check=0))
    assert result == {"failed": [], "supplies": [
        {"supply": "left", "resource": rack[0], "ok": True, "result": {"voltage": 5.0}},
        {"supply": rack[1], "resource": rack[1], "ok": True, "result": {"voltage": 5.0}}]}
    failed = as_json(run("--json", "-r", "left", "-r", rack[1], "set", "voltage", "12V", check=1))
    assert failed["failed"] == [rack[1]] and failed["supplies"][0]["ok"] is True
    entry = failed["supplies"][1]
    assert (entry["ok"], entry["status_name"], entry["instrument_error"]) == (
        False, "KELOX_ERROR_INSTRUMENT_ERROR", 202)

    # A supply that does not open: nothing is set on the others.
    absent = f"TCPIP0::127.0.0.1::{free_port()}::SOCKET"
    result = run("-r", "left", "-r", absent, "set", "voltage", "7V", check=1)
    assert absent in result.stderr and "VI_ERROR_RSRC_NFOUND" in result.stderr
    assert as_json(run("--json", "-r", "left", "get", "voltage", check=0)) == {"voltage": 12.0}

    # Usage errors, before anything is opened.
    for args, message in [(["-r", "left", "-r", rack[0], "set", "voltage", "1V"], "left and " + rack[0]),
                          (["-r", "left", "-r", "nowhere", "set", "voltage", "1V"], '"nowhere" is neither'),
                          (["-r", "left", "-r", rack[1], "get", "voltage"], "several supplies go with set"),
                          (["-r", "left", "-r", rack[1], "measure"], "several supplies go with set"),
                          (["-r", "left", "-r", rack[1], "set", "voltage", "70V"], "above the 60 V maximum")]:
        assert message in run(*args, check=2).stderr, args
    assert as_json(run("--json", "-r", "left", "get", "voltage", check=0)) == {"voltage": 12.0}


def test_a_sequence_is_loaded_and_run_on_each_supply(rack, tmp_path):
    steps = tmp_path / "ramp.csv"
    steps.write_text("step,voltage,current,time\n1,2V,1A,0.1\n2,4V,1A,0.1\n")
    bench = tmp_path / "bench.txt"
    bench.write_text(f"# the two on the left\n{rack[0]}\n\n  {rack[1]}   # second\n")
    loaded = as_json(run("--json", "--bench", str(bench), "sequence", "load", str(steps), check=0))
    assert [s["result"] for s in loaded["supplies"]] == [{"steps": 2, "range": [1, 2]}] * 2
    ran = as_json(run("--json", "--bench", str(bench), "sequence", "run", "--wait", check=0))
    assert [(s["supply"], s["result"]) for s in ran["supplies"]] == [
        (rack[0], {"finished": True, "stopped": False}), (rack[1], {"finished": True, "stopped": False})]
    assert as_json(run("--json", "-r", rack[2], "sequence", "status", check=0))["state"] == "RDY"

    bench.write_text(f"{rack[0]}\n{rack[1]} {rack[2]}\n")
    assert f"--bench: {bench}:2: one resource name or alias a line" in run(
        "--bench", str(bench), "sequence", "stop", check=2).stderr


def test_a_log_of_a_rack_has_one_time_and_a_column_group_per_supply(rack, home, tmp_path):
    run("alias", "add", "left", rack[0], check=0)
    run("-r", rack[1], "set", "voltage", "3V", check=0)
    path = tmp_path / "rack.csv"
    result = run("--json", "-r", "left", "-r", rack[1], "-r", rack[2], "measure", "--log", str(path),
                 "--interval", "0.1", "--duration", "1", check=0)
    rows = rows_of(path)
    groups = ["left", rack[1], rack[2]]
    assert rows[0] == ["timestamp", "elapsed_s"] + [f"{g}.{c}" for g in groups
                                                    for c in ("voltage_V", "current_A", "power_W", "mode")]
    assert len(rows) - 1 == 11  # 0, 0.1 ... 1 s
    assert all(len(row) == 14 and [row[5], row[9], row[13]] == ["OFF"] * 3 for row in rows[1:])
    summary = json.loads(result.stdout)
    assert summary["samples"] == len(rows) - 1 and summary["stopped"] is False
    assert summary["supplies"] == [{"supply": g, "resource": r, "samples": len(rows) - 1, "gaps": 0}
                                   for g, r in zip(groups, rack)]


def test_a_log_reads_the_supplies_side_by_side(tmp_path):
    """With each reply 300 ms late, every supply's first query of a cycle reaches the
    simulator before any supply's second: the cycle waits for the slowest, not the sum."""
    log = tmp_path / "slow.log"
    with open(log, "w") as stderr:
        proc = subprocess.Popen([sim_path(), "--count", "3", "--verbose", "--delay", "300"],
                                stdout=subprocess.PIPE, stderr=stderr, text=True)
    try:
        names = [proc.stdout.readline().strip() for _ in range(3)]
        args = [a for name in names for a in ("-r", name)]
        run(*args, "--timeout", "3s", "measure", "--log", str(tmp_path / "slow.csv"), "--duration", "0.1",
            check=0)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    queries = [line.split("] <- ")[1] for line in log.read_text().splitlines() if "] <- " in line]
    cycle = [q for q in queries if q in ("UOUT?", "IOUT?")]
    assert cycle[:4] == ["UOUT?", "UOUT?", "UOUT?", "IOUT?"], queries


def test_a_killed_supply_is_a_gap_for_itself_alone_and_comes_back(tmp_path):
    ports = [free_port() for _ in range(3)]
    sims = [start_sim(port) for port in ports]
    names = [f"TCPIP0::127.0.0.1::{port}::SOCKET" for port in ports]
    path = tmp_path / "run.csv"
    log = subprocess.Popen([tool_path(), "--json", *[a for n in names for a in ("-r", n)], "measure", "--log",
                            str(path), "--interval", "0.1", "--duration", "3", "--reconnect", "10"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def wait_for(condition):
        deadline = time.monotonic() + 20
        while not condition():
            assert time.monotonic() < deadline, rows_of(path) if path.exists() else "no log"
            time.sleep(0.05)

    try:
        wait_for(lambda: path.exists() and len(rows_of(path)) >= 4)
        sims[1].send_signal(signal.SIGKILL)
        sims[1].wait(timeout=10)
        wait_for(lambda: [row[9] for row in rows_of(path)[-3:]] == ["GAP"] * 3)
        sims[1] = start_sim(ports[1])  # back on its port, as after a power cycle
        out, err = log.communicate(timeout=30)
    finally:
        log.kill()
        for sim in sims:
            sim.terminate()
            sim.wait(timeout=10)
    assert log.returncode == 0, err
    rows = rows_of(path)[1:]
    modes = [[row[5], row[9], row[13]] for row in rows]
    assert all(m[0] == "OFF" and m[2] == "OFF" for m in modes), modes
    middle = [m[1] for m in modes]
    first, last = middle.index("GAP"), len(middle) - 1 - middle[::-1].index("GAP")
    assert 0 < first and last < len(middle) - 1, middle
    assert middle[first:last + 1] == ["GAP"] * (last - first + 1)
    assert all(row[6:9] == ["", "", ""] for row in rows[first:last + 1])
    summary = json.loads(out)
    assert [(s["samples"], s["gaps"]) for s in summary["supplies"]] == [
        (len(rows), 0), (len(rows) - (last - first + 1), last - first + 1), (len(rows), 0)]
    assert f"kelox: {names[1]}: connection lost" in err and f"kelox: {names[1]}: connection back after" in err

    # Without --reconnect the lost one is given up and the others go on; exit 1 at the end.
    sims = [start_sim(port) for port in ports[:2]]
    path = tmp_path / "lost.csv"
    log = subprocess.Popen([tool_path(), *[a for n in names[:2] for a in ("-r", n)], "measure", "--log", str(path),
                            "--interval", "0.1", "--duration", "1"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for(lambda: path.exists() and len(rows_of(path)) >= 3)
        sims[0].send_signal(signal.SIGKILL)
        out, err = log.communicate(timeout=30)
    finally:
        log.kill()
        for sim in sims:
            sim.kill()
            sim.wait(timeout=10)
    assert log.returncode == 1, err
    rows = rows_of(path)[1:]
    assert rows[-1][5] == "GAP" and rows[-1][9] == "OFF" and rows[0][5] == "OFF"
    assert f"kelox: {names[0]}: " in err and "no --reconnect: given up" in err


def test_list_names_instruments_by_alias_when_asked(tmp_path, home, monkeypatch):
    sim = subprocess.Popen([sim_path(), "--prologix", "--count", "2"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    try:
        name, _, value = sim.stdout.readline().strip().partition("=")
        assert name == "KELOX_VISA_GPIB_BOARDS"
        monkeypatch.setenv("KELOX_VISA_DISCOVERY", "off")
        monkeypatch.setenv("KELOX_VISA_GPIB_BOARDS", value)
        monkeypatch.setenv("KELOX_VISA_ALIASES", "bench-left=GPIB0::2::INSTR")
        # (A plain list, by full names, is test_cli's.)
        aliased = as_json(run("--json", "list", "--aliases", check=0))["resources"]
    finally:
        sim.terminate()
        sim.wait(timeout=10)
    assert [r for r in aliased if not r.startswith("ASRL")] == ["GPIB0::1::INSTR", "bench-left"]
