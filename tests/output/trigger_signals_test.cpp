// Sset, and the constants of the trigger, signal and analog settings (the
// keyword fields themselves are covered with the other multi-keyword
// settings).
#include "output/setting_cases.hpp"

namespace kelox::test {
namespace {

// The boolean setting goes through the shared checks, while the tests below call the driver
// directly. One compares the constants with the exact text sent, the other follows a two-keyword
// query with state checking on.
INSTANTIATE_TEST_SUITE_P(TriggerSignals, BooleanSettingTest,
                         ::testing::Values(BooleanCase{"Sset", kelox_SetSset, kelox_GetSset,
                                                       "SSET"}),
                         CaseName{});

using TriggerSignalsTest = SessionTest;

TEST_F(TriggerSignalsTest, ConstantsWhoseNamesDifferFromTheirKeywords) {
  EXPECT_EQ(kelox_ConfigureTriggerMode(vi, KELOX_TRIGGER_LOC, KELOX_TRIGGER_MINMAX), VI_SUCCESS);
  EXPECT_EQ(
      kelox_ConfigureSignalFunction(vi, KELOX_SIGNAL_ULOW, KELOX_SIGNAL_IHIG, KELOX_SIGNAL_SSET),
      VI_SUCCESS);
  // The second call swaps high and low, so both spellings are seen in the voltage and the current
  // field.
  EXPECT_EQ(
      kelox_ConfigureSignalFunction(vi, KELOX_SIGNAL_UHIG, KELOX_SIGNAL_ILOW, KELOX_SIGNAL_OFF),
      VI_SUCCESS);
  EXPECT_EQ(kelox_SetAnalogInterfaceState(vi, KELOX_ANALOG_ON, KELOX_ANALOG_SSET), VI_SUCCESS);
  // The same constant goes out as UO in the first field and IO in the second: its keyword depends
  // on the position.
  EXPECT_EQ(kelox_SetDisplayFunction(vi, KELOX_DISPLAY_IOUT, KELOX_DISPLAY_IOUT), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), (Lines{"T_MODE LLO,MIN", "SIG123 U_LO,I_HI,SSET", "SIG123 U_HI,I_LO,OFF",
                                 "ANALOG_IN ON,SSET", "DISPLAY UO,IO"}));
}

TEST_F(TriggerSignalsTest, StateCheckingFollowsAMultiKeywordQuery) {
  checkState();
  fake.on("T_MODE?", "T_MODE SEQ,OFF\n");
  ViInt32 mode1 = untouched, mode2 = untouched;
  EXPECT_EQ(kelox_GetTriggerMode(vi, &mode1, &mode2), VI_SUCCESS);
  EXPECT_EQ(mode1, KELOX_TRIGGER_SEQ);
  EXPECT_EQ(mode2, KELOX_TRIGGER_OFF);
  fake.once("*ESR?", "32\n");
  // The first call left real values here, so both are reset to show whether the failing call
  // writes them.
  mode1 = mode2 = untouched;
  EXPECT_EQ(kelox_GetTriggerMode(vi, &mode1, &mode2), KELOX_ERROR_INSTRUMENT_ERROR);
  EXPECT_EQ(mode1, untouched);
  EXPECT_EQ(mode2, untouched);
  // The register is read after the reply, so a valid reply must be held back from the outputs
  // until the register proves clear.
  EXPECT_EQ(fake.lines(), (Lines{"T_MODE?", "*ESR?", "T_MODE?", "*ESR?"}));
}

}  // namespace
}  // namespace kelox::test
