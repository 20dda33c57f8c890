#!/usr/bin/python3
"""Typed get and checked set over USB: the driver (libkelox_32 over the
bundled VISA and the kernel's usbtmc driver) against PyVISA's pure-Python
backend (pyvisa-py, through libusb) on the same simulated device, and
against a raw client of /dev/usbtmc0, in one interleaved run inside the USB
test machine (tools/usb-vm.sh). The machine is emulated, so only ratios
mean anything: each round gives every client one burst, in an order that
turns round by round, and a ratio is the median over the rounds of the two
clients' rates in the same round. A second raw client is the control row
(raw against raw: the ratios' noise).

pyvisa-py takes the device from the kernel's driver (it detaches it and sets
the configuration), so each round has two halves: the kernel driver's
clients (the driver, two raw clients) with their sessions opened afresh,
then pyvisa-py, after which the kernel's driver is attached again. Session
set-up is outside the bursts. The simulator runs on the machine's CPU 1, the
clients on CPU 0.

usage: usbtmc_compare.py BUILD_DIR [rounds, default 9] [calls per burst, default 40]

Prints result rows (see result_row.hpp); lines starting "#" are details.
  get: kelox_measOutVolt with state checking off / pyvisa-py query "UOUT?" /
       raw write "UOUT?\\n" and read
  set: kelox_SetVoltageValue with state checking on / pyvisa-py write of the
       set line and query "*ESR?" / raw write of the set line, write
       "*ESR?\\n", read"""
import ctypes
import os
import statistics
import subprocess
import sys
import time

import result_row  # bench/result_row.py, beside this script

HERE = os.path.dirname(os.path.abspath(__file__))


def skip(reason):
    print("result|USB comparison|not run: %s||||" % reason, flush=True)
    sys.exit(0)


def outside(build, rounds, calls):
    """Boots the USB test machine and runs this script again inside it."""
    vm = os.path.join(HERE, "..", "tools", "usb-vm.sh")
    proc = subprocess.run([vm, "--no-sim", "--sim",
                           os.path.join(build, "sim", "kelox-sim"), "--", "/usr/bin/python3",
                           os.path.abspath(__file__), "--inside", build, str(rounds), str(calls)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=900)
    sys.stdout.write(proc.stdout)
    if proc.returncode == 77:
        skip(proc.stderr.strip().splitlines()[-1] if proc.stderr.strip() else "no USB test machine")
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr)
        skip("the USB test machine failed (exit %d)" % proc.returncode)


def wait_for(path, present):
    for _ in range(400):
        if os.path.exists(path) == present:
            return
        time.sleep(0.05)
    raise RuntimeError("%s did not %s" % (path, "appear" if present else "go"))


class Device:
    """kelox-sim --usbtmc plugged into the dummy controller."""

    def __init__(self, build):
        gadget, ffs = os.environ["KELOX_USB_GADGET"], os.environ["KELOX_USB_FFS"]
        self.gadget = gadget
        os.symlink(gadget + "/functions/ffs.tmc0", gadget + "/configs/c.1/ffs.tmc0")
        self.sim = subprocess.Popen(["taskset", "-c", "1", os.path.join(build, "sim", "kelox-sim"),
                                     "--usbtmc", ffs + "/0", "--time-scale", "0"],
                                    stdout=subprocess.PIPE, text=True)
        self.resource = self.sim.stdout.readline().strip()
        with open(gadget + "/UDC", "w") as f:
            f.write(os.environ["KELOX_USB_UDC"] + "\n")
        wait_for("/dev/usbtmc0", True)

    def give_back_to_the_kernel(self):
        import usb.core
        dev = usb.core.find(idVendor=0x1234, idProduct=0x5678)
        if not dev.is_kernel_driver_active(0):
            dev.attach_kernel_driver(0)
        wait_for("/dev/usbtmc0", True)

    def stop(self):
        with open(self.gadget + "/UDC", "w") as f:
            f.write("\n")
        self.sim.terminate()
        self.sim.wait(timeout=10)


class Driver:
    def __init__(self, build, resource):
        self.lib = ctypes.CDLL(os.path.join(build, "src", "libkelox_32.so"))
        self.vi = ctypes.c_uint32()
        st = self.lib.kelox_init(resource.encode(), 1, 1, ctypes.byref(self.vi))
        if st != 0:
            raise RuntimeError("kelox_init: %#x" % (st & 0xFFFFFFFF))
        self.lib.kelox_SetVoltageValue.argtypes = [ctypes.c_uint32, ctypes.c_double]
        self.volts = ctypes.c_double()

    def close(self):
        self.lib.kelox_close(self.vi)

    def burst(self, op, calls):
        self.lib.kelox_errorCheckState(self.vi, 1 if op == "set" else 0)
        start = time.perf_counter()
        for i in range(calls):
            if op == "get":
                st = self.lib.kelox_measOutVolt(self.vi, ctypes.byref(self.volts))
            else:
                st = self.lib.kelox_SetVoltageValue(self.vi, 1.0 + (i % 2))
            if st != 0:
                raise RuntimeError("driver %s: %#x" % (op, st & 0xFFFFFFFF))
        return calls / (time.perf_counter() - start)


class Raw:
    def __init__(self, node):
        self.fd = os.open(node, os.O_RDWR)

    def close(self):
        os.close(self.fd)

    def burst(self, op, calls):
        start = time.perf_counter()
        for i in range(calls):
            if op == "get":
                os.write(self.fd, b"UOUT?\n")
            else:
                os.write(self.fd, b"USET %d.000000\n" % (1 + i % 2))
                os.write(self.fd, b"*ESR?\n")
            reply = os.read(self.fd, 4096)
            if not reply.endswith(b"\n"):
                raise RuntimeError("raw %s: %r" % (op, reply))
        return calls / (time.perf_counter() - start)


class PyVisaPy:
    def __init__(self, resource):
        import pyvisa
        self.rm = pyvisa.ResourceManager("@py")
        self.inst = self.rm.open_resource(resource, read_termination="\n",
                                          write_termination="\n", timeout=5000)

    def close(self):
        self.inst.close()
        self.rm.close()

    def burst(self, op, calls):
        start = time.perf_counter()
        for i in range(calls):
            if op == "get":
                float(self.inst.query("UOUT?").split()[1])
            else:
                self.inst.write("USET %d.000000" % (1 + i % 2))
                if int(self.inst.query("*ESR?").split()[-1]) & 0x3C:
                    raise RuntimeError("pyvisa-py set refused")
        return calls / (time.perf_counter() - start)


def row(figure, measured, reference, ref_rates, target="", control=None):
    ratio = statistics.median(a / b for a, b in zip(measured, ref_rates))
    verdict = ""
    if target == "> 1":
        control_ratio = None if control is None else \
            statistics.median(a / b for a, b in zip(control[1], ref_rates))
        verdict = result_row.verdict(ratio > 1, result_row.why_short(
            control[0] if control else "", control_ratio, 1.0))
    print("result|%s|%.0f calls/s|%s|%.0f calls/s|%.3f|%s|%s" % (
        figure, statistics.median(measured), reference, statistics.median(ref_rates), ratio,
        target, verdict), flush=True)


def inside(build, rounds, calls):
    os.sched_setaffinity(0, {0})
    device = Device(build)
    kernel_names = ["driver", "raw", "raw2"]
    try:
        print("# %d rounds of %d calls per client, emulated machine" % (rounds, calls))
        for op, name in (("get", "typed get"), ("set", "checked set")):
            rates = {n: [] for n in kernel_names + ["pyvisa-py"]}
            for r in range(rounds):
                clients = {"driver": Driver(build, device.resource), "raw": Raw("/dev/usbtmc0"),
                           "raw2": Raw("/dev/usbtmc0")}
                for n in kernel_names[r % 3:] + kernel_names[:r % 3]:
                    rates[n].append(clients[n].burst(op, calls))
                for c in clients.values():
                    c.close()
                py = PyVisaPy(device.resource)
                rates["pyvisa-py"].append(py.burst(op, calls))
                py.close()
                device.give_back_to_the_kernel()
            row("USB %s, driver" % name, rates["driver"], "PyVISA-py (@py, libusb)",
                rates["pyvisa-py"], "> 1", ("the raw usbtmc client", rates["raw"]))
            row("USB %s, driver" % name, rates["driver"], "raw usbtmc client", rates["raw"])
            row("USB %s, raw usbtmc client, control" % name, rates["raw2"], "raw usbtmc client",
                rates["raw"])
    finally:
        device.stop()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        inside(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    if len(sys.argv) < 2:
        print(__doc__.split("\n\n")[-2], file=sys.stderr)
        sys.exit(2)
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    calls = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    outside(os.path.abspath(sys.argv[1]), rounds, calls)


if __name__ == "__main__":
    main()
