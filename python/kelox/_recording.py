"""Recording sessions into a file, by the bundled VISA library's recorder:
each instrument session opened while a file is set appends every exchange to
it, one JSON Lines record each (times, session, operation, the bytes both
ways, END, status, duration), until it closes. ``kelox trace show FILE``
prints it; the format is described in the project's docs/recording.md.

``kelox.open(..., record=FILE)`` records that supply's session;
``record_all(FILE)`` (the pytest plugin's ``--kelox-record FILE``) every
session the process opens from then on.
"""

from __future__ import annotations

import contextlib
import ctypes
import os
import threading
from typing import Iterator, Optional, Union

from . import _clib

# kelox_visa_io.h
ATTR_RECORD = 0x3FFF8002
_ERROR_NSUP_ATTR = -1073807331  # VI_ERROR_NSUP_ATTR

PathLike = Union[str, "os.PathLike[str]"]

# Opens hold it, so that a session another thread opens meanwhile does not
# record into a file meant for one supply.
_lock = threading.RLock()
_rm: Optional[int] = None
_process_file: Optional[str] = None  # record_all()'s


def _set(lib: _clib.Library, path: Optional[str]) -> None:
    global _rm
    if _rm is None:
        rm = _clib.ViSession(0)
        if lib.viOpenDefaultRM(ctypes.byref(rm)) < 0:
            raise OSError("the VISA library under libkelox_32 opens no resource manager")
        _rm = rm.value
    name = ctypes.create_string_buffer(os.fsencode(path)) if path else None
    status = lib.viSetAttribute(_rm, ATTR_RECORD, ctypes.addressof(name) if name is not None else 0)
    if status == _ERROR_NSUP_ATTR:
        raise OSError("the VISA library under libkelox_32 does not record sessions (another VISA)")
    if status < 0:
        raise OSError(f"cannot record into {path}: it must be a regular file of yours, or a new one "
                      "in a folder you may write")


@contextlib.contextmanager
def opening(lib: _clib.Library, record: Optional[PathLike]) -> Iterator[None]:
    """Around the opening of a session: with a path, the session records into it."""
    with _lock:
        if record is None:
            yield
            return
        _set(lib, os.fspath(record))
        try:
            yield
        finally:
            _set(lib, _process_file)


def record_all(path: Optional[PathLike]) -> None:
    """Every session the process opens from now on records into path (None: none)."""
    global _process_file
    with _lock:
        _set(_clib.load(), os.fspath(path) if path is not None else None)
        _process_file = os.fspath(path) if path is not None else None
