#!/usr/bin/python3
"""PyVISA's VISA-library backend loads libkelox_visa.so and drives two
supplies on the GPIB bus of kelox-sim --prologix (its adapter on a loopback
port, declared as the simulator's first line says): queries, the status
byte, clear, trigger, REN, the GPIB attributes, a service request and the
resource list.

Usage: pyvisa_gpib.py <path to kelox-sim> <path to libkelox_visa.so>
Exit status: 0 passed, 1 failed, 77 skipped.
"""

import os
import subprocess
import sys

SKIP = 77
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def main(sim_path, library):
    os.environ["KELOX_VISA_DISCOVERY"] = "off"
    if os.environ.get("KELOX_SANITIZE"):
        print("skipped: sanitized build")
        return SKIP
    try:
        import pyvisa
        from pyvisa import constants
    except ImportError:
        print("skipped: pyvisa is not installed (Debian package python3-pyvisa)")
        return SKIP

    sim = subprocess.Popen([sim_path, "--prologix", "--count", "2", "--port", "0", "--time-scale", "0"],
                           stdout=subprocess.PIPE, text=True)
    try:
        key, _, boards = sim.stdout.readline().strip().partition("=")
        names = [sim.stdout.readline().strip() for _ in range(2)]
        check(key == "KELOX_VISA_GPIB_BOARDS" and boards.startswith("0=prologix:tcp:127.0.0.1:"),
              "the first line declares the board: %r" % boards)
        check(names == ["GPIB0::1::INSTR", "GPIB0::2::INSTR"], "resource names %r" % names)
        os.environ["KELOX_VISA_GPIB_BOARDS"] = boards

        rm = pyvisa.ResourceManager(library)
        check(rm.list_resources("GPIB?*INSTR") == ("GPIB0::1::INSTR", "GPIB0::2::INSTR"),
              "list_resources over the bus")
        one = rm.open_resource("GPIB0::1::INSTR", read_termination="\n", write_termination="\n",
                               timeout=2000)
        two = rm.open_resource("GPIB0::2::INSTR", read_termination="\n", write_termination="\n",
                               timeout=2000)
        check(one.query("*IDN?").startswith("*IDN "), "*IDN? over GPIB")
        one.write("USET 4.5")
        two.write("USET 1.25")
        check(one.query("USET?") == "USET 4.500", "the first supply's setting")
        check(two.query("USET?") == "USET 1.250", "the second supply's setting")
        check(one.primary_address == 1 and two.primary_address == 2, "VI_ATTR_GPIB_PRIMARY_ADDR")
        check(one.get_visa_attribute(constants.VI_ATTR_INTF_TYPE) == constants.InterfaceType.gpib,
              "the interface type")
        one.write("USET?")
        check(one.read_stb() == 0x10, "the status byte shows a reply waiting")
        one.clear()
        check(one.read_stb() == 0, "the clear dropped it")
        one.assert_trigger()
        one.control_ren(constants.RENLineOperation.asrt_address_llo)
        one.control_ren(constants.RENLineOperation.deassert_gtl)
        two.write("SIM:SRQ")
        # It returns once the status byte it reads has RQS; reading cleared it.
        two.wait_for_srq(5000)
        check(two.read_stb() & 0x40 == 0, "the service request was read")
        one.close()
        two.close()
        rm.close()
    finally:
        sim.terminate()
        sim.wait(10)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
