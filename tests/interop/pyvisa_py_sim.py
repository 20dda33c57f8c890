#!/usr/bin/python3
"""PyVISA with its pure-Python backend (pyvisa-py, written elsewhere) opens
kelox-sim as a plain socket instrument: it identifies it, sets and reads back
a value, and reads the event status of refused commands. That a client of
its own talks to the simulator shows the simulator speaks the protocol of a
standard socket instrument.

Usage: pyvisa_py_sim.py <path to kelox-sim>
Starts the simulator on a free loopback port and stops it at the end.
Exit status: 0 passed, 1 failed, 77 skipped (no pyvisa or pyvisa-py).
"""

import select
import subprocess
import sys

SKIP = 77
COMMAND_ERROR = 32  # event status bit of an unknown header
EXECUTION_ERROR = 16  # event status bit of a value out of range

try:
    import pyvisa
    import pyvisa_py  # noqa: F401  (the "@py" backend)
except ImportError as error:
    print(f"skipped: {error} (Debian packages python3-pyvisa python3-pyvisa-py)")
    sys.exit(SKIP)


def start_simulator(path):
    """The simulator and the resource name it prints first, within 10 s."""
    sim = subprocess.Popen([path, "--port", "0"], stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([sim.stdout], [], [], 10)
    resource = sim.stdout.readline().strip() if ready else ""
    if not resource:
        stop_simulator(sim)
        raise RuntimeError("kelox-sim printed no resource name")
    return sim, resource


def stop_simulator(sim):
    sim.terminate()
    try:
        sim.wait(timeout=5)
    except subprocess.TimeoutExpired:
        sim.kill()
        sim.wait()


class Checks:
    def __init__(self):
        self.failures = 0

    def equal(self, what, got, expected):
        if got == expected:
            print(f"ok   {what}: {got!r}")
        else:
            print(f"FAIL {what}: {got!r}, expected {expected!r}")
            self.failures += 1


def talk(resource, checks):
    rm = pyvisa.ResourceManager("@py")
    try:
        inst = rm.open_resource(resource, read_termination="\n", write_termination="\n",
                                timeout=5000)
        try:
            header, _, fields = inst.query("*IDN?").partition(" ")
            checks.equal("identification header", header, "*IDN")
            checks.equal("manufacturer", fields.split(",")[0], "TARVELL-OSTRANIK")
            checks.equal("event status after open", inst.query("*ESR?"), "0")

            inst.write("USET 12.5")
            checks.equal("voltage set point read back", inst.query("USET?"), "USET 12.500")
            inst.write("OUTPUT ON")
            checks.equal("output read back", inst.query("OUTPUT?"), "OUTPUT ON")
            checks.equal("event status after good commands", inst.query("*ESR?"), "0")

            inst.write("NO_SUCH_HEADER 1")
            checks.equal("event status after an unknown header", inst.query("*ESR?"),
                         str(COMMAND_ERROR))
            checks.equal("event status once read", inst.query("*ESR?"), "0")

            inst.write("USET 99")
            checks.equal("event status after a value out of range", inst.query("*ESR?"),
                         str(EXECUTION_ERROR))
            checks.equal("voltage set point kept", inst.query("USET?"), "USET 12.500")
        finally:
            inst.close()
    finally:
        rm.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    sim, resource = start_simulator(sys.argv[1])
    checks = Checks()
    try:
        print(f"resource {resource}")
        talk(resource, checks)
    except Exception as error:  # a PyVISA error or time-out fails the check, not the script
        print(f"FAIL {type(error).__name__}: {error}")
        checks.failures += 1
    finally:
        stop_simulator(sim)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
