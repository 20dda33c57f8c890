#!/usr/bin/python3
"""No readable command text on the wire after StartTLS: one encrypted,
authenticated session of libkelox_visa with each HiSLIP 2.0 server (TLS on
both channels, SCRAM): the tests' independent one, and kelox-sim
--require-encryption with a users file --add-user wrote (the server layer's,
which the gateway serves with too), each captured on the loopback of a
private network namespace. Debian's tshark, told the port is HiSLIP, must
decode the plaintext start (Initialize, AsyncInitialize, AsyncStartTLS and
its answer, StartTLS); told it is TLS, it must find the handshakes and
application data; and no captured byte may hold a command line or reply
the session sent or read, nor the user's secret.

Usage: hislip_secure_tshark.py <secure_hislip_server> <kelox-sim> <libkelox_visa.so>
Exit status: 0 passed, 1 failed, 77 skipped (no tshark, no namespace, or a
sanitized build).
"""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import private_netns  # noqa: E402

SKIP = 77
COMMANDS = [b"*IDN?\n", b"UOUT?\n", b"USET 12.345\n"]
SECRET = b"wonderland"
PLAINTEXT_TYPES = {0, 1, 17, 18, 28, 29, 30}  # the handshakes and the start of TLS


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def one_session(library, resource):
    visa = ctypes.CDLL(library)
    for f in ("viOpenDefaultRM", "viOpen", "viWrite", "viRead", "viClose"):
        getattr(visa, f).restype = ctypes.c_int32
    rm, vi = ctypes.c_uint32(), ctypes.c_uint32()
    assert visa.viOpenDefaultRM(ctypes.byref(rm)) >= 0
    status = visa.viOpen(rm, resource.encode(), 0, 5000, ctypes.byref(vi))
    if status < 0:
        raise RuntimeError("viOpen %s: %#x" % (resource, status & 0xFFFFFFFF))
    n = ctypes.c_uint32()
    buf = ctypes.create_string_buffer(256)
    replies = []
    for line in COMMANDS:
        assert visa.viWrite(vi, line, len(line), ctypes.byref(n)) >= 0
        if b"?" in line:
            assert visa.viRead(vi, buf, len(buf), ctypes.byref(n)) >= 0
            replies.append(buf.raw[:n.value])
    visa.viClose(rm)
    return replies


def tshark(capture, decode_as, *fields):
    out = subprocess.run(["tshark", "-r", capture, "-d", decode_as, "-o", "tcp.desegment_tcp_streams:TRUE",
                          "-T", "fields", "-E", "separator=;"] + sum((["-e", f] for f in fields), []),
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise RuntimeError("tshark: " + out.stderr)
    return [line.split(";") for line in out.stdout.splitlines()]


def start_independent(server, work):
    """The tests' own server: it writes the credential store itself."""
    proc = subprocess.Popen([server, work], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return proc, proc.stdout.readline().strip()


def start_sim(sim, work):
    """kelox-sim --require-encryption: alice added to a users file, her
    credential pinning the certificate the simulator made and printed."""
    env = dict(os.environ, XDG_CONFIG_HOME=work)
    users = os.path.join(work, "users")
    subprocess.run([sim, "--add-user", "alice", "--users", users], input=SECRET + b"\n", env=env,
                   check=True, capture_output=True, timeout=30)
    proc = subprocess.Popen([sim, "--hislip", "--port", "0", "--require-encryption", "--users", users],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, text=True)
    started = proc.stderr.readline()
    resource = proc.stdout.readline().strip()
    fingerprint = started.split("fingerprint ")[1].strip()
    store = os.path.join(work, "credentials")
    with open(store, "w") as f:
        f.write("[bench]\nuser = alice\nsecret = %s\nfingerprint = %s\n" % (SECRET.decode(), fingerprint))
    os.chmod(store, 0o600)
    return proc, resource.replace("TCPIP0::", "TCPIP0::bench@")


def inside(independent, sim, library):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    failed = 0
    for name, start, server in (("independent server", start_independent, independent),
                                ("kelox-sim", start_sim, sim)):
        print("--- %s" % name)
        failed += capture_one(start, server, library)
    return 1 if failed else 0


def capture_one(start, server, library):
    work = tempfile.mkdtemp()
    capture = os.path.join(work, "secure.pcapng")
    proc, resource = start(server, work)
    dumpcap = None
    try:
        port = int(resource.split(",")[1].split("::")[0])
        os.environ["KELOX_VISA_CREDENTIALS"] = os.path.join(work, "credentials")
        dumpcap = subprocess.Popen(["dumpcap", "-q", "-i", "lo", "-f", "tcp port %d" % port, "-w", capture],
                                   stderr=subprocess.PIPE, text=True)
        until = time.monotonic() + 10
        while not os.path.exists(capture) and time.monotonic() < until:
            time.sleep(0.05)
        time.sleep(0.3)
        if dumpcap.poll() is not None:
            skip("dumpcap cannot capture here: " + dumpcap.stderr.read().strip())
        replies = one_session(library, resource)
        time.sleep(0.3)
    finally:
        if dumpcap is not None and dumpcap.poll() is None:
            dumpcap.terminate()
            dumpcap.wait(timeout=10)
        proc.stdin.close()
        proc.terminate()
        proc.wait(timeout=10)

    failed = 0
    payload = b"".join(bytes.fromhex(p.replace(":", "")) for (p,) in tshark(capture, "tcp.port==%d,hislip" % port,
                                                                         "tcp.payload") if p)
    for text in COMMANDS + [r for r in replies] + [SECRET]:
        if text.strip() and text.strip() in payload:
            failed += 1
            print("FAIL readable on the wire: %r" % text)
    types = set()
    for (kinds,) in tshark(capture, "tcp.port==%d,hislip" % port, "hislip.messagetype"):
        types.update(int(v, 0) for v in kinds.split(",") if v)
    missing = PLAINTEXT_TYPES - types
    if missing:
        failed += 1
        print("FAIL plaintext HiSLIP messages not decoded: %s (seen %s)" % (sorted(missing), sorted(types)))
    records = set()
    # TLS 1.3 shows an encrypted record's type as its opaque type.
    for row in tshark(capture, "tcp.port==%d,tls" % port, "tls.record.content_type", "tls.record.opaque_type"):
        for kinds in row:
            records.update(int(v, 0) for v in kinds.split(",") if v)
    if not {22, 23} <= records:  # handshake, application data
        failed += 1
        print("FAIL no TLS handshake and application data (record types %s)" % sorted(records))
    shutil.rmtree(work, ignore_errors=True)
    if not failed:
        print("ok   %d bytes captured, no command text, TLS records %s" % (len(payload), sorted(records)))
    return 1 if failed else 0


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2], sys.argv[3], sys.argv[4]))
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    if shutil.which("tshark") is None or shutil.which("dumpcap") is None:
        skip("needs tshark (Debian package tshark)")
    if os.environ.get("KELOX_SANITIZE"):
        skip("a sanitized library cannot load into python3")
    private_netns.reenter(__file__, skip, timeout=110)


if __name__ == "__main__":
    main()
