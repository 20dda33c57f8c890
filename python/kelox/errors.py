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
from ._description import INSTRUMENT_ERRORS, STATUSES


def _signed(code: int) -> int:
    """A 32-bit status as the signed number the library returns."""
    return ctypes.c_int32(code).value


# The statuses named here, as the headers define them.
VI_ERROR_PARAMETER1 = STATUSES["VI_ERROR_PARAMETER1"]
VI_ERROR_FAIL_ID_QUERY = STATUSES["VI_ERROR_FAIL_ID_QUERY"]
VI_ERROR_INV_RESPONSE = STATUSES["VI_ERROR_INV_RESPONSE"]
VI_ERROR_INSTR_INTERPRETING_RESPONSE = STATUSES["VI_ERROR_INSTR_INTERPRETING_RESPONSE"]
KELOX_ERROR_INSTRUMENT_ERROR = STATUSES["KELOX_ERROR_INSTRUMENT_ERROR"]
KELOX_WARNING_SMALL_BUFFER = STATUSES["KELOX_WARNING_SMALL_BUFFER"]
VI_ERROR_INV_OBJECT = STATUSES["VI_ERROR_INV_OBJECT"]
VI_ERROR_RSRC_NFOUND = STATUSES["VI_ERROR_RSRC_NFOUND"]
VI_ERROR_INV_RSRC_NAME = STATUSES["VI_ERROR_INV_RSRC_NAME"]
VI_ERROR_TMO = STATUSES["VI_ERROR_TMO"]
VI_ERROR_CONN_LOST = STATUSES["VI_ERROR_CONN_LOST"]
VI_ERROR_NPERMISSION = STATUSES["VI_ERROR_NPERMISSION"]
VI_ERROR_INV_SETUP = STATUSES["VI_ERROR_INV_SETUP"]
# A secure (HiSLIP 2.0) connection's server certificate refused, for each cause.
SERVER_CERT_ERRORS = tuple(STATUSES[name] for name in (
    "VI_ERROR_SERVER_CERT", "VI_ERROR_SERVER_CERT_UNTRUSTED", "VI_ERROR_SERVER_CERT_EXPIRED",
    "VI_ERROR_SERVER_CERT_REVOKED", "VI_ERROR_SERVER_CERT_INV_SUBJECT"))
VI_SUCCESS_MAX_CNT = STATUSES["VI_SUCCESS_MAX_CNT"]  # a read filled its buffer: more may follow
# Positive VISA codes that report a normal completion, not a warning.
SUCCESS_CODES = frozenset(STATUSES[name] for name in (
    "VI_SUCCESS_EVENT_EN", "VI_SUCCESS_EVENT_DIS", "VI_SUCCESS_QUEUE_EMPTY", "VI_SUCCESS_TERM_CHAR",
    "VI_SUCCESS_MAX_CNT", "VI_SUCCESS_DEV_NPRESENT", "VI_SUCCESS_NESTED_SHARED",
    "VI_SUCCESS_NESTED_EXCLUSIVE", "VI_SUCCESS_SYNC"))
# The driver's own codes share this base.
_DRIVER_BASE = 0xBFFC0000


class Error(Exception):
    """A driver call failed. ``status`` is the VISA status, ``text`` the library's text for
    it, ``resource`` the supply's resource name (None when no session was involved),
    ``cause`` what the VISA library said of the failure beyond its status ("no answer to
    *IDN? within 500 ms"; None when it said nothing)."""

    resource: Optional[str] = None
    cause: Optional[str] = None

    def __init__(self, status: int, text: str = "") -> None:
        super().__init__(status, text)
        self.status = status
        self.text = text

    def __str__(self) -> str:
        where = f"{self.resource}: " if self.resource else ""
        why = f" ({self.cause})" if self.cause else ""
        return f"{where}{self.text or 'error'}{why} (status 0x{self.status & 0xFFFFFFFF:08X})"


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
    right after the failure (None if that query failed too); ``meaning`` says
    what it means (None for a number the instrument does not define)."""

    def __init__(self, status: int, text: str = "", number: Optional[int] = None) -> None:
        super().__init__(status, text)
        self.number = number

    @property
    def meaning(self) -> Optional[str]:
        return None if self.number is None else INSTRUMENT_ERRORS.get(self.number)

    def __str__(self) -> str:
        base = super().__str__()
        if self.number is None:
            return base
        meaning = self.meaning
        return f"{base}, instrument error {self.number}" + (f" ({meaning})" if meaning else "")

    def __repr__(self) -> str:
        # What a traceback of a list of failures or a log of repr()s shows: the
        # number and its meaning, not only the status.
        return (f"kelox.InstrumentError(status=0x{self.status & 0xFFFFFFFF:08X}, "
                f"number={self.number!r}, meaning={self.meaning!r}, text={self.text!r}"
                + (f", resource={self.resource!r})" if self.resource else ")"))


class VisaError(Error):
    """An error of the VISA library under the driver (I/O, resources, sessions)."""


class Timeout(VisaError, TimeoutError):
    """The instrument did not answer within the session's time-out."""


class ConnectionLost(VisaError, ConnectionError):
    """The connection to the instrument is gone."""


class AccessDenied(VisaError, PermissionError):
    """The instrument refused access: authentication failed, or it requires an
    encrypted, authenticated connection and the resource names no credential
    (``TCPIP0::NAME@host::hislip0::INSTR``)."""


class CertificateRefused(VisaError):
    """A secure connection's server certificate was refused: not trusted (a
    changed certificate, no CA or pin trusts it), expired, or for another host."""


class SetupError(VisaError):
    """The VISA's configuration cannot be used: the credential store (missing,
    readable by others, malformed, without the entry named) or a GPIB board
    declaration."""


class ResourceNotFound(VisaError, LookupError):
    """No instrument answers to that resource name, or the name is malformed."""


class KeloxWarning(UserWarning):
    """A call succeeded with a warning (a positive status)."""

    def __init__(self, status: int, text: str = "") -> None:
        super().__init__(f"{text or 'warning'} (status 0x{status:08X})")
        self.status = status
        self.text = text


class PendingErrorWarning(KeloxWarning):
    """At open, the instrument held an error from before: another program's, or an
    earlier session's (the event status is shared by every connection). ``number``
    is its error number (0 when only the event status said so), ``event_status`` the
    event status read; both are cleared by the reading."""

    def __init__(self, resource: str, number: int, event_status: int) -> None:
        meaning = INSTRUMENT_ERRORS.get(number)
        what = (f"{number} ({meaning})" if meaning else str(number)) if number else \
            f"event status {event_status}"
        UserWarning.__init__(self, f"{resource}: pending from before: {what}")
        self.status, self.text = 0, str(self)
        self.resource, self.number, self.event_status = resource, number, event_status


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
    VI_ERROR_NPERMISSION: AccessDenied,
    VI_ERROR_INV_SETUP: SetupError,
    **{code: CertificateRefused for code in SERVER_CERT_ERRORS},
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


def secure_cause(resource: Optional[str], status: int) -> str:
    """What a refused secure HiSLIP open means, in the user's words ("" for others)."""
    if not resource or "hislip" not in resource.lower():
        return ""
    named = "@" in resource
    if status == VI_ERROR_NPERMISSION:
        return (" (authentication failed: check the entry's user and secret, kelox credentials list)" if named
                else " (the instrument requires an encrypted, authenticated connection: name a credential, "
                     "TCPIP0::NAME@host::hislip0::INSTR, see kelox credentials add)")
    if status == STATUSES["VI_ERROR_SERVER_CERT_UNTRUSTED"]:
        return (" (the instrument's certificate is not the one trusted: changed, or no CA or pin trusts it; "
                "the VISA trace shows both fingerprints)")
    if status == STATUSES["VI_ERROR_NSUP_OPER"] and named:
        return " (a credential was named, but the instrument offers no secure connection)"
    if status == VI_ERROR_INV_SETUP and named:
        return (" (the credential store cannot be used: missing, readable by others, malformed, or without "
                "that entry; the VISA trace names which)")
    return ""


def check(vi: int, status: int, stacklevel: int = 3, resource: Optional[str] = None) -> int:
    """Raises the exception for an error status, warns for a warning, returns the status.
    The exception names ``resource`` when given."""
    if status < 0:
        cls = class_of(status)
        text = status_text(vi, status) + secure_cause(resource, status)
        cause = _clib.cause(vi, status)  # before any other call
        error = (InstrumentError(status, text, instrument_error_number(vi)) if cls is InstrumentError
                 else cls(status, text))
        error.resource = resource
        error.cause = cause
        raise error
    if status > 0 and status not in SUCCESS_CODES:
        warnings.warn(KeloxWarning(status, status_text(vi, status)), stacklevel=stacklevel)
    return status
