"""Runs a script again inside a private network namespace of its own, with
its own loopback: there port 111 is free for a VXI-11 port mapper and no
packet reaches the machine's network. Used by the VXI-11 interoperation test
and the VXI-11 benchmark."""
import os
import shutil
import subprocess
import sys


def reenter(script, skip, timeout):
    """Runs `script` with "--inside" and this process's arguments in a new
    network namespace and exits with its status; calls skip(reason) where no
    namespace can be made (skip does not return)."""
    unshare = shutil.which("unshare")
    if unshare is None:
        skip("no unshare (Debian package util-linux)")
    if shutil.which("ip") is None:
        skip("no ip to bring loopback up (Debian package iproute2)")
    flags = ["-n"] if os.geteuid() == 0 else ["-rn"]
    if subprocess.run([unshare] + flags + ["true"], capture_output=True).returncode != 0:
        skip("cannot make a network namespace here (unshare %s)" % " ".join(flags))
    cmd = [unshare] + flags + [sys.executable, os.path.abspath(script), "--inside"] + sys.argv[1:]
    sys.exit(subprocess.run(cmd, timeout=timeout).returncode)
