#!/usr/bin/python3
"""PyVISA's VISA-library backend loads libkelox_visa.so and opens supplies by the
aliases of the VISA's configuration file and of KELOX_VISA_ALIASES: open_resource,
resource_info (viParseRsrcEx's alias) and list_resources by alias, against
kelox-sim over TCP and behind its Prologix adapter (found by a poll of the bus).

Usage: pyvisa_aliases.py <path to kelox-sim> <path to libkelox_visa.so>
Exit status: 0 passed, 1 failed, 77 skipped.
"""

import os
import subprocess
import sys
import tempfile

from checks import run_checks

SKIP = 77
FIND_ALIASES = 0x3FFF8002  # KELOX_ATTR_FIND_ALIASES, kelox_visa_io.h


def main(sim_path, library):
    if os.environ.get("KELOX_SANITIZE"):
        print("skipped: sanitized build")
        return SKIP
    try:
        import pyvisa
    except ImportError:
        print("skipped: pyvisa is not installed (Debian package python3-pyvisa)")
        return SKIP
    os.environ["KELOX_VISA_DISCOVERY"] = "off"
    os.environ.pop("KELOX_VISA_FIND_ALIASES", None)
    config = tempfile.TemporaryDirectory()
    os.environ["XDG_CONFIG_HOME"] = config.name
    tcp = subprocess.Popen([sim_path, "--port", "0"], stdout=subprocess.PIPE, text=True)
    gpib = subprocess.Popen([sim_path, "--prologix", "--port", "0"], stdout=subprocess.PIPE, text=True)
    try:
        resource = tcp.stdout.readline().strip()
        key, _, boards = gpib.stdout.readline().strip().partition("=")
        assert key == "KELOX_VISA_GPIB_BOARDS", key
        os.environ["KELOX_VISA_GPIB_BOARDS"] = boards
        assert gpib.stdout.readline().strip() == "GPIB0::1::INSTR"
        os.makedirs(os.path.join(config.name, "kelox"))
        with open(os.path.join(config.name, "kelox", "visa.conf"), "w") as f:
            f.write("alias psu1 = %s\n" % resource)
        os.environ["KELOX_VISA_ALIASES"] = "bench=GPIB0::1::INSTR"
        rm = pyvisa.ResourceManager(library)

        def opens_by_alias():
            for name, full in (("psu1", resource), ("bench", "GPIB0::1::INSTR")):
                inst = rm.open_resource(name, read_termination="\n", write_termination="\n", timeout=2000)
                try:
                    assert inst.query("*IDN?").startswith("*IDN "), name
                    assert inst.resource_name == full, inst.resource_name
                finally:
                    inst.close()

        def resource_info_gives_the_alias():
            info = rm.resource_info("PSU1")
            assert (info.resource_name, info.alias, info.resource_class) == (resource, "psu1", "SOCKET"), info
            assert rm.resource_info(resource).alias == "psu1"
            assert rm.resource_info("GPIB0::2::INSTR").alias is None  # none: PyVISA's None for ""

        def lists_by_alias_when_asked():
            assert rm.list_resources("GPIB?*INSTR") == ("GPIB0::1::INSTR",)
            rm.visalib.set_attribute(rm.session, FIND_ALIASES, 1)
            assert rm.list_resources("GPIB?*INSTR") == ("bench",)

        failed = run_checks([("open_resource by alias", opens_by_alias),
                             ("resource_info's alias", resource_info_gives_the_alias),
                             ("list_resources by alias", lists_by_alias_when_asked)])
        rm.close()
    finally:
        for sim in (tcp, gpib):
            sim.terminate()
            sim.wait(10)
        config.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
