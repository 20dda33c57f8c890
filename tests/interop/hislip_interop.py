#!/usr/bin/python3
"""PyVISA, written elsewhere, loading libkelox_visa against kelox-sim
--hislip on a free loopback port: query, read_stb, clear, exclusive and
shared locks, the attributes, and service-request events with the queue and
a handler. (The pure-Python backend packaged in Debian has no HiSLIP.)

Usage: hislip_interop.py <kelox-sim> <libkelox_visa.so>
Exit status: 0 passed, 1 failed, 77 skipped (no PyVISA, or a sanitized build).
"""

import os
import subprocess
import sys
import time

from checks import run_checks

SKIP = 77


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def start_sim(sim):
    proc = subprocess.Popen([sim, "--hislip", "--port", "0", "--time-scale", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    resource = proc.stdout.readline().strip()
    if "::hislip0," not in resource:
        proc.kill()
        raise RuntimeError("kelox-sim printed %r" % resource)
    return proc, resource


def session(library, resource, rm=None):
    import pyvisa

    rm = rm or pyvisa.ResourceManager(library)
    inst = rm.open_resource(resource)
    inst.timeout = 2000
    inst.read_termination = "\n"
    inst.write_termination = "\n"
    return rm, inst


def check_io(library, resource):
    from pyvisa import constants

    rm, inst = session(library, resource)
    try:
        assert inst.get_visa_attribute(constants.VI_ATTR_TCPIP_IS_HISLIP) == constants.VI_TRUE
        assert inst.query("*IDN?").startswith("*IDN ")
        inst.write("USET 3.25")
        assert inst.query("USET?") == "USET 3.250", "set point not read back"
        inst.write("*IDN?")
        assert inst.read_stb() & 0x10, "no message available in the status byte"
        inst.clear()
        assert inst.read_stb() & 0x10 == 0, "clear left the reply"
        inst.lock_excl()
        assert inst.query("USET?") == "USET 3.250"
        inst.unlock()
        # Opened (and its attributes set) before the lock keeps it from setting any.
        _, other = session(library, resource, rm)
        key = inst.lock(requested_key="bench")
        assert key in ("bench", b"bench"), key
        try:
            # The server holds the shared lock: another session joins by its key.
            assert other.lock(requested_key="bench") in ("bench", b"bench")
            assert other.query("USET?") == "USET 3.250"
            other.unlock()
        finally:
            other.close()
        inst.unlock()
    finally:
        inst.close()
        rm.close()


def check_events(library, resource):
    from pyvisa import constants

    srq = constants.EventType.service_request
    rm, inst = session(library, resource)
    try:
        inst.enable_event(srq, constants.EventMechanism.queue)
        inst.write("SIM:SRQ")
        response = inst.wait_on_event(srq, 5000)
        assert response.event.event_type == srq, response.event.event_type
        response.event.close()
        assert inst.read_stb() & 0x40, "no service request in the status byte"
        inst.disable_event(srq, constants.EventMechanism.queue)

        seen = []

        def handler(session, event_type, context, user_handle):
            seen.append(event_type)
            return 0

        handle = inst.install_handler(srq, handler, 7)
        inst.enable_event(srq, constants.EventMechanism.handler)
        inst.write("SIM:SRQ")
        until = time.monotonic() + 5
        while not seen and time.monotonic() < until:
            time.sleep(0.02)
        assert seen == [srq], seen
        inst.disable_event(srq, constants.EventMechanism.handler)
        inst.uninstall_handler(srq, handler, handle)
    finally:
        inst.close()
        rm.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sim, library = sys.argv[1], sys.argv[2]
    try:
        import pyvisa  # noqa: F401
    except ImportError:
        skip("needs PyVISA (Debian package python3-pyvisa)")
    if os.environ.get("KELOX_SANITIZE"):
        skip("a sanitized library cannot load into python3")
    proc, resource = start_sim(sim)
    try:
        failed = run_checks((("query, status byte, clear, locks", lambda: check_io(library, resource)),
                             ("events by queue and by handler",
                              lambda: check_events(library, resource))))
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
