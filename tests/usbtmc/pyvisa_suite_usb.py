#!/usr/bin/python3
"""PyVISA's own instrument-assisted suite (its TCPIP INSTR test class) over
USB, inside the USB test machine, against a USB488 echo instrument served
here through FunctionFS (the echo language of tests/interop/pyvisa_suite.py
over USBTMC bulk messages, the class requests, READ_STATUS_BYTE and the
service request on the interrupt endpoint).

  pyvisa_suite_usb.py --device DIR
      serves the instrument through the FunctionFS mounted at DIR; prints
      "ready" once its descriptors are in, then serves until killed.
  pyvisa_suite_usb.py LIBRARY|@py RESOURCE
      runs the suite through that VISA library (libkelox_visa.so, over the
      kernel's usbtmc driver) or the pure-Python backend (@py, over libusb)
      against RESOURCE. Through libkelox_visa the failures must be exactly
      pyvisa_suite.KNOWN_FAILURES, the same as over HiSLIP: none is USB's
      own. The pure-Python backend's are only reported.
Prints "passed P of N". Exit status: 0 as expected, 1 not, 77 skipped."""

import collections
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))
import pyvisa_suite  # noqa: E402

# FunctionFS (linux/usb/functionfs.h) and USB (ch9) values.
DESCRIPTORS_MAGIC_V2, STRINGS_MAGIC = 3, 2
HAS_FS_DESC, HAS_HS_DESC = 1, 2
EVENT_SETUP, EVENT_DISABLE = 4, 3
DT_INTERFACE, DT_ENDPOINT = 4, 5
DIR_IN, TYPE_MASK, TYPE_CLASS = 0x80, 0x60, 0x20
XFER_BULK, XFER_INT = 2, 3
BULK_PACKET = 512  # the dummy controller runs at high speed

# USBTMC / USB488 values.
DEV_DEP_MSG_OUT, REQUEST_DEV_DEP_MSG_IN, DEV_DEP_MSG_IN = 1, 2, 2
EOM, TERM_CHAR_ENABLED = 0x01, 0x02
SUCCESS, PENDING, FAILED = 0x01, 0x02, 0x80
(INITIATE_ABORT_BULK_OUT, CHECK_ABORT_BULK_OUT_STATUS, INITIATE_ABORT_BULK_IN,
 CHECK_ABORT_BULK_IN_STATUS, INITIATE_CLEAR, CHECK_CLEAR_STATUS, GET_CAPABILITIES) = range(1, 8)
READ_STATUS_BYTE = 128
REN_CONTROL, GO_TO_LOCAL, LOCAL_LOCKOUT = 160, 161, 162
MAV, RQS = 0x10, 0x40
NOTIFY_SRQ, NOTIFY_STB_TAG = 0x81, 0x80


def descriptors():
    def speed(bulk, interval):
        interface = bytes([9, DT_INTERFACE, 0, 0, 3, 0xFE, 3, 1, 1])
        ep = lambda address, kind, size, every: struct.pack("<BBBBHB", 7, DT_ENDPOINT, address,
                                                              kind, size, every)
        return (interface + ep(1, XFER_BULK, bulk, 0) + ep(2 | DIR_IN, XFER_BULK, bulk, 0) +
                ep(3 | DIR_IN, XFER_INT, 8, interval))
    body = struct.pack("<II", 4, 4) + speed(64, 1) + speed(BULK_PACKET, 4)
    return struct.pack("<III", DESCRIPTORS_MAGIC_V2, 12 + len(body), HAS_FS_DESC | HAS_HS_DESC) + body


def strings():
    text = b"USB488 echo instrument\0"
    return struct.pack("<IIIIH", STRINGS_MAGIC, 18 + len(text), 1, 1, 0x0409) + text


CAPABILITIES = bytes([SUCCESS, 0, 0x00, 0x01,  # USBTMC 1.00
                      0x00, 0x01,              # talks and listens; the termination character
                      0, 0, 0, 0, 0, 0,
                      0x00, 0x01,              # USB488 1.00
                      0x07,                    # 488.2; REN_CONTROL, GO_TO_LOCAL, LOCAL_LOCKOUT; TRIGGER
                      0x0F,                    # SCPI, SR1, RL1, DT1
                      0, 0, 0, 0, 0, 0, 0, 0])


class EchoDevice:
    """One USB488 function: four threads, for ep0 (the class requests),
    bulk-out, bulk-in and interrupt-in, sharing the state under one lock."""

    def __init__(self, directory):
        self.ep0 = os.open(os.path.join(directory, "ep0"), os.O_RDWR)
        os.write(self.ep0, descriptors())
        os.write(self.ep0, strings())
        self.bulk_out, self.bulk_in, self.interrupt = (
            os.open(os.path.join(directory, "ep%d" % i), os.O_RDWR) for i in (1, 2, 3))
        self.lock = threading.Condition(threading.RLock())
        self.language = pyvisa_suite.EchoLanguage()
        self.clear_state()
        self.writing = False
        self.zero_length_wanted = False
        self.service_request = False
        self.notifications = collections.deque()

    def clear_state(self):
        self.stream = b""      # bulk-out bytes not yet a whole transfer
        self.message = b""     # message data until its EOM
        self.output = collections.deque()  # [reply, bytes taken]
        self.pending = None    # (bTag, max size, term char enabled, term char)
        self.language.clear()

    def start(self):
        for loop in (self.control_loop, self.out_loop, self.in_loop, self.interrupt_loop):
            threading.Thread(target=loop, daemon=True).start()

    def status_byte(self):
        stb = MAV if self.output else 0
        if self.service_request:
            self.service_request = False
            stb |= RQS
        return stb

    # ----------------------------------------------------------- ep0
    def control_loop(self):
        while True:
            try:
                events = os.read(self.ep0, 12 * 8)
            except OSError:
                time.sleep(0.05)
                continue
            for i in range(0, len(events) - 11, 12):
                kind = events[i + 8]
                if kind == EVENT_SETUP:
                    self.setup(*struct.unpack_from("<BBHHH", events, i))
                elif kind == EVENT_DISABLE:
                    with self.lock:
                        self.clear_state()

    def setup(self, request_type, request, value, index, length):
        answer = None
        if request_type & TYPE_MASK == TYPE_CLASS and request_type & DIR_IN:
            if request in (INITIATE_CLEAR, READ_STATUS_BYTE):
                # The host's bulk-out transfer completes before this process
                # has parsed it: a command sent before this request runs
                # first, whole, under the lock.
                time.sleep(0.005)
            with self.lock:
                if request == INITIATE_ABORT_BULK_OUT:
                    answer = bytes([SUCCESS if self.stream else FAILED, value & 0xFF])
                    self.stream = b""
                elif request == CHECK_ABORT_BULK_OUT_STATUS:
                    answer = bytes([SUCCESS, 0, 0, 0, 0, 0, 0, 0])
                elif request == INITIATE_ABORT_BULK_IN:
                    # A request not yet answered is dropped and the host's
                    # read ends with a short packet.
                    waiting = self.pending is not None
                    if waiting:
                        self.pending = None
                        self.zero_length_wanted = True
                        self.lock.notify_all()
                    answer = bytes([SUCCESS if waiting or self.writing else FAILED, value & 0xFF])
                elif request == CHECK_ABORT_BULK_IN_STATUS:
                    answer = bytes([PENDING if self.writing else SUCCESS, 0, 0, 0, 0, 0, 0, 0])
                elif request == INITIATE_CLEAR:
                    self.clear_state()
                    answer = bytes([SUCCESS])
                elif request == CHECK_CLEAR_STATUS:
                    answer = bytes([SUCCESS, 0])
                elif request == GET_CAPABILITIES:
                    answer = CAPABILITIES
                elif request == READ_STATUS_BYTE:
                    # With an interrupt endpoint the status byte goes there, tagged.
                    tag = value & 0x7F
                    answer = bytes([SUCCESS, tag, 0])
                    self.notifications.append(bytes([NOTIFY_STB_TAG | tag, self.status_byte()]))
                    self.lock.notify_all()
                elif request in (REN_CONTROL, GO_TO_LOCAL, LOCAL_LOCKOUT):
                    answer = bytes([SUCCESS])
        try:
            if answer is None:
                # Not ours: a zero-length transfer the wrong way stalls ep0.
                if request_type & DIR_IN:
                    os.read(self.ep0, 0)
                else:
                    os.write(self.ep0, b"")
            else:
                os.write(self.ep0, answer[:length])
        except OSError:
            pass

    # ------------------------------------------------------ bulk-out
    def out_loop(self):
        while True:
            try:
                packet = os.read(self.bulk_out, BULK_PACKET)
            except OSError:
                time.sleep(0.02)
                continue
            with self.lock:
                self.stream += packet
                self.parse()
                self.lock.notify_all()

    def parse(self):
        while len(self.stream) >= 12:
            msg_id, tag, inverse, _, size, attributes, term_char = struct.unpack_from(
                "<BBBBIBB", self.stream)
            if tag == 0 or tag ^ inverse != 0xFF:
                self.stream = b""  # a bad header: the rest cannot be framed
                return
            whole = 12 + (size + 3) // 4 * 4 if msg_id == DEV_DEP_MSG_OUT else 12
            if len(self.stream) < whole:
                return
            data, self.stream = self.stream[12:12 + size], self.stream[whole:]
            if msg_id == DEV_DEP_MSG_OUT:
                self.message += data
                if attributes & EOM:
                    text, self.message = self.message, b""
                    # A 488.2 device drops the reply not yet read when a new
                    # message comes (an interrupted query): a read that ended
                    # at the termination character leaves none behind.
                    self.output.clear()
                    self.language.message(text, self.reply, self.request_service)
            elif msg_id == REQUEST_DEV_DEP_MSG_IN:
                self.pending = (tag, size, bool(attributes & TERM_CHAR_ENABLED), term_char)

    def reply(self, data):
        with self.lock:
            self.output.append([data, 0])
            self.lock.notify_all()

    def request_service(self):
        with self.lock:
            self.service_request = True
            self.notifications.append(bytes([NOTIFY_SRQ, RQS | (MAV if self.output else 0)]))
            self.lock.notify_all()

    # ------------------------------------------------------- bulk-in
    def in_loop(self):
        with self.lock:
            while True:
                if self.zero_length_wanted:
                    self.zero_length_wanted = False
                    self.send(b"")
                    continue
                if self.pending is None or not self.output:
                    self.lock.wait()
                    continue
                tag, size, term_enabled, term_char = self.pending
                self.pending = None
                reply = self.output[0]
                data, taken = reply
                n = min(size, len(data) - taken)
                if term_enabled:
                    at = data.find(bytes([term_char]), taken, taken + n)
                    if at >= 0:
                        n = at - taken + 1
                chunk = data[taken:taken + n]
                reply[1] += n
                eom = reply[1] == len(data)
                if eom:
                    self.output.popleft()
                transfer = struct.pack("<BBBBIBBH", DEV_DEP_MSG_IN, tag, tag ^ 0xFF, 0, n,
                                       EOM if eom else 0, 0, 0) + chunk
                transfer += b"\0" * (-len(transfer) % 4)
                self.writing = True
                self.send(transfer)
                # A transfer of whole packets ends with a zero-length one.
                if len(transfer) % BULK_PACKET == 0:
                    self.send(b"")
                self.writing = False

    def send(self, transfer):
        # Blocks until the host takes it: the lock is let go meanwhile.
        self.lock.release()
        try:
            os.write(self.bulk_in, transfer)
        except OSError:
            pass
        finally:
            self.lock.acquire()

    # -------------------------------------------------- interrupt-in
    def interrupt_loop(self):
        with self.lock:
            while True:
                if not self.notifications:
                    self.lock.wait()
                    continue
                notification = self.notifications.popleft()
                self.lock.release()
                try:
                    os.write(self.interrupt, notification)
                except OSError:
                    pass
                finally:
                    self.lock.acquire()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--device":
        EchoDevice(sys.argv[2]).start()
        print("ready", flush=True)
        while True:
            time.sleep(3600)
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    library, resource = sys.argv[1:]
    return pyvisa_suite.run(library, resource, None if library == "@py" else pyvisa_suite.KNOWN_FAILURES)


if __name__ == "__main__":
    sys.exit(main())
