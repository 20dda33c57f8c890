"""The instrument's keywords as enums.

A member's value is the instrument's keyword ("RST"), its name the header's
constant without its group prefix (KELOX_RESET -> PowerOnMode.RESET), and
``code`` the number the C functions take. Every enum converts from any of the
three, without regard to case: PowerOnMode("rst"), PowerOnMode("RESET") and
PowerOnMode(0) are all PowerOnMode.RESET.
"""

from __future__ import annotations

import enum
from typing import Any, Optional


class Keyword(enum.Enum):
    """Base of the keyword enums: value keyword, name, C code."""

    code: int

    def __new__(cls, code: int, keyword: str) -> "Keyword":
        member = object.__new__(cls)
        member._value_ = keyword
        member.code = code
        return member

    @classmethod
    def _missing_(cls, value: Any) -> Optional["Keyword"]:
        if isinstance(value, bool):
            return None
        if isinstance(value, int):
            for member in cls:
                if member.code == value:
                    return member
            return None
        if isinstance(value, str):
            word = value.strip().upper()
            for member in cls:
                if word in (member.value, member.name):
                    return member
            if word.isdigit():
                return cls._missing_(int(word))
        return None

    @classmethod
    def from_code(cls, code: int) -> "Keyword":
        """The member for a C code; an unknown code raises ValueError."""
        return cls(int(code))

    def __str__(self) -> str:
        return str(self.value)


class OutputMode(Keyword):
    """What limits the output (read only)."""
    OFF = (0, "OFF")
    CV = (1, "CV")
    CC = (2, "CC")
    OL = (3, "OL")
    CP = (4, "CP")


class PowerOnMode(Keyword):
    """State of the output after power-on."""
    RESET = (0, "RST")
    RECALL = (1, "RCL")
    SBY = (2, "SBY")


class DisplayA(Keyword):
    """What the first display field shows."""
    OFF = (0, "OFF")
    UOUT = (1, "UO")
    USET = (2, "US")
    PSET = (3, "PS")


class DisplayB(Keyword):
    """What the second display field shows."""
    OFF = (0, "OFF")
    IOUT = (1, "IO")
    ISET = (2, "IS")
    POUT = (3, "PO")


class MeasurementFilter(Keyword):
    """The measurement low-pass filter (the instrument takes its number, 1 to 4)."""
    FILTER_1MS = (1, "1MS")
    FILTER_10MS = (2, "10MS")
    FILTER_50MS = (3, "50MS")
    FILTER_400MS = (4, "400MS")


class Regulation(Keyword):
    """Constant-current regulation."""
    R = (0, "R")
    L = (1, "L")


class TriggerMode(Keyword):
    """Function of a trigger input."""
    OFF = (0, "OFF")
    OUT = (1, "OUT")
    SQS = (2, "SQS")
    SEQ = (3, "SEQ")
    LOC = (4, "LLO")
    MINMAX = (5, "MIN")
    AIX = (6, "AIX")
    AIU = (7, "AIU")
    AII = (8, "AII")


class SignalFunction(Keyword):
    """Function of a signal output."""
    OFF = (0, "OFF")
    ON = (1, "ON")
    OUT = (2, "OUT")
    MODE = (3, "MODE")
    SEQ = (4, "SEQ")
    SSET = (5, "SSET")
    ULOW = (6, "U_LO")
    UHIG = (7, "U_HI")
    ILOW = (8, "I_LO")
    IHIG = (9, "I_HI")


class AnalogInput(Keyword):
    """State of an analog interface input."""
    OFF = (0, "OFF")
    ON = (1, "ON")
    SSET = (2, "SSET")


class SequenceControl(Keyword):
    """Sequencer control commands."""
    GO = (0, "GO")
    START = (1, "STRT")
    STOP = (2, "STOP")
    STEP = (3, "STEP")
    HOLD = (4, "HOLD")


class SequenceState(Keyword):
    """State of the sequencer."""
    RDY = (0, "RDY")
    RUN = (1, "RUN")
    HALT = (2, "HALT")


class Register(Keyword):
    """Status registers; only A, B and C (the enable registers) can be written."""
    A = (0, "ERAE")
    B = (1, "ERBE")
    C = (2, "ERCE")
    A_EVENT = (3, "ERA")
    B_EVENT = (4, "ERB")
    C_EVENT = (5, "ERC")
    A_COND = (6, "CRA")
    B_COND = (7, "CRB")


class SequenceFunction(Keyword):
    """Function of a sequence step: CLR (empty), NF (set U and I), RU/RI (ramp U or I),
    SOFF/SON (Sset), AUOF..AISS (analog inputs), Rnn (recall setup nn), Snn (save setup nn)."""
    CLR = (0, "CLR")
    NF = (1, "NF")
    RU = (2, "RU")
    RI = (3, "RI")
    SOFF = (4, "SOFF")
    SON = (5, "S_ON")
    AUOF = (6, "AUOF")
    AUON = (7, "AUON")
    AUSS = (8, "AUSS")
    AIOF = (9, "AIOF")
    AION = (10, "AION")
    AISS = (11, "AISS")
    R01 = (12, "R01")
    R02 = (13, "R02")
    R03 = (14, "R03")
    R04 = (15, "R04")
    R05 = (16, "R05")
    R06 = (17, "R06")
    R07 = (18, "R07")
    R08 = (19, "R08")
    R09 = (20, "R09")
    R10 = (21, "R10")
    R11 = (22, "R11")
    R12 = (23, "R12")
    S01 = (24, "S01")
    S02 = (25, "S02")
    S03 = (26, "S03")
    S04 = (27, "S04")
    S05 = (28, "S05")
    S06 = (29, "S06")
    S07 = (30, "S07")
    S08 = (31, "S08")
    S09 = (32, "S09")
    S10 = (33, "S10")
    S11 = (34, "S11")
    S12 = (35, "S12")
