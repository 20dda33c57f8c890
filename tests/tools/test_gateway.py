"""kelox serve end to end: a simulator as the upstream instrument, the gateway
in front of it, and client processes of the bundled VISA (gateway_client, one
command a line) over HiSLIP, VXI-11 and the raw socket, all on loopback.

Locks across clients and protocols, interleaved queries that never cross,
a client killed mid-query, service requests fanned out, the upstream lost
and reopened, and --off-when-abandoned."""
import json
import os
import queue
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import tool_path

SIM = os.environ.get("KELOX_SIM", "kelox-sim")
CLIENT = os.environ.get("KELOX_GATEWAY_CLIENT", "gateway_client")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Process:
    """A program whose standard error goes to a file; lines() reads it."""

    def __init__(self, args, log):
        self.log = str(log)
        with open(self.log, "w") as stderr:
            self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=stderr, text=True)

    def lines(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def wait_for(self, text, timeout=10.0):
        """Waits until a line of standard error holds text; the lines."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.lines()
            if any(text in line for line in lines):
                return lines
            time.sleep(0.02)
        raise AssertionError("no %r in:\n%s" % (text, "\n".join(self.lines())))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            return self.proc.wait(timeout=15)
        finally:
            self.proc.stdout.close()


class Simulator(Process):
    def __init__(self, tmp, *args):
        super().__init__([SIM, "--verbose", *args], tmp / ("sim-%d.log" % time.monotonic_ns()))
        self.resource = self.proc.stdout.readline().strip()
        assert self.resource.startswith("TCPIP"), self.resource

    def received(self):
        return [line.partition("] <- ")[2] for line in self.lines() if "] <- " in line]


class Gateway(Process):
    """kelox serve on free ports; names maps hislip/inst/socket to resource names,
    env is what the clients need (the port mapper's port when not 111)."""

    def __init__(self, tmp, upstream, *args):
        super().__init__([tool_path(), "--json", "serve", "-r", upstream, "--port", "0", *args],
                         tmp / ("gateway-%d.log" % time.monotonic_ns()))
        line = self.proc.stdout.readline()
        assert line, "\n".join(self.lines())
        self.env = dict(os.environ)
        self.env.pop("KELOX_RESOURCE", None)
        self.names = {}
        for name in json.loads(line)["names"]:
            if name.startswith("KELOX_VXI11_PORTMAPPER_PORT="):
                self.env["KELOX_VXI11_PORTMAPPER_PORT"] = name.partition("=")[2]
            elif "::hislip0" in name:
                self.names["hislip"] = name
            elif "::inst0::" in name:
                self.names["vxi11"] = name
            elif name.endswith("::SOCKET"):
                self.names["socket"] = name

    def client(self, protocol, timeout_ms=2000):
        c = Client(self.env)
        assert c.do("open %s %d" % (self.names[protocol], timeout_ms)) == "ok"
        return c

    def raw(self):
        host, port = self.names["socket"].split("::")[1:3]
        return socket.create_connection((host, int(port)), timeout=5)


class Client:
    """A gateway_client process: do(command) is its answer line."""

    def __init__(self, env):
        self.proc = subprocess.Popen([CLIENT], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.answers.put(line.rstrip("\n"))
        self.answers.put(None)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def answer(self, timeout=15):
        return self.answers.get(timeout=timeout)

    def do(self, command, timeout=15):
        self.send(command)
        return self.answer(timeout)

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=10)

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)


@pytest.fixture(scope="module")
def tmp_module(tmp_path_factory):
    return tmp_path_factory.mktemp("gateway")


@pytest.fixture(scope="module")
def served(tmp_module):
    """One simulator behind one gateway (all three protocols), shared by the
    tests that leave the instrument as they found it."""
    sim = Simulator(tmp_module)
    gateway = Gateway(tmp_module, sim.resource, "--record", str(tmp_module / "served.rec"))
    gateway.record = tmp_module / "served.rec"
    yield sim, gateway
    assert gateway.stop() == 143
    sim.stop()


IDN_PREFIX = "*IDN "


def test_an_exclusive_lock_keeps_every_other_client_out_until_released_or_its_holder_is_gone(served):
    _, gateway = served
    holder = gateway.client("hislip")
    vxi11 = gateway.client("vxi11", 500)
    hislip = gateway.client("hislip", 500)
    assert holder.do("lock 1000") == "ok"
    assert holder.do("query *IDN?").startswith("ok " + IDN_PREFIX)
    # Other clients, over either protocol, are kept out for their time-outs.
    assert vxi11.do("query *IDN?") == "error VI_ERROR_RSRC_LOCKED"
    assert hislip.do("query *IDN?") == "error VI_ERROR_TMO"
    hislip.close()  # its message waits for the lock: it goes with its session
    # A raw-socket client has no locks: its line waits until the lock goes.
    with gateway.raw() as raw:
        raw.sendall(b"*IDN?\n")
        raw.settimeout(0.5)
        with pytest.raises(socket.timeout):
            raw.recv(4096)
        assert holder.do("unlock") == "ok"
        raw.settimeout(5)
        assert raw.recv(4096).startswith(IDN_PREFIX.encode())
    assert vxi11.do("query *IDN?").startswith("ok " + IDN_PREFIX)
    # A holder that dies leaves no lock behind.
    assert holder.do("lock 1000") == "ok"
    assert vxi11.do("query *IDN?") == "error VI_ERROR_RSRC_LOCKED"
    holder.kill()
    deadline = time.monotonic() + 5
    while vxi11.do("query *IDN?") == "error VI_ERROR_RSRC_LOCKED" and time.monotonic() < deadline:
        time.sleep(0.05)
    assert vxi11.do("query *IDN?").startswith("ok " + IDN_PREFIX)
    vxi11.close()


def test_queries_of_two_client_processes_interleaved_for_10_s_never_cross(served):
    _, gateway = served
    a = gateway.client("hislip")
    b = gateway.client("vxi11")
    a.send("repeat 10 *IDN *IDN?")
    b.send("repeat 10 SIM:TIME SIM:TIME?")
    results = [a.answer(30), b.answer(30)]
    for result in results:
        assert result.startswith("ok "), results
        assert int(result.split()[1]) > 50, results
    a.close()
    b.close()


def test_the_record_holds_the_exchanges_of_every_client(served):
    _, gateway = served
    hislip, vxi11 = gateway.client("hislip"), gateway.client("vxi11")
    assert hislip.do("query *IDN?").startswith("ok " + IDN_PREFIX)
    assert vxi11.do("query SIM:TIME?").startswith("ok SIM:TIME ")
    hislip.close()
    vxi11.close()
    shown = subprocess.run([tool_path(), "trace", "show", str(gateway.record)], capture_output=True, text=True,
                           timeout=30)
    assert shown.returncode == 0, shown.stderr
    assert 'write   -> "*IDN?\\n"  ok' in shown.stdout
    assert 'write   -> "SIM:TIME?\\n"  ok' in shown.stdout
    assert '<- "SIM:TIME ' in shown.stdout


@pytest.mark.parametrize("protocol", ["vxi11", "hislip"])
def test_a_client_killed_mid_query_leaves_the_instrument_to_the_others(served, protocol):
    sim, gateway = served
    other = gateway.client("vxi11" if protocol == "hislip" else "hislip")
    doomed = gateway.client(protocol)
    assert other.do("write SIM:DELAY 400") == "ok"
    doomed.send("query *IDN?")
    time.sleep(0.15)  # its query is in the instrument, the reply to come
    doomed.kill()
    assert other.do("write SIM:DELAY 0") == "ok"
    # The dead client's reply was read and dropped: this one gets its own.
    assert other.do("query SIM:TIME?").startswith("ok SIM:TIME ")
    assert other.do("query *IDN?").startswith("ok " + IDN_PREFIX)
    other.close()


def test_a_service_request_of_the_instrument_reaches_a_vxi11_and_a_hislip_client(tmp_path):
    # Over HiSLIP the simulator raises one on SIM:SRQ (a raw socket has none).
    # Another VXI-11 server holds the port mapper of 127.0.0.1 first, so the
    # gateway's goes to another address (127.0.0.2 in a private namespace),
    # from which the interrupt calls must come too.
    first = Simulator(tmp_path, "--vxi11")
    sim = Simulator(tmp_path, "--hislip", "--port", "0")
    gateway = Gateway(tmp_path, sim.resource)
    try:
        clients = [gateway.client("vxi11"), gateway.client("hislip")]
        for c in clients:
            assert c.do("enable-srq") == "ok"
        assert clients[0].do("write SIM:SRQ") == "ok"
        for c in clients:
            assert c.do("wait-srq 5000") == "ok"
            # Each client's status byte shows the request once.
            assert int(c.do("stb").split()[1]) & 0x40
            assert not int(c.do("stb").split()[1]) & 0x40
        for c in clients:
            c.close()
    finally:
        gateway.stop()
        sim.stop()
        first.stop()


def test_the_upstream_lost_fails_the_clients_at_once_and_is_reopened(tmp_path):
    port = free_port()
    sim = Simulator(tmp_path, "--port", str(port))
    gateway = Gateway(tmp_path, sim.resource)
    try:
        clients = {p: gateway.client(p, 1000) for p in ("vxi11", "hislip")}
        for c in clients.values():
            assert c.do("query *IDN?").startswith("ok " + IDN_PREFIX)
        sim.stop()
        for protocol, c in clients.items():
            started = time.monotonic()
            answer = c.do("query *IDN?")
            assert answer.startswith("error "), (protocol, answer)
            assert time.monotonic() - started < 3, (protocol, answer)
        gateway.wait_for("lost (")
        sim = Simulator(tmp_path, "--port", str(port))
        gateway.wait_for("back after")
        for c in clients.values():
            assert c.do("query *IDN?").startswith("ok " + IDN_PREFIX)
            c.close()
    finally:
        gateway.stop()
        sim.stop()


def test_off_when_abandoned_switches_off_only_for_a_client_that_went_without_closing(tmp_path):
    cases = [
        # (gateway option, how the client that switched the output on goes, switched off)
        (True, "kill", True),
        (True, "close", False),
        (False, "kill", False),
    ]
    for option, how, switched_off in cases:
        sim = Simulator(tmp_path)
        gateway = Gateway(tmp_path, sim.resource, *(["--off-when-abandoned"] if option else []))
        try:
            c = gateway.client("vxi11")
            assert c.do("write OUTPUT ON") == "ok"
            assert c.do("query OUTPUT?").startswith("ok ")
            c.kill() if how == "kill" else c.close()
            if switched_off:
                log = gateway.wait_for("output switched off")
                assert any("went without closing it" in line for line in log)
                deadline = time.monotonic() + 3
                while "OUTPUT OFF" not in sim.received() and time.monotonic() < deadline:
                    time.sleep(0.02)
            else:
                time.sleep(0.5)
            assert ("OUTPUT OFF" in sim.received()) == switched_off, (option, how, sim.received())
        finally:
            gateway.stop()
            sim.stop()


def test_max_clients_and_idle_timeout_bound_the_clients(tmp_path):
    sim = Simulator(tmp_path)
    gateway = Gateway(tmp_path, sim.resource, "--socket", "--max-clients", "1", "--idle-timeout", "0.5")
    try:
        with gateway.raw() as first, gateway.raw() as second:
            second.settimeout(5)
            assert second.recv(16) == b"", "a client beyond --max-clients was served"
            first.settimeout(5)
            started = time.monotonic()
            assert first.recv(16) == b""
            assert time.monotonic() - started < 3
        gateway.wait_for("connection refused, --max-clients reached")
        gateway.wait_for("closed: idle")
    finally:
        gateway.stop()
        sim.stop()


def test_require_encryption_lets_only_authenticated_hislip_sessions_reach_the_instrument(tmp_path, monkeypatch):
    # The kept certificate in a folder of the test's; the users file from --add-user.
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    users = tmp_path / "users"
    added = subprocess.run([tool_path(), "serve", "--add-user", "alice", "--users", str(users)],
                           input="wonderland\n", capture_output=True, text=True, timeout=30)
    assert added.returncode == 0, added.stderr
    assert "wonderland" not in users.read_text()
    sim = Simulator(tmp_path)
    gateway = Gateway(tmp_path, sim.resource, "--hislip", "--require-encryption", "--users", str(users))
    try:
        log = gateway.wait_for("fingerprint SHA256:")
        fingerprint = next(line for line in log if "fingerprint" in line).split("fingerprint ")[1]
        store = tmp_path / "credentials"
        store.write_text("[lab]\nuser = alice\nsecret = wonderland\nfingerprint = %s\n" % fingerprint)
        store.chmod(0o600)
        gateway.env["KELOX_VISA_CREDENTIALS"] = str(store)
        secure = gateway.names["hislip"].replace("TCPIP0::", "TCPIP0::lab@")
        c = Client(gateway.env)
        assert c.do("open %s 2000" % secure) == "ok"
        assert c.do("query *IDN?").startswith("ok " + IDN_PREFIX)
        c.close()
        # Without a credential: the status that says encryption and credentials are needed.
        c = Client(gateway.env)
        assert c.do("open %s 2000" % gateway.names["hislip"]) == "error VI_ERROR_NPERMISSION"
        c.close()
        # A HiSLIP 1.1 client: FatalError 5, and a line in the log.
        host, port = gateway.names["hislip"].split("::")[1], gateway.names["hislip"].split(",")[1].split("::")[0]
        with socket.create_connection((host, int(port)), timeout=5) as old:
            old.sendall(b"HS" + bytes([0, 0]) + (0x01015445).to_bytes(4, "big") + (7).to_bytes(8, "big") +
                        b"hislip0")
            answer = old.recv(16)
            assert answer[2:4] == bytes([2, 5]), answer
        log = gateway.wait_for("refused a HiSLIP 1.1 client")
        assert any("authenticated 'alice' with SCRAM-SHA-256-PLUS" in line for line in log)
        assert not any("wonderland" in line for line in log)
        assert sim.received() == ["*IDN?", "*IDN?"]  # the gateway's own at open, then alice's
    finally:
        gateway.stop()
        sim.stop()
