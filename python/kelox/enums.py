"""The instrument's keywords as enums.

A member's value is the instrument's keyword ("RST"), its name the header's
constant without its group prefix (KELOX_RESET -> PowerOnMode.RESET), and
``code`` the number the C functions take; all three come from the driver's
description of the instrument (_description.py). Every enum converts from any of the
three, without regard to case: PowerOnMode("rst"), PowerOnMode("RESET") and
PowerOnMode(0) are all PowerOnMode.RESET.
"""

from __future__ import annotations

import enum
from typing import Any, Optional

from ._description import KEYWORDS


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


def _from_description(name: str, keywords: str, doc: str, prefix: str = "",
                      by_name: bool = False) -> Any:
    """An enum of one keyword list of the description; by_name: the member's
    value is its name (the instrument takes the number)."""
    members = [(prefix + word_name, (code, word_name if by_name else word))
               for word_name, word, code in KEYWORDS[keywords]]
    cls = Keyword(name, members, module=__name__, qualname=name)  # type: ignore[call-overload]
    cls.__doc__ = doc
    # The names kelox get/set and the settings table show.
    cls.tool_names = tuple(word_name for word_name, _, _ in KEYWORDS[keywords])
    return cls


OutputMode = _from_description("OutputMode", "output_mode", "What limits the output (read only).")
PowerOnMode = _from_description("PowerOnMode", "power_on_mode",
                                "State of the output after power-on.")
DisplayA = _from_description("DisplayA", "display_a", "What the first display field shows.")
DisplayB = _from_description("DisplayB", "display_b", "What the second display field shows.")
MeasurementFilter = _from_description(
    "MeasurementFilter", "measurement_filter",
    "The measurement low-pass filter (the instrument takes its number, 1 to 4).",
    prefix="FILTER_", by_name=True)
Regulation = _from_description("Regulation", "regulation", "Constant-current regulation.")
TriggerMode = _from_description("TriggerMode", "trigger_mode", "Function of a trigger input.")
SignalFunction = _from_description("SignalFunction", "signal_function",
                                   "Function of a signal output.")
AnalogInput = _from_description("AnalogInput", "analog_input",
                                "State of an analog interface input.")
SequenceControl = _from_description("SequenceControl", "sequence_control",
                                    "Sequencer control commands.")
SequenceState = _from_description("SequenceState", "sequence_state", "State of the sequencer.")
SequenceFunction = _from_description(
    "SequenceFunction", "sequence_function",
    "Function of a sequence step: CLR (empty), NF (set U and I), RU/RI (ramp U or I),\n"
    "SOFF/SON (Sset), AUOF..AISS (analog inputs), Rnn (recall setup nn), Snn (save setup nn).")


Register = _from_description(
    "Register", "register",
    "Status registers; only A, B and C (the enable registers) can be written.")
