"""The C library: where it is found, and the ctypes signature of every function.

This is the only module that touches libkelox_32. Every driver function the
package calls is declared in FUNCTIONS below, with the VISA functions a
session's time-out and the wire log need (the driver's session is a VISA session),
and the bundled VISA's own attributes the package uses (a time-out that holds
while a session opens, a failure's cause).
"""

from __future__ import annotations

import contextlib
import ctypes
import ctypes.util
import os
import threading
from pathlib import Path
from typing import Iterator, List, Optional

# The VISA types of the header, as ctypes sees them.
ViStatus = ctypes.c_int32
ViSession = ctypes.c_uint32
ViBoolean = ctypes.c_uint16
ViInt16 = ctypes.c_int16
ViInt32 = ctypes.c_int32
ViUInt32 = ctypes.c_uint32
ViReal64 = ctypes.c_double
ViString = ctypes.c_char_p  # ViConstRsrc, ViConstString: text in
ViBuffer = ctypes.c_char_p  # ViChar[]: a buffer the library writes
ViAttr = ctypes.c_uint32
# ViAttrState is 64 bits wide where pointers are.
ViAttrState = ctypes.c_uint64 if ctypes.sizeof(ctypes.c_void_p) == 8 else ctypes.c_uint32

_P = ctypes.POINTER
_S, _B, _I16, _I32, _R = ViSession, ViBoolean, ViInt16, ViInt32, ViReal64

# name: argument types (the session first). Every function returns ViStatus.
FUNCTIONS = {
    # Initialize and close
    "kelox_init": [ViString, _B, _B, _P(_S)],
    "kelox_close": [_S],
    # Set points and limits
    "kelox_SetVoltageValue": [_S, _R],
    "kelox_GetVoltageValue": [_S, _P(_R)],
    "kelox_SetVoltageLimitValue": [_S, _I32, _R],
    "kelox_GetVoltageLimitValue": [_S, _I32, _P(_R)],
    "kelox_SetCurrentValue": [_S, _R],
    "kelox_GetCurrentValue": [_S, _P(_R)],
    "kelox_SetCurrentLimitValue": [_S, _I32, _R],
    "kelox_GetCurrentLimitValue": [_S, _I32, _P(_R)],
    "kelox_SetPowerValue": [_S, _R],
    "kelox_GetPowerValue": [_S, _P(_R)],
    "kelox_ConfigureVoltage": [_S, _R, _R, _R],
    "kelox_ConfigureCurrent": [_S, _R, _R, _R],
    # Protection
    "kelox_SetOvervoltageProtectionState": [_S, _B],
    "kelox_GetOvervoltageProtectionState": [_S, _P(_B)],
    "kelox_SetOvervoltageProtectionValue": [_S, _R],
    "kelox_GetOvervoltageProtectionValue": [_S, _P(_R)],
    "kelox_SetOvervoltageProtectionDelay": [_S, _R],
    "kelox_GetOvervoltageProtectionDelay": [_S, _P(_R)],
    "kelox_SetOvercurrentProtectionState": [_S, _B],
    "kelox_GetOvercurrentProtectionState": [_S, _P(_B)],
    "kelox_SetOvercurrentProtectionValue": [_S, _R],
    "kelox_GetOvercurrentProtectionValue": [_S, _P(_R)],
    "kelox_SetOvercurrentProtectionDelay": [_S, _R],
    "kelox_GetOvercurrentProtectionDelay": [_S, _P(_R)],
    "kelox_ConfigureOvervoltageProtection": [_S, _B, _R, _R],
    "kelox_ConfigureOvercurrentProtection": [_S, _B, _R, _R],
    "kelox_actProtectionStatus": [_S, _P(_B), _P(_B)],
    # Output and front panel
    "kelox_ConfigureOutputState": [_S, _B],
    "kelox_GetOutputState": [_S, _P(_B)],
    "kelox_GetOutputMode": [_S, _P(_I32)],
    "kelox_SetPwrOnMode": [_S, _I32],
    "kelox_GetPwrOnMode": [_S, _P(_I32)],
    "kelox_SetDisplayFunction": [_S, _I32, _I32],
    "kelox_GetDisplayFunction": [_S, _P(_I32), _P(_I32)],
    "kelox_SetMeasurementFilter": [_S, _I32],
    "kelox_GetMeasurementFilter": [_S, _P(_I32)],
    "kelox_SetInternalSinkState": [_S, _B],
    "kelox_GetInternalSinkState": [_S, _P(_B)],
    "kelox_SetConstantCurrentRegulation": [_S, _I32],
    "kelox_GetConstantCurrentRegulation": [_S, _P(_I32)],
    # Trigger, signal outputs and analog interface
    "kelox_ConfigureTriggerMode": [_S, _I32, _I32],
    "kelox_GetTriggerMode": [_S, _P(_I32), _P(_I32)],
    "kelox_ConfigureSignalFunction": [_S, _I32, _I32, _I32],
    "kelox_GetSignalFunction": [_S, _P(_I32), _P(_I32), _P(_I32)],
    "kelox_SetSset": [_S, _B],
    "kelox_GetSset": [_S, _P(_B)],
    "kelox_SetAnalogInterfaceState": [_S, _I32, _I32],
    "kelox_GetAnalogInterfaceState": [_S, _P(_I32), _P(_I32)],
    "kelox_ConfigureSignalOutputState": [_S, _I32, _I32, _B],
    # Sequencer
    "kelox_SetSeqRepetition": [_S, _I32],
    "kelox_GetSeqRepetition": [_S, _P(_I32)],
    "kelox_SetSeqDefaultTime": [_S, _R],
    "kelox_GetSeqDefaultTime": [_S, _P(_R)],
    "kelox_actSendSeqTrigger": [_S, _I32],
    "kelox_ConfigureSeqStep": [_S, _I32, _R, _R, _R, _I32],
    "kelox_SetSeqRange": [_S, _I32, _I32],
    "kelox_GetSeqRange": [_S, _P(_I32), _P(_I32)],
    "kelox_ConfigureSeqSettings": [_S, _I32, _I32, _I32, _R],
    "kelox_actSeqStatus": [_S, _P(_I32), _P(_I32), _P(_I32), _P(_I32)],
    # Measurements and min/max capture
    "kelox_measOutVolt": [_S, _P(_R)],
    "kelox_measOutCurr": [_S, _P(_R)],
    "kelox_measOutPower": [_S, _P(_R)],
    "kelox_fetchMinMax": [_S, _P(_R), _P(_R), _P(_R), _P(_R)],
    "kelox_resetMinMax": [_S],
    "kelox_ConfigureMinMax": [_S, _B, _R, _R, _R, _R],
    "kelox_SetMinMaxState": [_S, _B],
    "kelox_GetMinMaxState": [_S, _P(_B)],
    "kelox_SetMinMaxValues": [_S, _R, _R, _R, _R],
    "kelox_GetMinMaxValues": [_S, _P(_R), _P(_R), _P(_R), _P(_R)],
    # Utility functions
    "kelox_error_message": [_S, ViStatus, ViBuffer],
    "kelox_error_query": [_S, _P(_I32), ViBuffer],
    "kelox_errorCheckState": [_S, _B],
    "kelox_SetStatusRegister": [_S, _I32, _I32],
    "kelox_getStatusRegister": [_S, _I32, _P(_I32)],
    "kelox_SaveSetup": [_S, _I32],
    "kelox_RecallSetup": [_S, _I32],
    "kelox_writeInstrData": [_S, ViString],
    "kelox_readInstrData": [_S, _I32, ViBuffer, _P(_I32)],
    "kelox_reset": [_S],
    "kelox_self_test": [_S, _P(_I16), ViBuffer],
    "kelox_revision_query": [_S, ViBuffer, ViBuffer],
    # The VISA library under the driver (reached through the driver's own
    # dependency): a session's attributes, such as its time-out.
    "viSetAttribute": [ViUInt32, ViAttr, ViAttrState],
    "viGetAttribute": [ViUInt32, ViAttr, ctypes.c_void_p],
    # A resource manager of the package's own, to set the I/O observer on.
    "viOpenDefaultRM": [_P(ViSession)],
}

# Text buffers the header asks for (error messages, revisions, self-test).
TEXT_SIZE = 256

LIBRARY_NAME = "libkelox_32.so"
VISA_LIBRARY_NAME = "libkelox_visa.so"
SONAME_MAJOR = "1"


class LibraryNotFound(OSError):
    """libkelox_32 could not be loaded; the message lists every place tried."""


def _package_dir() -> Path:
    return Path(__file__).resolve().parent


def installed_dir(name: str) -> Optional[Path]:
    """A folder of the prefix that ``cmake --install`` put the package into
    (LIBDIR_FROM_PACKAGE, BINDIR_FROM_PACKAGE), if it did."""
    try:
        from . import _build_info  # type: ignore[attr-defined]  # written at install time
    except ImportError:
        return None
    relative = getattr(_build_info, name, None)
    if not relative:
        return None
    return (_package_dir() / relative).resolve()


def source_tree_libdirs() -> List[Path]:
    """Build folders of the source tree the package is imported from, if any."""
    root = _package_dir().parent.parent
    if not (root / "include" / "kelox_32.h").is_file():
        return []
    builds = root / "build"
    if not builds.is_dir():
        return []
    # The default preset first, then any other build folder.
    found = [builds / "default" / "src"]
    found += sorted(p / "src" for p in builds.iterdir() if p.name != "default")
    return [p for p in found if (p / LIBRARY_NAME).exists()]


def candidates() -> List[str]:
    """Where the library is looked for, in order."""
    tried: List[str] = []
    env = os.environ.get("KELOX_LIBRARY")
    if env:
        tried.append(env)
        return tried  # an explicit choice is never second-guessed
    libdir = installed_dir("LIBDIR_FROM_PACKAGE")
    if libdir is not None:
        tried.append(str(libdir / LIBRARY_NAME))
        tried.append(str(libdir / f"{LIBRARY_NAME}.{SONAME_MAJOR}"))
    tried += [str(d / LIBRARY_NAME) for d in source_tree_libdirs()]
    found = ctypes.util.find_library("kelox_32")
    if found:
        tried.append(found)
    tried.append(f"{LIBRARY_NAME}.{SONAME_MAJOR}")  # the dynamic loader's own search
    return tried


class Library:
    """The loaded library: every function of FUNCTIONS as an attribute."""

    def __init__(self, path: str, cdll: ctypes.CDLL) -> None:
        self.path = path
        for name, argtypes in FUNCTIONS.items():
            function = getattr(cdll, name)
            function.argtypes = argtypes
            function.restype = ViStatus
            setattr(self, name, function)
        self._cdll = cdll


def _load_one(path: str) -> ctypes.CDLL:
    # An installed lib/ may not yet carry a run path to its VISA library:
    # load a libkelox_visa lying beside the driver first, so the driver finds it.
    if os.sep in path:
        here = Path(path).parent
        for name in (VISA_LIBRARY_NAME + "." + SONAME_MAJOR, VISA_LIBRARY_NAME):
            if (here / name).exists():
                ctypes.CDLL(str(here / name), mode=ctypes.RTLD_GLOBAL)
                break
    return ctypes.CDLL(path)


_lock = threading.Lock()
_library: Optional[Library] = None


def load() -> Library:
    """The library, loaded on first use (see candidates() for the order)."""
    global _library
    if _library is not None:
        return _library
    with _lock:
        if _library is None:
            failures = []
            for path in candidates():
                if os.sep in path and not os.path.exists(path):
                    failures.append(f"  {path}: no such file")
                    continue
                try:
                    _library = Library(path, _load_one(path))
                    break
                except (OSError, AttributeError) as error:
                    failures.append(f"  {path}: {error}")
            else:
                hint = ("set KELOX_LIBRARY to the path of libkelox_32.so, or install the "
                        "project with cmake --install")
                raise LibraryNotFound("libkelox_32 not found; tried:\n" + "\n".join(failures)
                                      + "\n" + hint)
    return _library


def library_dir() -> Optional[Path]:
    """Folder of the loaded library, when it was loaded from a path."""
    lib = load()
    if os.sep in lib.path:
        return Path(lib.path).resolve().parent
    return None



# The bundled VISA's own attributes (kelox_visa_io.h). Another VISA answers
# VI_ERROR_NSUP_ATTR to each, and the package goes on without them.
ATTR_THREAD_TMO_VALUE = 0x3FFF8010  # the calling thread's time-out over the sessions' own
ATTR_CAUSE = 0x3FFF8011             # why a call failed, in words
ATTR_CAUSE_STATUS = 0x3FFF8012      # the status it explains
VI_FIND_BUFLEN = 256

_rm_lock = threading.Lock()
_rm: Optional[int] = None


def resource_manager() -> Optional[int]:
    """A resource manager session of the package's own, for the VISA's
    process- and thread-wide settings; None when none opens."""
    global _rm
    with _rm_lock:
        if _rm is None:
            rm = ViSession(0)
            if load().viOpenDefaultRM(ctypes.byref(rm)) >= 0:
                _rm = rm.value
        return _rm


@contextlib.contextmanager
def thread_timeout(milliseconds: Optional[int]) -> Iterator[None]:
    """For the scope: every VISA operation of the calling thread waits this
    long, whatever its session's own time-out (None or 0: the sessions' own),
    so that a time-out holds from the first exchange of kelox_init."""
    rm = resource_manager() if milliseconds else None
    set_ = rm is not None and load().viSetAttribute(rm, ATTR_THREAD_TMO_VALUE, milliseconds) >= 0
    try:
        yield
    finally:
        if set_:
            load().viSetAttribute(rm, ATTR_THREAD_TMO_VALUE, 0)


def cause(vi: int, status: int) -> Optional[str]:
    """What the VISA said of the failure with this status: on the session vi,
    or for vi 0 of this thread's last failed call (an open); None when it said
    nothing."""
    lib = load()
    source = vi or resource_manager()
    if not source:
        return None
    failed = ctypes.c_int32(0)
    text = ctypes.create_string_buffer(VI_FIND_BUFLEN)
    if (lib.viGetAttribute(source, ATTR_CAUSE_STATUS, ctypes.byref(failed)) < 0 or failed.value != status
            or lib.viGetAttribute(source, ATTR_CAUSE, text) < 0):
        return None
    return text.value.decode("ascii", "replace") or None
