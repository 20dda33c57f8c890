"""Every line sent to and received from a supply, as DEBUG records of the
"kelox" logger.

The bundled VISA library is the one place that sees the bytes: it calls a
process-wide I/O observer (its own attribute KELOX_ATTR_IO_OBSERVER, set on a
resource manager) after each read and write. The observer is set only when a
supply is opened while the logger is enabled for DEBUG, and it takes itself
away at the first call that finds the logger no longer there, so with logging
off no Python code runs per exchange.
"""

from __future__ import annotations

import atexit
import ctypes
import logging
import threading
from typing import Optional

from . import _clib

LOG = logging.getLogger("kelox")

# kelox_visa_io.h
ATTR_IO_OBSERVER = 0x3FFF8001
_DIRECTIONS = {1: "->", 2: "<-"}

_OBSERVER = ctypes.CFUNCTYPE(None, _clib.ViSession, ctypes.c_char_p, ctypes.c_uint16,
                             ctypes.c_void_p, _clib.ViUInt32, _clib.ViUInt32)

_lock = threading.Lock()
_rm: Optional[int] = None    # the package's resource manager, once opened
_set = False                 # the observer is set in the library
_unavailable = False         # the VISA library has no observer (another VISA)


def _record(vi: int, resource: bytes, direction: int, data: int, shown: int,
            count: int) -> None:
    if not LOG.isEnabledFor(logging.DEBUG):
        _unset(wait=False)
        return
    moved = ctypes.string_at(data, shown)
    name = resource.decode("ascii", "replace")
    arrow = _DIRECTIONS.get(direction, "?")
    # repr of the bytes without its b, quotes and escapes as Python writes them
    text = repr(moved)[1:]
    if shown < count:
        text += f"...({count} bytes)"
    LOG.debug("%s %s %s", name, arrow, text,
              extra={"resource": name, "direction": arrow, "data": moved, "count": count})


# Kept for the life of the process: the library may still hold the pointer
# while a call on another thread is under way.
_observer = _OBSERVER(_record)
_observer_address = ctypes.cast(_observer, ctypes.c_void_p).value or 0


def _set_attribute(lib: _clib.Library, value: int) -> int:
    assert _rm is not None
    return lib.viSetAttribute(_rm, ATTR_IO_OBSERVER, value)


def _unset(wait: bool = True) -> None:
    """Takes the observer away; the library returns once no other thread is
    inside it. From inside the observer: only when no other thread is at it
    already (which waits for this one to return)."""
    global _set
    if not _lock.acquire(blocking=wait):
        return
    try:
        if _set:
            _set_attribute(_clib.load(), 0)
            _set = False
    finally:
        _lock.release()


# No call into an interpreter that is shutting down: at exit the observer goes,
# and the library waits for the threads inside it (their callbacks need this
# thread to let go of the interpreter, which the ctypes call does).
atexit.register(_unset)


def follow_logger(lib: _clib.Library) -> None:
    """At open: sets the observer when "kelox" is enabled for DEBUG."""
    global _rm, _set, _unavailable
    if _set or _unavailable or not LOG.isEnabledFor(logging.DEBUG):
        return
    with _lock:
        if _set or _unavailable:
            return
        if _rm is None:
            rm = _clib.ViSession(0)
            if lib.viOpenDefaultRM(ctypes.byref(rm)) < 0:
                return
            _rm = rm.value
        if _set_attribute(lib, _observer_address) < 0:
            _unavailable = True
            LOG.debug("the VISA library under libkelox_32 reports no I/O: lines are not logged")
            return
        _set = True


def observing() -> bool:
    """Whether the library calls the observer now."""
    return _set
