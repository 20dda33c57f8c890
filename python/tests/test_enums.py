"""Keyword enums: every member through the instrument and back, and the three
spellings each converts from."""
from __future__ import annotations

import pytest

import kelox
from kelox import (AnalogInput, DisplayA, DisplayB, MeasurementFilter, PowerOnMode, Regulation,
                   SequenceFunction, SignalFunction, TriggerMode)

# setting, enum, how a single member becomes the setting's value.
SETTING_ENUMS = [
    ("power_on_mode", PowerOnMode, lambda m: m),
    ("measurement_filter", MeasurementFilter, lambda m: m),
    ("cc_regulation", Regulation, lambda m: m),
    ("display", DisplayA, lambda m: (m, DisplayB.OFF)),
    ("display", DisplayB, lambda m: (DisplayA.OFF, m)),
    ("trigger_mode", TriggerMode, lambda m: (m, TriggerMode.OFF)),
    ("signal_function", SignalFunction, lambda m: (SignalFunction.OFF, m, SignalFunction.OFF)),
    ("analog_interface", AnalogInput, lambda m: (AnalogInput.OFF, m)),
]


@pytest.mark.parametrize("name, enum, value", SETTING_ENUMS,
                         ids=[f"{c[0]}-{c[1].__name__}" for c in SETTING_ENUMS])
def test_every_member_round_trips_through_the_instrument(supply, name, enum, value):
    for member in enum:
        supply.set(name, value(member))
        assert supply.get(name) == value(member)


def test_every_step_function_is_accepted(supply):
    supply.sequence.program([(1.0, 1.0, 0.01, f) for f in SequenceFunction])
    assert supply.sequence.range == (1, len(SequenceFunction))


@pytest.mark.parametrize("enum", [PowerOnMode, DisplayA, DisplayB, MeasurementFilter, Regulation,
                                  TriggerMode, SignalFunction, AnalogInput, SequenceFunction,
                                  kelox.SequenceControl, kelox.SequenceState, kelox.OutputMode,
                                  kelox.Register])
def test_keyword_name_and_code_convert(enum):
    codes = [member.code for member in enum]
    assert codes == list(range(codes[0], codes[0] + len(codes)))  # as the header numbers them
    for member in enum:
        assert enum(member.value) is member
        assert enum(member.value.lower()) is member
        assert enum(member.name) is member
        assert enum(member.code) is member
        assert str(member) == member.value
    for bad in ("NOPE", len(codes) + codes[0], True, None):
        with pytest.raises(ValueError):
            enum(bad)


def test_spellings_that_differ_from_the_constant_names():
    assert PowerOnMode("RESET") is PowerOnMode("RST") is PowerOnMode.RESET
    assert TriggerMode("LLO") is TriggerMode.LOC and TriggerMode("MIN") is TriggerMode.MINMAX
    assert SignalFunction("U_LO") is SignalFunction.ULOW
    assert SequenceFunction("S_ON") is SequenceFunction.SON
    assert kelox.SequenceControl("STRT") is kelox.SequenceControl.START
    assert MeasurementFilter("3") is MeasurementFilter("50MS") is MeasurementFilter.FILTER_50MS
