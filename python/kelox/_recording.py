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
ATTR_RECORD = 0x3FFF8003
_ERROR_NSUP_ATTR = -1073807331  # VI_ERROR_NSUP_ATTR

PathLike = Union[str, "os.PathLike[str]"]

# Opens without a file of their own run side by side; one with a file waits
# until none is under way and keeps the others out until it is done, so that
# no other session records into a file meant for one supply.
_turns = threading.Condition()
_plain_opens = 0         # guarded by _turns
_recording_open = False  # guarded by _turns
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
def _exclusive() -> Iterator[None]:
    global _recording_open
    with _turns:
        _turns.wait_for(lambda: not _recording_open and _plain_opens == 0)
        _recording_open = True
    try:
        yield
    finally:
        with _turns:
            _recording_open = False
            _turns.notify_all()


@contextlib.contextmanager
def opening(lib: _clib.Library, record: Optional[PathLike]) -> Iterator[None]:
    """Around the opening of a session: with a path, the session records into it."""
    global _plain_opens
    if record is not None:
        with _exclusive():
            _set(lib, os.fspath(record))
            try:
                yield
            finally:
                _set(lib, _process_file)
        return
    with _turns:
        _turns.wait_for(lambda: not _recording_open)
        _plain_opens += 1
    try:
        yield
    finally:
        with _turns:
            _plain_opens -= 1
            _turns.notify_all()


def record_all(path: Optional[PathLike]) -> None:
    """Every session the process opens from now on records into path (None: none)."""
    global _process_file
    with _exclusive():
        _set(_clib.load(), os.fspath(path) if path is not None else None)
        _process_file = os.fspath(path) if path is not None else None
