"""kelox --record and kelox trace show, diff and pcap, on sessions recorded
against the simulator: the transcript's lines, the first difference named by
its exchange, robust reading of cut and damaged files, and the pcapng file as
an independent dissector (tshark) reads it."""

import json
import os
import re
import shutil
import subprocess

import pytest

from conftest import tool_path


def strip_times(text):
    """The transcript without its time of day (the first column)."""
    return [re.sub(r"^\d\d:\d\d:\d\d\.\d{6}  ", "", line) for line in text.splitlines()]


def record(kelox, path, *args, resource=None, env=None):
    extra = {} if resource is None else {"KELOX_RESOURCE": resource}
    extra.update(env or {})
    return kelox("--record", str(path), *args, check=0, env=extra)


def test_record_and_show_give_the_session_as_a_transcript(kelox, tmp_path):
    path = tmp_path / "set.jsonl"
    record(kelox, path, "set", "voltage", "12V")
    shown = kelox("trace", "show", str(path), check=0)
    lines = strip_times(shown.stdout)
    assert re.match(r"process \d+ \(kelox\): VISA \d+\.\d+\.\d+, driver \d+\.\d+\.\d+, recording format 1, "
                    r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$", lines[0]), lines[0]
    assert re.match(rf"s1 #1    open    {re.escape(kelox.resource)}  ok  \d+ us$", lines[1]), lines[1]
    assert lines[2] == 's1 #2    queryf  -> "*IDN?\\n"'
    assert 's1 #7    write   -> "USET 12.000000\\n*ESR?\\n"  ok  ' in shown.stdout
    assert re.search(r's1 #10   read    <- "USET 12\.000\\n"  ok, ended by the termination character  \d+ us',
                     shown.stdout)
    assert re.match(r"s1 #11   close   ok  \d+ us$", lines[-1]), lines[-1]
    assert shown.stderr == ""

    records = [json.loads(line) for line in kelox("--json", "trace", "show", str(path), check=0).stdout.splitlines()]
    assert [r.get("op") for r in records] == [None, "open", "queryf", "printf", "read", "write", "read", "write",
                                              "scanf", "write", "read", "close"]
    assert records[7]["sent"] == "USET 12.000000\n*ESR?\n" and records[7]["n"] == 7

    # Any VISA user records the same way through the environment; a second
    # process appends to the same file under its own header.
    kelox("get", "voltage", check=0, env={"KELOX_VISA_RECORD": str(path)})
    again = kelox("trace", "show", str(path), check=0).stdout
    assert len(re.findall(r"^process \d+ \(kelox\)", again, re.M)) == 2
    assert "/1 #1 " in again, "two processes: sessions are named process/session"


def test_record_refuses_a_file_it_cannot_append_to(kelox, tmp_path):
    refused = kelox("--record", str(tmp_path), "get", "voltage", check=2)
    assert f"--record {tmp_path}: cannot append to it" in refused.stderr
    assert kelox.received() == [], "nothing was sent"


def test_diff_names_the_first_differing_exchange(kelox, tmp_path):
    a, b = tmp_path / "a.jsonl", tmp_path / "b.jsonl"
    record(kelox, a, "set", "voltage", "12V")
    record(kelox, b, "set", "voltage", "13V")
    same = kelox("trace", "diff", str(a), str(a), check=0)
    assert "the same exchanges (times not compared" in same.stdout
    differ = kelox("trace", "diff", str(a), str(b), check=1)
    out = differ.stdout.splitlines()
    assert out[0] == f"A {a}: 1 session, 11 exchanges"
    assert out[2] == "first difference: session 1, exchange 7 (write)"
    assert out[3] == f'  A {a} line 8:  write   -> "USET 12.000000\\n*ESR?\\n"  ok  ' + out[3].rsplit("  ", 1)[1]
    assert out[4].startswith(f'  B {b} line 8:  write   -> "USET 13.000000\\n*ESR?\\n"  ok')
    assert "session 1: 2 exchanges differ, from exchange 7" in out  # the set and the read back
    first = json.loads(kelox("--json", "trace", "diff", str(a), str(b), check=1).stdout)["first"]
    assert (first["session"], first["exchange"], first["a"]["sent"], first["b"]["line"]) == \
        (1, 7, "USET 12.000000\n*ESR?\n", 8)


def test_diff_compares_durations_only_when_asked(kelox, tmp_path):
    slow = subprocess.Popen([os.environ.get("KELOX_SIM", "kelox-sim"), "--delay", "60"], stdout=subprocess.PIPE,
                            text=True)
    try:
        slow_resource = slow.stdout.readline().strip()
        a, b = tmp_path / "fast.jsonl", tmp_path / "slow.jsonl"
        record(kelox, a, "get", "voltage")
        record(kelox, b, "get", "voltage", resource=slow_resource)
    finally:
        slow.terminate()
        slow.wait(timeout=10)
    plain = kelox("trace", "diff", str(a), str(b), check=0)
    assert "resources differ (not compared)" in plain.stdout
    timed = kelox("trace", "diff", "--timing", str(a), str(b), check=1)
    assert "first difference: session 1, exchange 2 (queryf)" in timed.stdout, timed.stdout


def test_cut_and_damaged_recordings_are_read_as_far_as_they_go(kelox, tmp_path):
    whole = tmp_path / "whole.jsonl"
    record(kelox, whole, "get", "voltage")
    text = whole.read_bytes()
    # The recorder killed in the middle of its last record.
    cut = tmp_path / "cut.jsonl"
    cut.write_bytes(text[:len(text) - 20])
    shown = kelox("trace", "show", str(cut), check=0)
    count = text.count(b"\n")
    assert f"{cut} line {count}: cut short (the recording ends mid-record); left out" in shown.stderr
    assert strip_times(shown.stdout)[1:] == strip_times(kelox("trace", "show", str(whole)).stdout)[1:-1]
    # A damaged line in the middle: the rest is shown, the line named, exit 1.
    lines = text.splitlines(keepends=True)
    damaged = tmp_path / "damaged.jsonl"
    damaged.write_bytes(b"".join(lines[:3] + [b'{"kind":"call", oops\n'] + lines[3:]))
    shown = kelox("trace", "show", str(damaged), check=1)
    assert f"{damaged} line 4: not JSON (at byte " in shown.stderr
    assert shown.stdout.count("\n") == kelox("trace", "show", str(whole)).stdout.count("\n")
    refused = kelox("trace", "diff", str(whole), str(damaged), check=2)
    assert f"{damaged} is damaged (line 4: not JSON" in refused.stderr
    kelox("trace", "show", str(tmp_path / "none.jsonl"), check=1)


def test_pcap_writes_socket_sessions_as_tcp_for_wireshark(kelox, tmp_path):
    path, out = tmp_path / "s.jsonl", tmp_path / "s.pcapng"
    record(kelox, path, "set", "voltage", "12V")
    vxi11 = ('{"kind":"call","pid":9,"s":1,"n":1,"op":"open","rsrc":"TCPIP0::127.0.0.1::inst0::INSTR",'
             '"wall":"2026-01-05T09:12:44.000000Z","us":10,"code":0}\n')
    with open(path, "a") as f:
        f.write(vxi11)
    made = kelox("trace", "pcap", str(path), str(out), check=0)
    assert "session 1 (TCPIP0::127.0.0.1::inst0::INSTR) left out" in made.stderr
    assert f"{out}: 16 packets of 1 SOCKET session" in made.stderr
    assert out.read_bytes()[:4] == b"\x0a\x0d\x0d\x0a"
    only_vxi11 = tmp_path / "v.jsonl"
    only_vxi11.write_text(vxi11)
    assert "holds no SOCKET session" in kelox("trace", "pcap", str(only_vxi11), str(out) + "2", check=1).stderr

    if shutil.which("tshark") is None:
        pytest.skip("tshark missing (Debian package tshark): the capture was not dissected")
    fields = subprocess.run(["tshark", "-r", str(out), "-o", "tcp.check_checksum:TRUE", "-o", "ip.check_checksum:TRUE",
                             "-T", "fields", "-e", "tcp.srcport", "-e", "ip.checksum.status", "-e",
                             "tcp.checksum.status", "-e", "tcp.payload"],
                            capture_output=True, text=True, timeout=60, check=True).stdout.splitlines()
    rows = [line.split("\t") for line in fields]
    assert all(r[1] == "1" and r[2] == "1" for r in rows), "IP and TCP checksums good"
    port = kelox.resource.split("::")[2]
    sent = b"".join(bytes.fromhex(r[3]) for r in rows if r[3] and r[0] != port)
    got = b"".join(bytes.fromhex(r[3]) for r in rows if r[3] and r[0] == port)
    records = [json.loads(line) for line in path.read_text().splitlines()]
    assert sent == "".join(r.get("sent", "") for r in records if r.get("s") == 1 and r.get("pid") != 9).encode("latin-1")
    assert got == "".join(r.get("got", "") for r in records if r.get("s") == 1 and r.get("pid") != 9).encode("latin-1")
    assert b"USET 12.000000\n*ESR?\n" in sent
