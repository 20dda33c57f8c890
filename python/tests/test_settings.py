"""Every setting family through the Supply attributes and by name, over TCP and
the pseudo-terminal, against the simulator: the value read back and the exact
line the instrument received."""
from __future__ import annotations

import json
import re
from pathlib import Path

import pytest

import kelox
from kelox import (AnalogInput, DisplayA, DisplayB, MeasurementFilter, PowerOnMode, Regulation,
                   SignalFunction, TriggerMode)
from kelox.settings import SETTINGS, table

from conftest import assert_sent, logged_through_marker, received, source_dir

# name, value set, value read back, the line sent.
ROUND_TRIPS = [
    ("voltage", 12.5, 12.5, "USET 12.500000"),
    ("current", 1.25, 1.25, "ISET 1.250000"),
    ("power", 150.0, 150.0, "PSET 150.000000"),
    ("output", True, True, "OUTPUT ON"),
    ("power_on_mode", PowerOnMode.SBY, PowerOnMode.SBY, "POWER_ON SBY"),
    ("display", (DisplayA.PSET, DisplayB.POUT), (DisplayA.PSET, DisplayB.POUT), "DISPLAY PS,PO"),
    ("measurement_filter", MeasurementFilter.FILTER_400MS, MeasurementFilter.FILTER_400MS,
     "MEAS_LPF 4"),
    ("internal_sink", True, True, "SINK ON"),
    ("cc_regulation", Regulation.L, Regulation.L, "C_DYN L"),
    ("trigger_mode", (TriggerMode.LOC, TriggerMode.MINMAX), (TriggerMode.LOC, TriggerMode.MINMAX),
     "T_MODE LLO,MIN"),
    ("signal_function", (SignalFunction.ULOW, SignalFunction.SSET, SignalFunction.IHIG),
     (SignalFunction.ULOW, SignalFunction.SSET, SignalFunction.IHIG), "SIG123 U_LO,SSET,I_HI"),
    ("sset", True, True, "SSET ON"),
    ("analog_interface", (AnalogInput.SSET, AnalogInput.ON), (AnalogInput.SSET, AnalogInput.ON),
     "ANALOG_IN SSET,ON"),
    ("ovp.level", 42.0, 42.0, "OVSET 42.000000"),
    ("ovp.delay", 0.25, 0.25, "OV_DELAY 0.250000"),
    ("ovp.enabled", False, False, "OVP OFF"),
    ("ocp.level", 50.0, 50.0, "OCSET 50.000000"),
    ("ocp.delay", 1.5, 1.5, "OC_DELAY 1.500000"),
    ("ocp.enabled", True, True, "OCP ON"),
    ("minmax.enabled", True, True, "MINMAX ON"),
    ("minmax.thresholds", (1.0, 20.0, 0.5, 9.0), kelox.Thresholds(1.0, 20.0, 0.5, 9.0),
     "UI_C_SET 1.000000,20.000000,0.500000,9.000000"),
    ("sequence.repetition", 7, 7, "REPETITION 7"),
    ("sequence.default_time", 0.5, 0.5, "TDEF 0.500000"),
    ("sequence.range", (3, 9), (3, 9), "START_STOP 3,9"),
]


# The query each getter sends (the line after the set).
ROUND_TRIPS_QUERY = {name: line.split(" ")[0] + "?" for name, _, _, line in ROUND_TRIPS}


def attribute_of(supply: kelox.Supply, name: str):
    *parts, last = name.split(".")
    owner = supply
    for part in parts:
        owner = getattr(owner, part)
    return owner, last


@pytest.mark.parametrize("name, value, expected, line", ROUND_TRIPS, ids=[r[0] for r in ROUND_TRIPS])
def test_attribute_round_trip(sim, supply, name, value, expected, line):
    owner, attribute = attribute_of(supply, name)
    setattr(owner, attribute, value)
    assert getattr(owner, attribute) == expected
    assert_sent(sim, [line, ROUND_TRIPS_QUERY[name]])



def test_windows_read_the_old_edges_then_send_low_then_high(sim, supply):
    supply.voltage_limits = (0.0, 30.0)
    supply.current_limits = (0.0, 20.0)
    assert supply.voltage_limits == (0.0, 30.0)
    assert supply.current_limits == (0.0, 20.0)
    assert_sent(sim, ["UL_L?", "UL_H?", "UL_L 0.000000", "UL_H 30.000000",
                      "IL_L?", "IL_H?", "IL_L 0.000000", "IL_H 20.000000",
                      "UL_L?", "UL_H?", "IL_L?", "IL_H?"])


def test_composites_send_one_call_each(sim, supply):
    supply.configure_voltage(20.0, 10.0, 30.0)
    assert (supply.voltage, supply.voltage_limits) == (20.0, (10.0, 30.0))
    supply.configure_current(2.0, 1.0, 3.0)
    assert (supply.current, supply.current_limits) == (2.0, (1.0, 3.0))
    supply.ovp.configure(True, 30.0, 0.5)
    assert (supply.ovp.enabled, supply.ovp.level, supply.ovp.delay) == (True, 30.0, 0.5)
    supply.ocp.configure(True, 10.0, 0.25)
    assert (supply.ocp.enabled, supply.ocp.level, supply.ocp.delay) == (True, 10.0, 0.25)
    supply.configure_signal_outputs("ON", AnalogInput.SSET, True)
    assert (supply.analog_interface, supply.sset) == ((AnalogInput.ON, AnalogInput.SSET), True)
    supply.sequence.configure(2, 5, 3, 0.75)
    assert (supply.sequence.range, supply.sequence.repetition,
            supply.sequence.default_time) == ((2, 5), 3, 0.75)


def test_settings_by_name_take_the_tools_text(supply):
    cases = [("voltage", "7.5", 7.5), ("output", "on", True), ("power_on_mode", "RESET",
             PowerOnMode.RESET), ("power_on_mode", "rcl", PowerOnMode.RECALL),
             ("display", "US,IS", (DisplayA.USET, DisplayB.ISET)), ("ovp.enabled", "off", False),
             ("measurement_filter", "1MS", MeasurementFilter.FILTER_1MS),
             ("sequence.range", "2, 4", (2, 4)), ("sequence.range", "3 5", (3, 5)),
             ("current", "500mA", 0.5), ("power", "1.5kW", 1500.0), ("ovp.delay", "250ms", 0.25),
             ("voltage_limits", "0V 30V", (0.0, 30.0)), ("internal_sink", "yes", True),
             ("trigger_mode", "LOC MINMAX", (TriggerMode.LOC, TriggerMode.MINMAX))]
    for name, text, expected in cases:
        supply.set(name, text)
        assert supply.get(name) == expected, name


def test_read_only_values(supply):
    assert supply.get("output_mode") is kelox.OutputMode.OFF
    assert supply.get("ovp.tripped") is False and supply.get("ocp.tripped") is False
    with pytest.raises(AttributeError, match="read only"):
        supply.output_mode = "CV"
    with pytest.raises(KeyError, match="no setting"):
        supply.get("volts")


def test_values_of_the_wrong_shape_send_nothing(sim, supply):
    supply.voltage = 1.0
    assert_sent(sim, ["USET 1.000000"])
    before = received(sim)
    for name, value, error in [("output", "maybe", ValueError), ("output", 2, TypeError),
                               ("voltage", "12 V V", ValueError), ("voltage", "12mV2", ValueError),
                               ("display", ("UO",), ValueError), ("display", ("UO", "UO"),
                                                                 ValueError),
                               ("voltage_limits", (30.0, 10.0), ValueError),
                               ("sequence.repetition", 1.5, TypeError), ("voltage", True,
                                                                        TypeError)]:
        with pytest.raises(error):
            supply.set(name, value)
    assert received(sim) == before


def test_the_readme_documents_the_table():
    """python/README.md carries kelox.settings.table() as it is (regenerate it with
    python3 -c 'import kelox.settings as s; print(s.table())')."""
    readme = Path(source_dir(), "python", "README.md").read_text(encoding="utf-8")
    assert table() in readme
    assert re.findall(r"^\| `([a-z_.]+)` \|", readme, re.M) == list(SETTINGS)


def test_read_settings_reads_every_setting(supply):
    values = supply.read_settings()
    assert list(values) == list(SETTINGS)
    assert values["voltage_limits"] == (0.0, 60.0) and values["ovp.tripped"] is False


def test_names_match_the_kelox_tools_settings_document():
    """The kelox tool documents the same names (docs/settings.md, generated from the
    tool); both lists must stay equal."""
    document = Path(source_dir(), "docs", "settings.md")
    if not document.is_file():
        pytest.skip("no docs/settings.md in this tree (the kelox tool is not here)")
    names = re.findall(r"^\| `([a-z_.]+)` \| `supply\.", document.read_text(encoding="utf-8"),
                       re.M)
    assert sorted(names) == sorted(SETTINGS)


# The window cases the kelox tool's tests run too: one behaviour for both.
WINDOW_CASES = json.loads((Path(source_dir()) / "tests" / "support" / "window_cases.json")
                          .read_text())["cases"]
WINDOW_ERRORS = {"usage": ValueError, "parameter": kelox.ParameterError,
                 "instrument": kelox.InstrumentError}


@pytest.mark.parametrize("case", WINDOW_CASES, ids=[c["name"] for c in WINDOW_CASES])
def test_a_window_moves_as_the_tool_moves_it(sim, supply, case):
    supply.voltage = case["set_point"]
    supply.voltage_limits = tuple(case["before"])
    before = logged_through_marker(sim, supply, 2)  # the first came with the open
    if case["error"] is None:
        supply.voltage_limits = tuple(case["window"])
    else:
        kind, _, number = case["error"].partition(" ")
        with pytest.raises(WINDOW_ERRORS[kind]) as caught:
            supply.voltage_limits = tuple(case["window"])
        if kind == "parameter":
            assert caught.value.position == int(number)
        if kind == "instrument":
            assert caught.value.number == int(number)
    assert supply.voltage_limits == tuple(float(v) for v in case["after"])
    after = logged_through_marker(sim, supply, 3)
    if after is not None:  # queries left out
        assert [line for line in after[len(before):] if not line.endswith("?")] == case["sent"]


def test_a_misspelt_setting_raises_and_names_the_likely_one(tcp_sim):
    with kelox.open(tcp_sim.resource, timeout=5) as supply:
        with pytest.raises(AttributeError, match="Supply has no setting 'voltag'; did you mean 'voltage'"):
            supply.voltag = 5
        with pytest.raises(AttributeError, match="OvervoltageProtection has no setting 'levl'"):
            supply.ovp.levl = 5
        assert not hasattr(supply, "voltag")
        supply.timeout = 2  # properties stay assignable
        supply.ovp.level = 10
        assert supply.ovp.level == 10


@pytest.mark.parametrize("how", ["output_off_on_close", "shutdown"])
def test_the_output_off_when_done(tcp_sim, how):
    supply = kelox.open(tcp_sim.resource, timeout=5, output_off_on_close=how == "output_off_on_close")
    supply.voltage = 5
    supply.output = True
    if how == "shutdown":
        supply.shutdown()
    else:
        with supply:
            pass
    assert supply.closed
    with kelox.open(tcp_sim.resource, reset=False, timeout=5) as again:
        assert again.output is False and again.voltage == 5


def test_open_keeps_a_live_supply_as_it_is_unless_reset_is_asked(tcp_sim):
    # Opening a supply only to read it changes nothing on the bench.
    with kelox.open(tcp_sim.resource, timeout=5) as supply:
        supply.voltage, supply.current = 7.0, 1.0
        supply.output = True
    with kelox.open(tcp_sim.resource, timeout=5) as supply:
        assert supply.measure() == (7.0, 0.7, pytest.approx(4.9), kelox.OutputMode.CV)
        assert supply.check is True  # sets checked, reset or not
    with kelox.open(tcp_sim.resource, reset=True, timeout=5) as supply:
        assert (supply.output, supply.voltage) == (False, 0.0)
