"""Several supplies at once: kelox.open_all(), the Rack it gives, the kelox_rack
fixture, and supplies opened by alias."""
from __future__ import annotations

import time

import pytest

import kelox
from kelox.sim import Simulator


def test_a_rack_reaches_each_supply_by_name_and_position_and_calls_all_at_once():
    with Simulator(count=3, time_scale=0) as sim, \
            kelox.open_all(sim.resources, timeout=5) as rack:
        assert rack.names == tuple(sim.resources) and len(rack) == 3
        first, second, third = rack
        assert rack[sim.resources[1]] is second and rack[-1] is third
        assert rack.items()[0] == (sim.resources[0], first)
        with pytest.raises(KeyError, match="no supply 'psu9'"):
            rack["psu9"]

        assert rack.each(kelox.Supply.configure_voltage, [1.0, 2.0, 3.0], low=0.0, high=10.0) \
            == [None, None, None]
        assert rack.each(lambda supply: supply.voltage) == [1.0, 2.0, 3.0]

        # A call refused on one supply: the others ran to their end, and the
        # error names the one that failed, with the others' results.
        with pytest.raises(kelox.RackError) as caught:
            rack.each(lambda supply, volts: setattr(supply, "voltage", volts), [4.0, 70.0, 5.0])
        assert list(caught.value.failures) == [sim.resources[1]]
        assert isinstance(caught.value.failures[sim.resources[1]], kelox.ParameterError)
        assert caught.value.results == {sim.resources[0]: None, sim.resources[2]: None}
        assert rack.each(lambda supply: supply.voltage) == [4.0, 2.0, 5.0]
        with pytest.raises(ValueError, match="2 values for 3 supplies"):
            rack.each(kelox.Supply.ramp, [1.0, 2.0])


def test_open_all_refuses_a_name_twice_and_closes_what_it_opened_when_one_fails(closed_port):
    with pytest.raises(ValueError, match="named twice: psu1"):
        kelox.open_all(["psu1", "psu2", "psu1"])
    with Simulator(count=2, verbose=True) as sim:
        absent = f"TCPIP0::127.0.0.1::{closed_port}::SOCKET"
        with pytest.raises(kelox.RackError) as caught:
            kelox.open_all([sim.resources[0], absent, sim.resources[1]])
        assert list(caught.value.failures) == [absent]
        assert isinstance(caught.value.failures[absent], kelox.ResourceNotFound)
        assert "open failed on 1 of 3 supplies" in str(caught.value)
        # Both sessions that opened were closed (the simulator logs it a moment later).
        deadline = time.monotonic() + 5
        while sim.stderr.count("closed") < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        log = sim.stderr
        assert log.count("connected") == 2 and log.count("closed") == 2, log


def test_an_alias_opens_as_its_supply(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    monkeypatch.delenv("KELOX_VISA_ALIASES", raising=False)
    with Simulator(count=2) as sim:
        (tmp_path / "kelox").mkdir()
        (tmp_path / "kelox" / "visa.conf").write_text(f"alias left = {sim.resources[0]}\n")
        monkeypatch.setenv("KELOX_VISA_ALIASES", f"right={sim.resources[1]}")
        with kelox.open_all(["left", "right"]) as rack:
            rack["left"].voltage = 3.0
            rack["right"].voltage = 4.0
        with kelox.open(sim.resources[0], reset=False) as left, \
                kelox.open("RIGHT", reset=False) as right:
            assert (left.voltage, right.voltage) == (3.0, 4.0)
        with pytest.raises(kelox.Error):
            kelox.open("nowhere")


@pytest.mark.kelox_rack(count=3, open={"timeout": 2})
def test_the_rack_fixture_is_a_simulated_rack(kelox_rack):
    assert len(kelox_rack) == 3 and kelox_rack.simulator.count == 3
    assert list(kelox_rack.names) == kelox_rack.simulator.resources
    assert [s.timeout for s in kelox_rack] == [2.0, 2.0, 2.0]
    kelox_rack.simulator.set_load(5.0)  # the first supply's load only
    assert kelox_rack.simulator.query("SIM:LOAD?", index=0) != kelox_rack.simulator.query(
        "SIM:LOAD?", index=1)
