"""Measurements, protection, min/max, the sequencer, status registers, setups,
identification and raw I/O through Supply, over TCP and the pseudo-terminal."""
from __future__ import annotations

import pytest

import kelox
from kelox import Register, SequenceFunction, SequenceState

from conftest import assert_sent


def test_measure_follows_the_load(sim, supply):
    supply.voltage, supply.current = 12.0, 2.0
    assert supply.measure() == (0.0, 0.0, 0.0, kelox.OutputMode.OFF)
    supply.output = True
    assert supply.measure() == kelox.Measurement(12.0, 1.2, 14.4, kelox.OutputMode.CV)
    sim.set_load(2.0)  # 12 V would need 6 A: the current limits
    reading = supply.measure()
    assert (reading.volts, reading.amps, reading.mode) == (4.0, 2.0, kelox.OutputMode.CC)
    assert (supply.measure_voltage(), supply.measure_current(), supply.measure_power()) == \
        (4.0, 2.0, 8.0)


def test_protection_trips_and_rearms_with_the_output(supply):
    supply.voltage, supply.current = 12.0, 5.0
    supply.ovp.configure(True, 10.0, 0.0)
    supply.output = True
    assert supply.ovp.tripped is True and supply.ocp.tripped is False
    assert supply.output is False
    supply.ovp.level = 20.0
    supply.ovp.rearm()
    assert supply.ovp.tripped is False and supply.output is True


def test_min_max_capture(sim, supply):
    supply.minmax.configure(True, (1.0, 20.0, 0.0, 5.0))
    supply.current = 5.0
    supply.output = True
    for volts in (3.0, 9.0, 6.0):
        supply.voltage = volts
    assert supply.minmax.fetch() == kelox.Extremes(0.0, 9.0, 0.0, 0.9)
    supply.minmax.reset()
    assert supply.minmax.fetch() == kelox.Extremes(6.0, 6.0, 0.6, 0.6)
    assert supply.minmax.enabled and supply.minmax.thresholds == (1.0, 20.0, 0.0, 5.0)


def test_sequencer_program_run_and_wait(sim, supply):
    supply.current = 1.0
    supply.output = True
    assert supply.sequence.program([(5.0, 1.0, 0.5), (10.0, 2.0, 0.5, SequenceFunction.NF)],
                                   first=3) == (3, 4)
    assert_sent(sim, ["STORE 3,5.000000,1.000000,0.500000,NF",
                      "STORE 4,10.000000,2.000000,0.500000,NF", "START_STOP 3,4"])
    supply.sequence.run()
    assert supply.sequence.status() == (SequenceState.RUN, 3, 1, 1)
    seen = []

    def progress(status):
        seen.append(status)
        sim.advance(0.3)  # the clock is stopped: move it from here

    final = supply.sequence.wait(progress=progress, interval=0.0, timeout=30)
    assert final.state is SequenceState.RDY and seen[-1] == final
    assert [s.number for s in seen if s.state is SequenceState.RUN] == [3, 3, 4, 4]
    assert (supply.voltage, supply.current) == (10.0, 2.0)


def test_sequencer_hold_step_stop_and_wait_timeout(supply):
    supply.sequence.program([(1.0, 1.0, 10.0)] * 3)
    supply.sequence.step()
    assert supply.sequence.status().state is SequenceState.HALT
    with pytest.raises(TimeoutError, match="did not end"):
        supply.sequence.wait(interval=0.01, timeout=0.05)
    supply.sequence.go()
    assert supply.sequence.status().state is SequenceState.RUN
    supply.sequence.hold()
    supply.sequence.stop()
    assert supply.sequence.status() == (SequenceState.RDY, 0, 0, 0)


def test_status_registers(supply):
    supply.voltage, supply.current = 5.0, 1.0
    supply.output = True
    assert supply.registers[Register.A_COND] == 32 | 1  # output on, constant voltage
    supply.registers[Register.A] = 0x21
    assert supply.registers["ERAE"] == 0x21
    assert supply.registers[Register.A_EVENT] & 32
    assert supply.registers[Register.A_EVENT] == 0  # reading cleared it
    with pytest.raises(kelox.ParameterError):
        supply.registers[Register.A_COND] = 1
    assert set(supply.registers.read_all()) == set(Register)


def test_setups_save_and_recall(supply):
    supply.voltage = 7.0
    supply.save(3)
    supply.voltage = 1.0
    supply.recall(3)
    assert supply.voltage == 7.0
    assert supply.registers[Register.C_EVENT] & (2 | 4) == 2 | 4  # saved, recalled
    with pytest.raises(kelox.ParameterError):
        supply.save(13)


def test_identification_revision_self_test_reset(supply):
    identity = supply.identity
    assert all(identity) and identity.firmware == supply.revision.firmware
    assert supply.revision.driver and supply.revision.package == kelox.__version__
    assert supply.self_test() == 0
    supply.voltage = 3.0
    supply.reset()
    assert supply.voltage == 0.0


def test_raw_write_and_query(sim, supply):
    supply.write("USET 2.5")
    assert supply.query("USET?") == "USET 2.500"
    assert supply.query("USET?", size=4) == "USET 2.500"  # read in pieces
    assert_sent(sim, ["USET 2.5", "USET?", "USET?"])


def test_sessions_in_parallel_threads_keep_their_own_values():
    """Each Supply reuses its own buffers; two sessions on two threads never see
    each other's values."""
    import threading
    from kelox.sim import Simulator

    failures = []

    def work(resource, volts):
        with kelox.open(resource) as supply:
            supply.voltage = volts
            for _ in range(200):
                if supply.voltage != volts:
                    failures.append((resource, volts))

    with Simulator() as a, Simulator() as b:
        threads = [threading.Thread(target=work, args=(sim.resource, volts))
                   for sim, volts in ((a, 1.5), (b, 2.5))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=60)
    assert failures == [] and not any(t.is_alive() for t in threads)
