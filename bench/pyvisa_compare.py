#!/usr/bin/python3
"""What a Python user would use instead: PyVISA with its pure-Python backend
(pyvisa-py) against the driver called from the same Python process through
ctypes, both against the same responder, in alternating rounds.

usage: pyvisa_compare.py RESOURCE LIBKELOX_32 [seconds per round, default 0.4]

Prints result rows (see result_row.hpp) for a query and for a write followed
by an "*ESR?" query. pyvisa-py leaves Nagle's algorithm on by default, which
holds the "*ESR?" behind the unanswered write for a delayed ACK; the write
and query are measured both ways: as opened, and with VI_ATTR_TCPIP_NODELAY
on (what the driver's VISA does)."""
import ctypes
import socket
import statistics
import sys
import time

import pyvisa

ROUNDS = 3
VI_SUCCESS = 0
VI_FALSE, VI_TRUE = 0, 1


def rate(call, seconds):
    """Calls per second of call() over about the given time (at least one call)."""
    count = 0
    start = time.perf_counter()
    deadline = start + seconds
    while True:
        call()
        count += 1
        now = time.perf_counter()
        if now >= deadline:
            return count / (now - start)


class Driver:
    """Two driver sessions: state checking off (get) and on (set)."""

    def __init__(self, library, resource):
        self.lib = ctypes.CDLL(library)
        self.lib.kelox_init.argtypes = [ctypes.c_char_p, ctypes.c_uint16, ctypes.c_uint16,
                                        ctypes.POINTER(ctypes.c_uint32)]
        self.lib.kelox_errorCheckState.argtypes = [ctypes.c_uint32, ctypes.c_uint16]
        self.lib.kelox_measOutVolt.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_double)]
        self.lib.kelox_SetVoltageValue.argtypes = [ctypes.c_uint32, ctypes.c_double]
        self.lib.kelox_close.argtypes = [ctypes.c_uint32]
        self.sessions = []
        self.get_vi = self.open(resource, VI_FALSE)
        self.set_vi = self.open(resource, VI_TRUE)
        self.volts = ctypes.c_double(0)
        self.volts_ref = ctypes.byref(self.volts)

    def open(self, resource, state_checking):
        vi = ctypes.c_uint32(0)
        status = self.lib.kelox_init(resource.encode(), VI_FALSE, VI_FALSE, ctypes.byref(vi))
        if status < VI_SUCCESS:
            raise RuntimeError(f"kelox_init failed: {status}")
        self.lib.kelox_errorCheckState(vi.value, state_checking)
        self.sessions.append(vi.value)
        return vi.value

    def get(self):
        if self.lib.kelox_measOutVolt(self.get_vi, self.volts_ref) != VI_SUCCESS or self.volts.value != 12.5:
            raise RuntimeError("typed get failed")

    def set(self):
        if self.lib.kelox_SetVoltageValue(self.set_vi, 12.5) != VI_SUCCESS:
            raise RuntimeError("checked set failed")

    def close(self):
        for vi in self.sessions:
            self.lib.kelox_close(vi)


def row(figure, measured, reference, reference_value):
    print(f"result|{figure}|{measured:.0f} calls/s|{reference}|{reference_value:.0f} calls/s|"
          f"{measured / reference_value:.2f}||", flush=True)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    resource, library = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 0.4
    seconds = min(max(seconds, 0.05), 5.0)

    rm = pyvisa.ResourceManager("@py")
    def open_inst(nodelay):
        inst = rm.open_resource(resource, read_termination="\n", write_termination="\n",
                                timeout=5000)
        if nodelay:
            # This pyvisa-py refuses to set VI_ATTR_TCPIP_NODELAY on a SOCKET
            # resource (UnknownAttribute), so set it on its socket directly.
            rm.visalib.sessions[inst.session].interface.setsockopt(
                socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return inst

    inst = open_inst(False)
    fast = open_inst(True)
    driver = Driver(library, resource)

    def py_query():
        if inst.query("UOUT?") != "UOUT 12.500":
            raise RuntimeError("PyVISA query gave the wrong reply")

    def write_esr(session):
        session.write("USET 12.500000")
        if session.query("*ESR?") != "0":
            raise RuntimeError("PyVISA *ESR? gave the wrong reply")

    figures = {name: [] for name in ("py_get", "py_set", "py_set_nagle", "drv_get", "drv_set")}
    try:
        for _ in range(ROUNDS):
            figures["py_get"].append(rate(py_query, seconds))
            figures["drv_get"].append(rate(driver.get, seconds))
            figures["py_set"].append(rate(lambda: write_esr(fast), seconds))
            figures["drv_set"].append(rate(driver.set, seconds))
            figures["py_set_nagle"].append(rate(lambda: write_esr(inst), seconds / 4))
    finally:
        driver.close()
        inst.close()
        fast.close()
        rm.close()
    med = {name: statistics.median(values) for name, values in figures.items()}
    print(f"pyvisa {pyvisa.__version__}; medians of {ROUNDS} rounds of {seconds} s", flush=True)
    row("typed get from Python (ctypes, kelox_measOutVolt)", med["drv_get"],
        "PyVISA @py query('UOUT?')", med["py_get"])
    row("checked set from Python (ctypes, kelox_SetVoltageValue)", med["drv_set"],
        "PyVISA @py write('USET ...') + query('*ESR?'), TCP_NODELAY", med["py_set"])
    row("checked set from Python (ctypes, kelox_SetVoltageValue)", med["drv_set"],
        "the same PyVISA exchange as opened (Nagle on)", med["py_set_nagle"])


if __name__ == "__main__":
    main()
