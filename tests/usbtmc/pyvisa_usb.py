#!/usr/bin/python3
"""PyVISA over USB in the USB test machine, as two independent clients of the
simulator's device: PyVISA's VISA-library backend loading libkelox_visa (a
query, the status byte, a clear, a service request as an event) and the
pure-Python backend (pyvisa-py), which reaches the device through libusb
(python3-usb) and not through the kernel's usbtmc driver.

Usage: pyvisa_usb.py LIBRARY|@py RESOURCE
"""
import sys
import time

import pyvisa
from pyvisa import constants

IDENTITY = "*IDN TARVELL-OSTRANIK,PSU 60-180,SIM000001,1.00-SIM"


def check(what, got, expected):
    if got != expected:
        print(f"FAIL {what}: {got!r}, expected {expected!r}")
        sys.exit(1)
    print(f"ok   {what}")


def main():
    backend, resource = sys.argv[1], sys.argv[2]
    rm = pyvisa.ResourceManager(backend)
    inst = rm.open_resource(resource, read_termination="\n", write_termination="\n",
                            timeout=3000)
    check("query", inst.query("*IDN?"), IDENTITY)
    check("a setting and its query", (inst.write("USET 3.25"), inst.query("USET?"))[1],
          "USET 3.250")
    if backend == "@py":
        return
    inst.write("*IDN?")
    # The status byte comes on the control endpoint, the query went on
    # bulk-out: the device may answer the one before it has run the other.
    for _ in range(100):
        if inst.read_stb() & 0x10:
            break
        time.sleep(0.02)
    check("status byte with a reply waiting", inst.read_stb() & 0x10, 0x10)
    inst.clear()
    check("status byte after the clear", inst.read_stb() & 0x10, 0)
    inst.enable_event(constants.EventType.service_request, constants.EventMechanism.queue)
    inst.write("SIM:SRQ")
    event = inst.wait_on_event(constants.EventType.service_request, 5000)
    check("service request event", event.event_type, constants.EventType.service_request)
    check("status byte of the request", inst.read_stb() & 0x40, 0x40)
    inst.disable_event(constants.EventType.service_request, constants.EventMechanism.queue)
    check("find", resource in rm.list_resources("USB?*INSTR"), True)
    inst.close()
    rm.close()


if __name__ == "__main__":
    main()
