// Output state and mode, power-on mode, measurement filter, internal sink
// and regulation. The display pair is with the other multi-keyword settings.
#include <cstdint>

#include "output/setting_cases.hpp"

namespace kelox::test {
namespace {

// Feeds the front panel settings to the shared boolean and keyword suites, and tests the
// measurement filter here because it is sent as a plain number. The keyword cases are named
// constants so that the setter and getter suites can use the same table. The remaining tests tie
// the public constants to the text on the wire, and check the filter's accepted range and how its
// reply is read.
INSTANTIATE_TEST_SUITE_P(FrontPanel, BooleanSettingTest,
                         ::testing::Values(BooleanCase{"Output", kelox_ConfigureOutputState,
                                                       kelox_GetOutputState, "OUTPUT"},
                                           BooleanCase{"InternalSink", kelox_SetInternalSinkState,
                                                       kelox_GetInternalSinkState, "SINK"}),
                         CaseName{});

const KeywordCase powerOnMode{
    "PowerOnMode", kelox_SetPwrOnMode, kelox_GetPwrOnMode, "POWER_ON", {"RST", "RCL", "SBY"}};
const KeywordCase regulation{"Regulation",
                             kelox_SetConstantCurrentRegulation,
                             kelox_GetConstantCurrentRegulation,
                             "C_DYN",
                             {"R", "L"}};
// There is no setter, so this case belongs in the getter suite only; the setter suite has nothing
// to call for it.
const KeywordCase outputMode{
    "OutputMode", nullptr, kelox_GetOutputMode, "MODE", {"OFF", "CV", "CC", "OL", "CP"}};

INSTANTIATE_TEST_SUITE_P(FrontPanel, KeywordSetterTest, ::testing::Values(powerOnMode, regulation),
                         CaseName{});
INSTANTIATE_TEST_SUITE_P(FrontPanel, KeywordGetterTest,
                         ::testing::Values(powerOnMode, regulation, outputMode), CaseName{});

using FrontPanelTest = SessionTest;

TEST_F(FrontPanelTest, TheConstantsSendTheirKeywords) {
  EXPECT_EQ(kelox_SetPwrOnMode(vi, KELOX_RECALL), VI_SUCCESS);
  EXPECT_EQ(kelox_SetPwrOnMode(vi, KELOX_SBY), VI_SUCCESS);
  EXPECT_EQ(kelox_SetConstantCurrentRegulation(vi, KELOX_CONSTANT_L), VI_SUCCESS);
  EXPECT_EQ(kelox_SetMeasurementFilter(vi, KELOX_FILTER_50MS), VI_SUCCESS);
  // lines() holds the commands without their line ends, while received() is the raw text. Checking
  // both pins that one "\n" ends each command.
  EXPECT_EQ(fake.lines(), (Lines{"POWER_ON RCL", "POWER_ON SBY", "C_DYN L", "MEAS_LPF 3"}));
  EXPECT_EQ(fake.received(), "POWER_ON RCL\nPOWER_ON SBY\nC_DYN L\nMEAS_LPF 3\n");
}

TEST_F(FrontPanelTest, MeasurementFilterIsOneToFour) {
  // 0 and 5 are the nearest values outside the range. The line check at the end of the test also
  // proves that none of these refused values was sent.
  for (const ViInt32 outside : {0, 5, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(kelox_SetMeasurementFilter(vi, outside), VI_ERROR_PARAMETER2) << outside;
  }
  // Counting up relies on the filter constants being consecutive; the expected lines pin them to 1
  // through 4.
  for (ViInt32 filter = KELOX_FILTER_1MS; filter <= KELOX_FILTER_400MS; ++filter) {
    EXPECT_EQ(kelox_SetMeasurementFilter(vi, filter), VI_SUCCESS);
  }
  EXPECT_EQ(fake.lines(), (Lines{"MEAS_LPF 1", "MEAS_LPF 2", "MEAS_LPF 3", "MEAS_LPF 4"}));
}

// The filter reads back unchecked; a reply without a number is not a value.
TEST_F(FrontPanelTest, MeasurementFilterReadsTheNumber) {
  // The two replies answer the two queries in this order. The 7 is outside what the setter accepts
  // and still has to come back as it is.
  fake.once("MEAS_LPF?", "MEAS_LPF 7\n");
  fake.once("MEAS_LPF?", "MEAS_LPF X\n");
  ViInt32 filter = untouched;
  EXPECT_EQ(kelox_GetMeasurementFilter(vi, &filter), VI_SUCCESS);
  EXPECT_EQ(filter, 7);
  // Set back to the marker so that a write by the failing call would show instead of being hidden
  // by the 7.
  filter = untouched;
  EXPECT_EQ(kelox_GetMeasurementFilter(vi, &filter), VI_ERROR_INSTR_INTERPRETING_RESPONSE);
  EXPECT_EQ(filter, untouched);
  // The NULL output is refused before anything is sent, which is why only two queries are expected
  // below.
  EXPECT_EQ(kelox_GetMeasurementFilter(vi, nullptr), VI_ERROR_PARAMETER2);
  EXPECT_EQ(fake.lines(), (Lines{"MEAS_LPF?", "MEAS_LPF?"}));
}

}  // namespace
}  // namespace kelox::test
