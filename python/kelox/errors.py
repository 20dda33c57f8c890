"""Statuses as exceptions and warnings.

Every driver call returns a VISA status: 0 for success, negative for an error,
positive for a warning or a success with news. Errors become exceptions of the
classes below (all of them ``kelox.Error``); warnings become
``KeloxWarning``s through the ``warnings`` module.
"""

from __future__ import annotations

import ctypes
import warnings
from typing import Dict, Optional, Type

from . import _clib


def _signed(code: int) -> int:
    """A 32-bit status as the signed number the library returns."""
    return ctypes.c_int32(code).value


# Driver codes, from the header.
VI_ERROR_PARAMETER1 = _signed(0xBFFC0001)
VI_ERROR_FAIL_ID_QUERY = _signed(0xBFFC0011)
VI_ERROR_INV_RESPONSE = _signed(0xBFFC0012)
VI_ERROR_INSTR_INTERPRETING_RESPONSE = _signed(0xBFFC0803)
KELOX_ERROR_INSTRUMENT_ERROR = _signed(0xBFFC09F0)
KELOX_WARNING_SMALL_BUFFER = 0x3FFC09F1
# VISA codes.
VI_ERROR_INV_OBJECT = _signed(0xBFFF000E)
VI_ERROR_RSRC_NFOUND = _signed(0xBFFF0011)
VI_ERROR_INV_RSRC_NAME = _signed(0xBFFF0012)
VI_ERROR_TMO = _signed(0xBFFF0015)
VI_ERROR_CONN_LOST = _signed(0xBFFF00A6)
VI_SUCCESS_MAX_CNT = 0x3FFF0006  # a read filled its buffer: more may follow
# Positive VISA codes that report a normal completion, not a warning.
SUCCESS_CODES = frozenset({0x3FFF0002, 0x3FFF0003, 0x3FFF0004, 0x3FFF0005, 0x3FFF0006,
                           0x3FFF007D, 0x3FFF0099, 0x3FFF009A, 0x3FFF009B})
_DRIVER_BASE = 0xBFFC0000


class Error(Exception):
    """A driver call failed. ``status`` is the VISA status, ``text`` the library's text for it."""

    def __init__(self, status: int, text: str = "") -> None:
        super().__init__(status, text)
        self.status = status
        self.text = text

    def __str__(self) -> str:
        return f"{self.text or 'error'} (status 0x{self.status & 0xFFFFFFFF:08X})"


class DriverError(Error):
    """An error the driver found itself: a refused argument, an unexpected reply."""


class ParameterError(DriverError, ValueError):
    """An argument outside its range; nothing was sent. ``position`` counts the
    C function's arguments from 1, the session being 1."""

    @property
    def position(self) -> int:
        return self.status - VI_ERROR_PARAMETER1 + 1


class IdentificationError(DriverError):
    """The identification query found another manufacturer's instrument."""


class ResponseError(DriverError):
    """The instrument's reply did not have the expected shape."""


class InstrumentError(Error):
    """The instrument's event status reported an error after the exchange.

    ``number`` is the instrument's error number, read with its error query
    right after the failure (None if that query failed too)."""

    def __init__(self, status: int, text: str = "", number: Optional[int] = None) -> None:
        super().__init__(status, text)
        self.number = number

    def __str__(self) -> str:
        base = super().__str__()
        return base if self.number is None else f"{base}, instrument error {self.number}"


class VisaError(Error):
    """An error of the VISA library under the driver (I/O, resources, sessions)."""


class Timeout(VisaError, TimeoutError):
    """The instrument did not answer within the session's time-out."""


class ConnectionLost(VisaError, ConnectionError):
    """The connection to the instrument is gone."""


class ResourceNotFound(VisaError, LookupError):
    """No instrument answers to that resource name, or the name is malformed."""


class KeloxWarning(UserWarning):
    """A call succeeded with a warning (a positive status)."""

    def __init__(self, status: int, text: str = "") -> None:
        super().__init__(f"{text or 'warning'} (status 0x{status:08X})")
        self.status = status
        self.text = text


# The statuses that have their own class; others go by their range.
STATUS_CLASSES: Dict[int, Type[Error]] = {
    **{VI_ERROR_PARAMETER1 + n: ParameterError for n in range(8)},
    VI_ERROR_FAIL_ID_QUERY: IdentificationError,
    VI_ERROR_INV_RESPONSE: ResponseError,
    VI_ERROR_INSTR_INTERPRETING_RESPONSE: ResponseError,
    KELOX_ERROR_INSTRUMENT_ERROR: InstrumentError,
    VI_ERROR_TMO: Timeout,
    VI_ERROR_CONN_LOST: ConnectionLost,
    VI_ERROR_RSRC_NFOUND: ResourceNotFound,
    VI_ERROR_INV_RSRC_NAME: ResourceNotFound,
}


def class_of(status: int) -> Type[Error]:
    """The exception class for an error status."""
    cls = STATUS_CLASSES.get(status)
    if cls is not None:
        return cls
    return DriverError if (status & 0xFFFF0000) == _DRIVER_BASE else VisaError


def status_text(vi: int, status: int) -> str:
    """The library's text for a status (kelox_error_message)."""
    buffer = ctypes.create_string_buffer(_clib.TEXT_SIZE)
    if _clib.load().kelox_error_message(vi, status, buffer) < 0:
        return ""
    return buffer.value.decode("ascii", "replace")


def instrument_error_number(vi: int) -> Optional[int]:
    """The instrument's last error number (its error query), or None if that failed."""
    code = ctypes.c_int32(0)
    buffer = ctypes.create_string_buffer(_clib.TEXT_SIZE)
    if _clib.load().kelox_error_query(vi, ctypes.byref(code), buffer) < 0:
        return None
    return code.value


def check(vi: int, status: int, stacklevel: int = 3) -> int:
    """Raises the exception for an error status, warns for a warning, returns the status."""
    if status < 0:
        cls = class_of(status)
        text = status_text(vi, status)
        if cls is InstrumentError:
            raise InstrumentError(status, text, instrument_error_number(vi))
        raise cls(status, text)
    if status > 0 and status not in SUCCESS_CODES:
        warnings.warn(KeloxWarning(status, status_text(vi, status)), stacklevel=stacklevel)
    return status
