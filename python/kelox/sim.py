"""kelox-sim, the simulated supply, started and stopped from Python.

    from kelox.sim import Simulator

    with Simulator() as sim:                 # TCP on a free loopback port
        with kelox.open(sim.resource) as supply:
            ...
    with Simulator(transport="pty") as sim:  # a pseudo-terminal (serial)
        ...

Transports: tcp, pty, vxi11, hislip, gpib (behind an emulated Prologix
adapter) and usb (a USB488 function through FunctionFS, where a USB device
controller is there to plug it into).

Fault switches: given when starting (``Simulator(delay=200, silent=True)``) or
switched while it runs (``sim.set_delay(200)``, ``sim.set_silent(True)``, ...),
through the simulator's SIM: control lines.

A recording replayed as the instrument (``kelox-sim --replay``):

    with Simulator(replay="golden.jsonl") as sim:
        ...                                   # the program under test, unchanged
    # sim.stop() (or leaving the block) gives 1 after a mismatch; sim.replay_report
    # holds the replay's reports (the first differing line, and how many)

The simulator program is found through KELOX_SIM, else beside the driver
library (its prefix's bin/, or the build tree's sim/), else on PATH.
"""

from __future__ import annotations

import fcntl
import glob
import os
import selectors
import shutil
import socket
import subprocess
import tempfile
import time
from typing import Any, List, Optional, Sequence, Union, cast

PROGRAM = "kelox-sim"
TRANSPORTS = {"tcp": ["--port", "0"], "pty": ["--pty"], "vxi11": ["--vxi11", "--port", "0",
                                                                    "--portmapper-port", "0"],
              "hislip": ["--hislip", "--port", "0"],
              "gpib": ["--prologix", "--port", "0"], "usb": []}
PORTMAPPER_VARIABLE = "KELOX_VXI11_PORTMAPPER_PORT"
GPIB_BOARDS_VARIABLE = "KELOX_VISA_GPIB_BOARDS"
# Where the USB test machine (tools/usb-vm.sh --no-sim) has put FunctionFS
# mounts (FOLDER/0, FOLDER/1, ...), the gadget in configfs and the controller.
USB_FFS_VARIABLE, USB_GADGET_VARIABLE, USB_UDC_VARIABLE = (
    "KELOX_USB_FFS", "KELOX_USB_GADGET", "KELOX_USB_UDC")
# Transports whose control lines go on a session of their own.
_SESSION_TRANSPORTS = ("vxi11", "hislip", "gpib", "usb")


class SimulatorError(RuntimeError):
    """The simulator could not be found, did not start, or refused a request."""


def find_simulator() -> str:
    """Path of kelox-sim: KELOX_SIM, the installed prefix's bin/, beside the driver
    library (its prefix's bin/, or the build tree's sim/), then PATH."""
    tried: List[str] = []
    env = os.environ.get("KELOX_SIM")
    if env:
        if os.access(env, os.X_OK):
            return env
        raise SimulatorError(f"KELOX_SIM={env} is not an executable file")
    from . import _clib
    bindir = _clib.installed_dir("BINDIR_FROM_PACKAGE")
    if bindir is not None:
        tried.append(str(bindir / PROGRAM))
        if os.access(bindir / PROGRAM, os.X_OK):
            return str(bindir / PROGRAM)
    try:
        libdir = _clib.library_dir()
    except OSError:
        libdir = None
    if libdir is not None:
        for candidate in (libdir.parent / "bin" / PROGRAM, libdir.parent / "sim" / PROGRAM):
            tried.append(str(candidate))
            if os.access(candidate, os.X_OK):
                return str(candidate)
    found = shutil.which(PROGRAM)
    if found:
        return found
    tried.append("PATH")
    raise SimulatorError(f"{PROGRAM} not found; tried KELOX_SIM, " + ", ".join(tried)
                         + "; set KELOX_SIM to its path")


class Simulator:
    """One kelox-sim process; ``resource`` is the VISA resource name to open.

    transport: "tcp" (default, a free port on 127.0.0.1), "pty" (a
    pseudo-terminal, an ASRL resource), "vxi11" (TCPIP INSTR, with its port
    mapper on a free port rather than 111; that port goes into this process's
    KELOX_VXI11_PORTMAPPER_PORT, which the bundled VISA reads, so one VXI-11
    simulator at a time per process), "hislip" (TCPIP hislip0 INSTR on a free
    port), "gpib" (GPIB0::1::INSTR behind the simulator's Prologix adapter on
    a free port; its board declaration goes into this process's
    KELOX_VISA_GPIB_BOARDS, so one GPIB simulator at a time per process) or
    "usb" (USB0::...::INSTR: a USB488 function served through the FunctionFS
    mounted at ``usb_ffs``, by default $KELOX_USB_FFS/0; where
    KELOX_USB_GADGET and KELOX_USB_UDC name the gadget in configfs and a device
    controller, as the project's USB test machine sets them, start() also
    links the function into the gadget's configuration and plugs the gadget
    in, and stop() unplugs it; otherwise plugging is the caller's; one supply).
    ``count`` serves that many independent supplies in the one process (a
    rack): ``resources`` lists their names in order, ``resource`` is the
    first's, and the control lines go to the first unless ``index`` names
    another.
    The other options are the program's own: load (ohms), time_scale,
    and the faults delay (ms), silent, garbage, drop_after (lines), error
    (event status bits); ``args`` adds any other option.
    ``replay`` serves that recording as the instrument instead (``--replay``;
    ``replay_timing``, ``replay_lenient``): the faults, load and clock then
    belong to the simulated supply behind it, which the control lines reach."""

    def __init__(self, transport: str = "tcp", *, load: Optional[float] = None,
                 time_scale: Optional[float] = None, delay: Optional[int] = None,
                 silent: bool = False, garbage: bool = False, drop_after: Optional[int] = None,
                 error: Optional[int] = None, verbose: bool = False,
                 args: Sequence[str] = (), executable: Optional[str] = None,
                 start_timeout: float = 10.0, count: int = 1,
                 usb_ffs: Optional[str] = None,
                 replay: Optional[Union[str, "os.PathLike[str]"]] = None,
                 replay_timing: bool = False,
                 replay_lenient: bool = False) -> None:
        if transport not in TRANSPORTS:
            raise ValueError(f"transport is one of {', '.join(TRANSPORTS)}, not {transport!r}")
        if isinstance(count, bool) or not isinstance(count, int) or count < 1:
            raise ValueError(f"count is a number of supplies, 1 or more, not {count!r}")
        self.transport = transport
        self.count = count
        self.executable = executable
        self.start_timeout = start_timeout
        self.args = list(TRANSPORTS[transport])
        self.usb_ffs: Optional[str] = None
        if transport == "usb":
            if count != 1:
                raise ValueError("transport 'usb' serves one supply (count=1)")
            folder = os.environ.get(USB_FFS_VARIABLE)
            self.usb_ffs = usb_ffs or (os.path.join(folder, "0") if folder else None)
            if not self.usb_ffs:
                raise ValueError(f"transport 'usb' serves through a FunctionFS mount: give usb_ffs "
                                 f"or set {USB_FFS_VARIABLE} (the USB test machine does)")
            self.args += ["--usbtmc", self.usb_ffs]
        elif usb_ffs is not None:
            raise ValueError("usb_ffs goes with transport 'usb' only")
        self._plugged: Optional[str] = None  # the configuration's link to the function
        for option, value in (("--load", load), ("--time-scale", time_scale),
                              ("--delay", delay), ("--drop-after", drop_after),
                              ("--error", error)):
            if value is not None:
                self.args += [option, str(value)]
        for option, on in (("--silent", silent), ("--garbage", garbage),
                           ("--verbose", verbose)):
            if on:
                self.args.append(option)
        if count > 1:
            self.args += ["--count", str(count)]
        if replay is not None:
            self.args += ["--replay", os.fspath(replay)]
        for option, on in (("--replay-timing", replay_timing),
                           ("--replay-lenient", replay_lenient)):
            if on:
                self.args.append(option)
        self.args += list(args)
        self.resource = ""
        self.resources: List[str] = []
        self.portmapper_port: Optional[int] = None  # VXI-11: when it is not 111
        self._process: Optional[subprocess.Popen[bytes]] = None
        self._stderr: Optional[Any] = None
        self._last_stderr = ""  # what it wrote, once stopped

    # ---- Life cycle ----------------------------------------------------------

    def start(self) -> "Simulator":
        """Starts the program and waits (bounded) for its resource name."""
        if self._process is not None:
            raise SimulatorError("already started")
        program = self.executable or find_simulator()
        self._stderr = tempfile.TemporaryFile()
        # The program appends; this side reads with pread. The two share one
        # file offset, so a seek here would make the program write over its log.
        flags = fcntl.fcntl(self._stderr.fileno(), fcntl.F_GETFL)
        fcntl.fcntl(self._stderr.fileno(), fcntl.F_SETFL, flags | os.O_APPEND)
        self._process = subprocess.Popen([program, *self.args], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=self._stderr)
        try:
            if self.transport == "gpib":
                # The board declaration comes first, then the resource names.
                name, _, boards = self._line(self.start_timeout).partition("=")
                if name == GPIB_BOARDS_VARIABLE:
                    os.environ[GPIB_BOARDS_VARIABLE] = boards
            self.resources = [self._line(self.start_timeout) for _ in range(self.count)]
            self.resource = self.resources[0]
            if self.transport == "vxi11":
                self._portmapper_line()
            if self.transport == "usb":
                self._plug()
        except BaseException:
            self.stop()
            raise
        return self

    def _usb_function(self) -> str:
        """The gadget function whose FunctionFS is mounted at usb_ffs (its mount's
        device name is the function's instance: ffs.NAME)."""
        target = os.path.realpath(cast(str, self.usb_ffs))
        with open("/proc/self/mounts", encoding="utf-8", errors="replace") as mounts:
            for line in mounts:
                fields = line.split()
                if len(fields) >= 3 and fields[2] == "functionfs" and \
                        os.path.realpath(fields[1].replace("\\040", " ")) == target:
                    return "ffs." + fields[0]
        raise SimulatorError(f"no FunctionFS is mounted at {self.usb_ffs}")

    def _plug(self) -> None:
        """Links the function into the gadget and binds the gadget to the controller,
        then waits (bounded) until the kernel's usbtmc driver has made its device."""
        gadget, udc = os.environ.get(USB_GADGET_VARIABLE), os.environ.get(USB_UDC_VARIABLE)
        if not gadget or not udc:
            return
        function = self._usb_function()
        before = set(glob.glob("/dev/usbtmc*"))
        link = os.path.join(gadget, "configs", "c.1", function)
        if not os.path.lexists(link):
            os.symlink(os.path.join(gadget, "functions", function), link)
        self._plugged = link
        with open(os.path.join(gadget, "UDC"), "w") as bind:
            bind.write(udc + "\n")
        deadline = time.monotonic() + self.start_timeout
        while not set(glob.glob("/dev/usbtmc*")) - before:
            if time.monotonic() > deadline:
                raise SimulatorError(f"no usbtmc device appeared within {self.start_timeout} s "
                                     f"after plugging {function} into {udc}")
            time.sleep(0.02)

    def _unplug(self) -> None:
        link, self._plugged = self._plugged, None
        gadget = os.environ.get(USB_GADGET_VARIABLE)
        if link is None or not gadget:
            return
        with open(os.path.join(gadget, "UDC"), "w") as unbind:
            unbind.write("\n")
        os.unlink(link)

    def _portmapper_line(self) -> None:
        # Where the port mapper cannot have port 111, a second line names its
        # port; the VISA library of this process reads it from the environment.
        try:
            line = self._line(0.2)  # written together with the resource name
        except SimulatorError:
            return
        name, _, port = line.partition("=")
        if name == PORTMAPPER_VARIABLE and port.isdigit():
            self.portmapper_port = int(port)
            os.environ[PORTMAPPER_VARIABLE] = port

    def _line(self, timeout: float) -> str:
        assert self._process is not None and self._process.stdout is not None
        out = self._process.stdout
        deadline = time.monotonic() + timeout
        line = b""
        with selectors.DefaultSelector() as selector:
            selector.register(out, selectors.EVENT_READ)
            while not line.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not selector.select(left):
                    raise SimulatorError(f"{PROGRAM} printed no resource name within "
                                         f"{timeout} s{self._stderr_text()}")
                chunk = os.read(out.fileno(), 1)
                if not chunk:
                    self._process.wait(timeout=5)
                    raise SimulatorError(f"{PROGRAM} {' '.join(self.args)} exited with status "
                                         f"{self._process.returncode}{self._stderr_text()}")
                line += chunk
        return line.decode("ascii", "replace").strip()

    def _stderr_all(self) -> str:
        if self._stderr is None:
            return ""
        fd = self._stderr.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode("utf-8", "replace")

    def _stderr_text(self) -> str:
        """The end of the log, for an error message."""
        text = self._stderr_all()[-2000:].strip()
        return f": {text}" if text else ""

    def stop(self) -> Optional[int]:
        """Stops the program (SIGTERM, then SIGKILL after 5 s); returns its exit status."""
        process, self._process = self._process, None
        status = None
        if self._plugged is not None:
            try:
                self._unplug()
            except OSError:
                pass  # the simulator still stops
        if process is not None:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            status = process.returncode
            if process.stdout is not None:
                process.stdout.close()
        if self._stderr is not None:
            self._last_stderr = self._stderr_all()
            self._stderr.close()
            self._stderr = None
        return status

    @property
    def running(self) -> bool:
        return self._process is not None and self._process.poll() is None

    @property
    def stderr(self) -> str:
        """What the program wrote on standard error so far (its log with verbose=True)."""
        return self._stderr_all()

    @property
    def replay_report(self) -> List[str]:
        """A replay's reports so far, one a line ("replay: mismatch: session 1, exchange 7:
        expected ..."); whole once stop() has returned."""
        prefix = PROGRAM + ": replay: "
        text = self._stderr_all() if self._stderr is not None else self._last_stderr
        return [line[len(PROGRAM) + 2:] for line in text.splitlines() if line.startswith(prefix)]

    def __enter__(self) -> "Simulator":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    def __repr__(self) -> str:
        return f"<kelox.sim.Simulator {self.resource or 'not started'}>"

    # ---- Control lines (faults, load, clock) ---------------------------------

    def _resource_of(self, index: int) -> str:
        if not 0 <= index < len(self.resources):
            raise SimulatorError(f"no supply {index}: the simulator serves {len(self.resources)}")
        return self.resources[index]

    def _tcp_address(self, index: int = 0) -> tuple:
        fields = self._resource_of(index).split("::")
        return fields[1], int(fields[2])

    def _vxi11_session(self, index: int = 0) -> Any:
        # A link (VXI-11), session (HiSLIP, USB) or GPIB session on the same
        # adapter, of its own, to the device.
        from .supply import open as open_supply
        return open_supply(self._resource_of(index), id_query=False, reset=False, check=False,
                           timeout=5)

    def control(self, line: str, index: int = 0) -> None:
        """Sends one SIM: control line to supply ``index`` (the first by default) on a
        connection of its own (TCP, a VXI-11 link, a HiSLIP, USB or GPIB session),
        or over a pseudo-terminal on the terminal itself (the simulator never
        answers these)."""
        if not self.running:
            raise SimulatorError("the simulator is not running")
        data = line.encode("ascii") + b"\n"
        if self.transport == "pty":
            path = self._resource_of(index)[len("ASRL"):].split("::")[0]
            fd = os.open(path, os.O_WRONLY | os.O_NOCTTY)
            try:
                os.write(fd, data)
            finally:
                os.close(fd)
        elif self.transport in _SESSION_TRANSPORTS:
            with self._vxi11_session(index) as session:
                session.write(line)
                session.query("SIM:TIME?")  # its reply proves the line was handled
        else:
            with socket.create_connection(self._tcp_address(index), timeout=5) as connection:
                connection.sendall(data)
                connection.sendall(b"SIM:TIME?\n")  # its reply proves the line was handled
                self._read_line(connection)

    def query(self, line: str, index: int = 0) -> str:
        """A SIM: query (``SIM:LOAD?``) to supply ``index`` on a connection of its own; the
        value. Not over a pseudo-terminal, whose one line the session under test reads."""
        if self.transport == "pty":
            raise SimulatorError("SIM: queries need a transport other than the pseudo-terminal")
        if self.transport in _SESSION_TRANSPORTS:
            with self._vxi11_session(index) as session:
                reply = session.query(line)
        else:
            with socket.create_connection(self._tcp_address(index), timeout=5) as connection:
                connection.sendall(line.encode("ascii") + b"\n")
                reply = self._read_line(connection)
        return reply.partition(" ")[2]

    @staticmethod
    def _read_line(connection: socket.socket) -> str:
        data = b""
        while not data.endswith(b"\n"):
            chunk = connection.recv(256)
            if not chunk:
                raise SimulatorError("the simulator closed the control connection")
            data += chunk
        return data.decode("ascii", "replace").strip()

    def set_delay(self, ms: int) -> None:
        """Every reply goes out ``ms`` milliseconds late (0 ends the fault)."""
        self.control(f"SIM:DELAY {int(ms)}")

    def set_silent(self, on: bool) -> None:
        """Queries still run but get no reply."""
        self.control(f"SIM:SILENT {'ON' if on else 'OFF'}")

    def set_garbage(self, on: bool) -> None:
        """Every reply becomes a garbage line."""
        self.control(f"SIM:GARBAGE {'ON' if on else 'OFF'}")

    def inject_error(self, bits: int) -> None:
        """The next instrument line adds these event status bits (error 401)."""
        self.control(f"SIM:ERROR {int(bits)}")

    def set_load(self, ohms: float) -> None:
        """The load resistor, 0.001 to 1e9 ohms."""
        self.control(f"SIM:LOAD {float(ohms)!r}")

    def advance(self, seconds: float) -> None:
        """Moves the simulated clock on at once."""
        self.control(f"SIM:ADVANCE {float(seconds)!r}")

    def reset_faults(self) -> None:
        """All faults off and the load back to its start value (the instrument keeps its state)."""
        self.control("SIM:RESET")

    def time(self) -> float:
        """Simulated seconds since start (not over a pseudo-terminal)."""
        return float(self.query("SIM:TIME?"))

