"""Supply.ramp against the simulator: the sets on the wire, a target outside the
window refused unless widen=True moves the window first, bad arguments refused
before any set, and a refused step ending the ramp."""
from __future__ import annotations

import pytest

import kelox

from conftest import assert_sent, logged_through_marker


def test_ramp_steps_up_and_down_inside_the_window(tcp_sim):
    with kelox.open(tcp_sim.resource, timeout=5) as supply:
        supply.voltage = 0.0
        assert supply.ramp(1.0, rate=50.0, interval=0.005) == 4
        assert_sent(tcp_sim, ["USET 0.250000", "USET 0.500000", "USET 0.750000",
                              "USET 1.000000"])
        assert supply.ramp(0.5, rate=100.0, setting="voltage", interval=0.002) == 3
        assert_sent(tcp_sim, ["USET 0.833333", "USET 0.666667", "USET 0.500000"])
        assert supply.ramp(0.5, rate=1.0) == 0  # already there: nothing sent
        assert supply.voltage == 0.5


def test_ramp_keeps_to_the_window_unless_told_to_widen_it(tcp_sim):
    with kelox.open(tcp_sim.resource, timeout=5) as supply:
        supply.configure_voltage(2.0, 1.0, 3.0)
        before = sets(tcp_sim, supply)
        with pytest.raises(ValueError, match=r"4 V is outside the voltage window 1 to 3 V "
                                             r"\(voltage_limits\); pass widen=True"):
            supply.ramp(4.0, rate=1000.0, interval=0.001)
        assert sets(tcp_sim, supply) == before and before[1] == (1.0, 3.0)
        supply.ramp(4.0, rate=1000.0, interval=0.001, widen=True)
        # Both edges, as assigning the window sends them, before the first step.
        assert_sent(tcp_sim, ["UL_L 1.000000", "UL_H 4.000000", "USET 3.000000",
                              "USET 4.000000"])
        assert supply.voltage_limits == (1.0, 4.0)
        supply.ramp(0.5, rate=1000.0, setting="current", interval=0.01)
        assert supply.current == 0.5


def sets(sim, supply):
    """The lines that change something (queries left out) up to now, and the window.
    An *IDN? marks the end (the open sent the first, each call here one more): the
    window's own queries would not, for assigning the window sends them too."""
    window = supply.voltage_limits
    sim.markers = getattr(sim, "markers", 1) + 1
    return [line for line in logged_through_marker(sim, supply, sim.markers) if not line.endswith("?")], window


# bad arguments: no set is sent (and the window stays)
BAD = [(dict(to=1.0, rate=0.0), ValueError, "rate"),
       (dict(to=1.0, rate=-1.0), ValueError, "rate"),
       (dict(to=1.0, rate=float("inf")), ValueError, "rate"),
       (dict(to=1.0, rate=1.0, interval=0.0), ValueError, "interval"),
       (dict(to=1.0, rate=1.0, interval=float("nan")), ValueError, "interval"),
       (dict(to=1.0, rate=1.0, setting="voltag"), ValueError, "voltage, current, power"),
       (dict(to=61.0, rate=1.0), kelox.ParameterError, "above the 60 V maximum"),
       (dict(to=float("nan"), rate=1.0), kelox.ParameterError, "voltage nan V"),
       # positive and finite, but their product underflows, or the step count overflows
       (dict(to=20.0, rate=1.0, interval=1e-320), ValueError, "more than the 10000000"),
       (dict(to=20.0, rate=1e-320, interval=1e-10), ValueError, "give steps of 0"),
       (dict(to=20.0, rate=1e-6, interval=0.1), ValueError, "2e\\+08 steps, more than"),
       (dict(to=20.0, rate=1.0, setting="current", interval=1e-320), ValueError, "current")]


@pytest.mark.parametrize("arguments, error, text", BAD)
def test_ramp_refuses_bad_arguments_before_sending(tcp_sim, arguments, error, text):
    with kelox.open(tcp_sim.resource, timeout=5) as supply:
        supply.voltage = 0.0
        supply.voltage_limits = (0.0, 10.0)
        before = sets(tcp_sim, supply)
        with pytest.raises(error, match=text):
            supply.ramp(**arguments)
        assert sets(tcp_sim, supply) == before and before[1] == (0.0, 10.0)


def test_a_refused_step_raises_and_ends_the_ramp(tcp_sim):
    with kelox.open(tcp_sim.resource, timeout=5) as supply:
        supply.voltage = 0.0
        tcp_sim.control("SIM:ERROR 16")  # the next line is flagged as an execution error
        with pytest.raises(kelox.InstrumentError) as caught:
            supply.ramp(1.0, rate=100.0, interval=0.0025)
        assert caught.value.number == 401
        assert supply.voltage == 0.25  # its reply also shows every earlier line was handled
        # The ramp's first read, its first step, the read above: no step after the refused one.
        assert_sent(tcp_sim, ["USET?", "USET 0.250000", "USET?"], prefix="USET")
