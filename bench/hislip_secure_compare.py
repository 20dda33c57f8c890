#!/usr/bin/python3
"""A query over an encrypted, authenticated HiSLIP session against the same
query over plain HiSLIP, once the sessions are open: the driver's typed get
(kelox_measOutVolt, state checking off) through the bundled VISA, against
two processes of the tests' independent HiSLIP 2.0 server
(tests/hislip/secure_server_main.cpp, built as bench_secure_hislip_server), one requiring TLS and SCRAM
authentication (credential "bench", SCRAM-SHA-256-PLUS over TLS 1.3), one
serving plain HiSLIP, interleaved as hislip_compare.py does (each round
gives every client one burst, in an order that turns round by round; a
ratio is the median over the rounds of two clients' rates in the same
round). Two raw HiSLIP sessions to the plain server are the control row.
Then the same against two kelox-sim processes (the server layer's HiSLIP
server, which the gateway serves with too): one with --require-encryption
and a users file, its kept certificate pinned, one plain.
Servers on CPUs 2-3, clients on CPUs 4-5 (when there are at least 6).

usage: hislip_secure_compare.py BUILD_DIR [rounds, default 15] [calls per burst, default 300]

Prints result rows (see result_row.hpp); lines starting "#" are details."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hislip_compare import SERVER_CPUS, Clients, Server, compare_main, pinned, rounds_of, row  # noqa: E402


class SecureSim(Server):
    """kelox-sim --require-encryption: alice in a users file, her credential
    ("bench" in folder/credentials) pinning the certificate it made."""

    def __init__(self, sim, folder):
        env = dict(os.environ, XDG_CONFIG_HOME=folder)
        users = os.path.join(folder, "users")
        subprocess.run([sim, "--add-user", "alice", "--users", users], input=b"wonderland\n",
                       env=env, check=True, capture_output=True, timeout=30)
        self.proc = subprocess.Popen(pinned(SERVER_CPUS) + [sim, "--hislip", "--port", "0", "--time-scale", "0",
                                                            "--require-encryption", "--users", users],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        fingerprint = self.proc.stderr.readline().split("fingerprint ")[-1].strip()
        self.resource = self.proc.stdout.readline().strip().replace("TCPIP0::", "TCPIP0::bench@")
        with open(os.path.join(folder, "credentials"), "w") as f:
            f.write("[bench]\nuser = alice\nsecret = wonderland\nfingerprint = %s\n" % fingerprint)
        os.chmod(os.path.join(folder, "credentials"), 0o600)
        if "bench@" not in self.resource or not fingerprint.startswith("SHA256:"):
            self.stop()
            raise RuntimeError("kelox-sim --require-encryption did not start")


def compare(secure, plain, credentials, clients_path, rounds, calls, at):
    """The driver over both, and two raw sessions to the plain one."""
    clients = Clients(clients_path, [plain.resource, secure.resource],
                      {"KELOX_VISA_CREDENTIALS": credentials})
    try:
        names = ["0", "1", "raw", "raw2"]
        for n in names:  # warm-up, not counted
            clients.burst(n, "get", calls // 4)
        r = rounds_of(clients, names, "get", rounds, calls)
        row("HiSLIP typed get, driver, TLS and SCRAM%s" % at, r["1"], "driver over plain HiSLIP%s" % at, r["0"],
            ">= 0.9")
        row("HiSLIP typed get, driver over plain HiSLIP%s" % at, r["0"], "raw HiSLIP session", r["raw"])
        row("HiSLIP typed get, raw session, control%s" % at, r["raw2"], "raw HiSLIP session", r["raw"])
    finally:
        clients.stop()


def run(build, rounds, calls):
    server = os.path.join(build, "bench", "bench_secure_hislip_server")
    clients_path = os.path.join(build, "bench", "bench_hislip_clients")
    with tempfile.TemporaryDirectory() as secure_dir, tempfile.TemporaryDirectory() as plain_dir:
        secure = Server([server, secure_dir])
        plain = Server([server, plain_dir, "--plain"])
        try:
            # 0 plain, 1 encrypted and authenticated; raw and raw2 to the plain server.
            compare(secure, plain, os.path.join(secure_dir, "credentials"), clients_path, rounds, calls, "")
        finally:
            for s in (secure, plain):
                s.stop()
    sim = os.path.join(build, "sim", "kelox-sim")
    with tempfile.TemporaryDirectory() as secure_dir:
        secure = SecureSim(sim, secure_dir)
        plain = Server([sim, "--hislip", "--port", "0", "--time-scale", "0"])
        try:
            compare(secure, plain, os.path.join(secure_dir, "credentials"), clients_path, rounds, calls,
                    ", kelox-sim")
        finally:
            for s in (secure, plain):
                s.stop()


def main():
    compare_main(__doc__, run)


if __name__ == "__main__":
    main()
