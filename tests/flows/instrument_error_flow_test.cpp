// What the instrument refuses comes back as KELOX_ERROR_INSTRUMENT_ERROR
// (state checking is on), leaves the refused setting alone, and names its
// reason in the error number; the next exchange is clean again.
#include <functional>
#include <string>

#include "flows/flow_fixture.hpp"

namespace kelox::flows {
namespace {

struct Refusal {
  std::string what;
  std::function<ViStatus(ViSession)> call;
  ViInt32 errorNumber;  // the simulator's table (sim/README.md)
};

// Each runs with the voltage window 0 to 30 V around 10 V, the current
// window 0 to 5 A around 2 A, and the sequencer ready.
const Refusal refusals[] = {
    {"voltage above its window", [](ViSession vi) { return kelox_SetVoltageValue(vi, 45.0); }, 202},
    {"current above its window", [](ViSession vi) { return kelox_SetCurrentValue(vi, 6.0); }, 202},
    {"voltage window leaving out the set point",
     [](ViSession vi) { return kelox_SetVoltageLimitValue(vi, KELOX_MIN, 12.0); }, 203},
    {"current window leaving out the set point",
     [](ViSession vi) { return kelox_SetCurrentLimitValue(vi, KELOX_MAX, 1.0); }, 203},
    {"run range starting after its stop", [](ViSession vi) { return kelox_SetSeqRange(vi, 5, 2); },
     205},
    {"hold with no run",
     [](ViSession vi) { return kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_HOLD); }, 206},
};

TEST_P(FlowTest, InstrumentRefusalsComeBackAsInstrumentErrors) {
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureVoltage(vi, 10.0, 0.0, 30.0));
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureCurrent(vi, 2.0, 0.0, 5.0));
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_STATUS(KELOX_ERROR_INSTRUMENT_ERROR, r.call(vi));
    EXPECT_EQ(errorNumber(), r.errorNumber);
  }
  // Nothing refused was taken.
  ViReal64 volts = -1.0, voltsLow = -1.0, amps = -1.0, ampsHigh = -1.0;
  ViInt32 start = -1, stop = -1;
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageValue(vi, &volts));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageLimitValue(vi, KELOX_MIN, &voltsLow));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetCurrentValue(vi, &amps));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetCurrentLimitValue(vi, KELOX_MAX, &ampsHigh));
  EXPECT_STATUS(VI_SUCCESS, kelox_GetSeqRange(vi, &start, &stop));
  EXPECT_EQ(volts, 10.0);
  EXPECT_EQ(voltsLow, 0.0);
  EXPECT_EQ(amps, 2.0);
  EXPECT_EQ(ampsHigh, 5.0);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(stop, 1);
}

TEST_P(FlowTest, WithoutStateCheckingARefusalIsOnlyInTheEventStatus) {
  ASSERT_STATUS(VI_SUCCESS, kelox_ConfigureVoltage(vi, 10.0, 0.0, 30.0));
  ASSERT_STATUS(VI_SUCCESS, kelox_errorCheckState(vi, VI_FALSE));
  EXPECT_STATUS(VI_SUCCESS, kelox_SetVoltageValue(vi, 45.0));
  ASSERT_STATUS(VI_SUCCESS, kelox_errorCheckState(vi, VI_TRUE));
  // The first checked exchange reads the execution error still standing.
  ViReal64 volts = -1.0;
  EXPECT_STATUS(KELOX_ERROR_INSTRUMENT_ERROR, kelox_GetVoltageValue(vi, &volts));
  EXPECT_EQ(errorNumber(), 202);
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageValue(vi, &volts));
  EXPECT_EQ(volts, 10.0);
}

}  // namespace
}  // namespace kelox::flows
