#!/usr/bin/python3
"""PyVISA's VISA-library backend loads libkelox_visa.so and talks to a small
loopback responder started here: writes, queries, the time-out, resource
attributes, a time-out error and the resource list; the library records
PyVISA's sessions when KELOX_VISA_RECORD names a file.

Usage: pyvisa_conformance.py <path to libkelox_visa.so>
Exit status: 0 passed, 1 failed, 77 skipped.
"""

import json
import os
import socket
import sys
import tempfile
import threading

SKIP = 77
IDN = "KELOX TEST,LOOPBACK RESPONDER,0,1.0"


def serve_lines(read, answer):
    """Reads with read() until it fails or ends, and hands each line (its CR
    dropped) to answer()."""
    pending = b""
    while True:
        try:
            data = read()
        except OSError:
            return
        if not data:
            return
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            answer(line.decode("ascii", "replace").rstrip("\r"))


class Responder:
    """Answers "*IDN?", stays silent for lines ending in "SILENT?", echoes the
    rest; one client at a time, on 127.0.0.1 and a free port."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.lines = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(30)
                serve_lines(lambda: conn.recv(4096), lambda text: self.answer(conn, text))

    def answer(self, conn, text):
        self.lines.append(text)
        if text == "*IDN?":
            conn.sendall((IDN + "\n").encode())
        elif not text.endswith("SILENT?"):
            conn.sendall((text + "\n").encode())

    def close(self):
        self.listener.close()


class PtyResponder:
    """Answers "*IDN?" on the master side of a pseudo-terminal; the slave is
    the serial port the library opens."""

    def __init__(self):
        import tty
        self.master, self.slave_hold = os.openpty()
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave_hold)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        serve_lines(lambda: os.read(self.master, 4096), self.answer)

    def answer(self, text):
        if text == "*IDN?":
            os.write(self.master, (IDN + "\n").encode())

    def close(self):
        os.close(self.slave_hold)
        os.close(self.master)


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok:", what)


def main(library):
    # viFindRsrc lists what this machine has; no broadcast onto its network.
    os.environ["KELOX_VISA_DISCOVERY"] = "off"
    if os.environ.get("KELOX_SANITIZE"):
        print("skipped: sanitized build")
        return SKIP
    try:
        import pyvisa
        from pyvisa import constants
        from pyvisa.errors import VisaIOError
    except ImportError:
        print("skipped: pyvisa is not installed (Debian package python3-pyvisa)")
        return SKIP

    responder = Responder()
    # Read when the library loads: every session PyVISA opens records.
    recording = os.path.join(tempfile.mkdtemp(), "pyvisa.jsonl")
    os.environ["KELOX_VISA_RECORD"] = recording
    rm = pyvisa.ResourceManager(library)
    try:
        check(os.path.samefile(rm.visalib.library_path.path, library),
              "the VISA-library backend loaded our library")
        name = "TCPIP0::127.0.0.1::%d::SOCKET" % responder.port
        inst = rm.open_resource(name, read_termination="\n", write_termination="\n")

        check(inst.query("*IDN?") == IDN, "query *IDN?")
        inst.write("VOLT 5.000")
        check(inst.read() == "VOLT 5.000", "write, then read the echo")
        check(responder.lines[:2] == ["*IDN?", "VOLT 5.000"], "the responder saw exact lines")

        inst.timeout = 1500
        check(inst.timeout == 1500, "time-out set and read back")
        inst.timeout = None
        check(inst.timeout == float("+inf"), "infinite time-out")
        inst.timeout = 300
        try:
            inst.query("SILENT?")
            check(False, "a query without reply times out")
        except VisaIOError as error:
            check(error.error_code == constants.StatusCode.error_timeout,
                  "a query without reply gives VI_ERROR_TMO")
        inst.timeout = 2000
        check(inst.query("AFTER TIMEOUT") == "AFTER TIMEOUT", "the session works after a time-out")

        check(inst.resource_class == "SOCKET", "resource class SOCKET")
        check(inst.interface_type == constants.InterfaceType.tcpip, "interface type TCPIP")
        check(inst.resource_name == name, "canonical resource name")
        check(inst.get_visa_attribute(constants.VI_ATTR_TCPIP_PORT) == responder.port,
              "VI_ATTR_TCPIP_PORT")
        check(inst.get_visa_attribute(constants.VI_ATTR_TCPIP_ADDR) == "127.0.0.1",
              "VI_ATTR_TCPIP_ADDR")
        check(inst.get_visa_attribute(constants.VI_ATTR_TERMCHAR_EN) == constants.VI_TRUE,
              "read_termination enabled the termination character")

        info = rm.resource_info(name)
        check(info.resource_class == "SOCKET" and info.interface_type == constants.InterfaceType.tcpip,
              "viParseRsrcEx through resource_info")
        resources = rm.list_resources()
        check(isinstance(resources, tuple) and all(r.startswith("ASRL") for r in resources),
              "list_resources lists serial ports only (%d found)" % len(resources))
        inst.close()

        pty = PtyResponder()
        try:
            serial = rm.open_resource("ASRL%s::INSTR" % pty.path, read_termination="\n",
                                      write_termination="\n", baud_rate=115200)
            check(serial.interface_type == constants.InterfaceType.asrl, "serial interface type")
            check(serial.baud_rate == 115200, "baud rate set and read back from the port")
            check(serial.query("*IDN?") == IDN, "query over a serial port")
            serial.close()
        finally:
            pty.close()
    finally:
        rm.close()
        responder.close()
    with open(recording, encoding="ascii") as f:
        records = [json.loads(line) for line in f]
    os.remove(recording)
    check(records[0]["kind"] == "header" and records[0]["driver"] is None,
          "the recording's header: the bundled VISA without the driver")
    sent = [r.get("sent") for r in records if r.get("rsrc") == name and r.get("sent")]
    check(sent[:2] == ["*IDN?\n", "VOLT 5.000\n"], "PyVISA's writes recorded as they went")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    try:
        sys.exit(main(sys.argv[1]))
    except AssertionError as failure:
        print("FAILED:", failure)
        sys.exit(1)
