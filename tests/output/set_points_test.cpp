// Set points and limit windows.
#include <cstdint>

#include "output/setting_cases.hpp"

namespace kelox::test {
namespace {

// Covers the set points for voltage, current and power and the lower and upper limits for voltage
// and current. The tables go to the shared setter and getter suites; small lambdas fix the limit
// type so that a limit function looks like a plain one-value function. The tests below them check
// what the tables cannot: the order in which arguments are refused, and how state checking adds
// exchanges and stops a value from being written. For the limits the value is the third parameter,
// so its error is VI_ERROR_PARAMETER3 instead of 2.
INSTANTIATE_TEST_SUITE_P(
    SetPoints, RealSetterTest,
    ::testing::Values(
        RealSetterCase{"Voltage", kelox_SetVoltageValue, 0.0, 60.0, "USET 0.000000",
                       "USET 60.000000", VI_ERROR_PARAMETER2},
        RealSetterCase{"Current", kelox_SetCurrentValue, 0.0, 180.0, "ISET 0.000000",
                       "ISET 180.000000", VI_ERROR_PARAMETER2},
        RealSetterCase{"Power", kelox_SetPowerValue, 0.0, 4000.0, "PSET 0.000000",
                       "PSET 4000.000000", VI_ERROR_PARAMETER2},
        RealSetterCase{
            "VoltageLow",
            [](ViSession vi, ViReal64 v) { return kelox_SetVoltageLimitValue(vi, KELOX_MIN, v); },
            0.0, 60.0, "UL_L 0.000000", "UL_L 60.000000", VI_ERROR_PARAMETER3},
        RealSetterCase{
            "VoltageHigh",
            [](ViSession vi, ViReal64 v) { return kelox_SetVoltageLimitValue(vi, KELOX_MAX, v); },
            0.0, 60.0, "UL_H 0.000000", "UL_H 60.000000", VI_ERROR_PARAMETER3},
        RealSetterCase{
            "CurrentLow",
            [](ViSession vi, ViReal64 v) { return kelox_SetCurrentLimitValue(vi, KELOX_MIN, v); },
            0.0, 180.0, "IL_L 0.000000", "IL_L 180.000000", VI_ERROR_PARAMETER3},
        RealSetterCase{
            "CurrentHigh",
            [](ViSession vi, ViReal64 v) { return kelox_SetCurrentLimitValue(vi, KELOX_MAX, v); },
            0.0, 180.0, "IL_H 0.000000", "IL_H 180.000000", VI_ERROR_PARAMETER3}),
    CaseName{});

// The replies vary on purpose in form: one ends in "\r\n", and ".5" has no digit before the point
// and must still read as 0.5.
INSTANTIATE_TEST_SUITE_P(
    SetPoints, RealGetterTest,
    ::testing::Values(RealGetterCase{"Voltage", kelox_GetVoltageValue, "USET?", "USET 12.500\r\n",
                                     12.5, VI_ERROR_PARAMETER2},
                      RealGetterCase{"Current", kelox_GetCurrentValue, "ISET?", "ISET 150.000\n",
                                     150.0, VI_ERROR_PARAMETER2},
                      RealGetterCase{"Power", kelox_GetPowerValue, "PSET?", "PSET .5\n", 0.5,
                                     VI_ERROR_PARAMETER2},
                      RealGetterCase{"VoltageLow",
                                     [](ViSession vi, ViReal64* v) {
                                       // KELOX_MIN selects the "UL_L" header and KELOX_MAX "UL_H";
                                       // the current limits pair with "IL_L" and "IL_H" in the
                                       // same way.
                                       return kelox_GetVoltageLimitValue(vi, KELOX_MIN, v);
                                     },
                                     "UL_L?", "UL_L 10.000\n", 10.0, VI_ERROR_PARAMETER3},
                      RealGetterCase{"VoltageHigh",
                                     [](ViSession vi, ViReal64* v) {
                                       return kelox_GetVoltageLimitValue(vi, KELOX_MAX, v);
                                     },
                                     "UL_H?", "UL_H 60.000\n", 60.0, VI_ERROR_PARAMETER3},
                      RealGetterCase{"CurrentLow",
                                     [](ViSession vi, ViReal64* v) {
                                       return kelox_GetCurrentLimitValue(vi, KELOX_MIN, v);
                                     },
                                     "IL_L?", "IL_L 0.250\n", 0.25, VI_ERROR_PARAMETER3},
                      RealGetterCase{"CurrentHigh",
                                     [](ViSession vi, ViReal64* v) {
                                       return kelox_GetCurrentLimitValue(vi, KELOX_MAX, v);
                                     },
                                     "IL_H?", "IL_H 170.000\n", 170.0, VI_ERROR_PARAMETER3}),
    CaseName{});

using SetPointTest = SessionTest;

// limitType is tested first: with a bad one, neither a valid value nor a
// NULL output matters, and nothing is sent.
TEST_F(SetPointTest, OnlyMinAndMaxAreLimitTypes) {
  for (const ViInt32 limitType : {-1, 2, 5, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(limitType);
    // Negative, so it differs from the values the set points accept and shows whether the refused
    // read wrote to it.
    ViReal64 value = -1.0;
    EXPECT_EQ(kelox_SetVoltageLimitValue(vi, limitType, 10.0), VI_ERROR_PARAMETER2);
    EXPECT_EQ(kelox_SetCurrentLimitValue(vi, limitType, 10.0), VI_ERROR_PARAMETER2);
    // 99.0 is above the 60.0 limit and would give VI_ERROR_PARAMETER3 with a valid type. Getting
    // parameter 2 proves that the type is tested before the value.
    EXPECT_EQ(kelox_SetVoltageLimitValue(vi, limitType, 99.0), VI_ERROR_PARAMETER2);
    EXPECT_EQ(kelox_GetVoltageLimitValue(vi, limitType, &value), VI_ERROR_PARAMETER2);
    // The same proof for reading: with a valid type, the NULL output would be the one to blame.
    EXPECT_EQ(kelox_GetCurrentLimitValue(vi, limitType, nullptr), VI_ERROR_PARAMETER2);
    EXPECT_EQ(value, -1.0);
  }
  EXPECT_EQ(fake.lines(), Lines{});
}

TEST_F(SetPointTest, StateCheckingFollowsEveryExchange) {
  // No "*ESR?" reply is scripted in this test, so the fake's own answer is used, and the calls
  // succeed with it.
  checkState();
  fake.on("UL_H?", "UL_H 20.000\n");
  ViReal64 value = -1.0;
  EXPECT_EQ(kelox_SetVoltageLimitValue(vi, KELOX_MAX, 20.0), VI_SUCCESS);
  EXPECT_EQ(kelox_GetVoltageLimitValue(vi, KELOX_MAX, &value), VI_SUCCESS);
  EXPECT_EQ(value, 20.0);
  // Setting the limit is followed by one "*ESR?", reading it by two. The count is part of the
  // expected sequence, so a change in how often the driver checks fails here.
  EXPECT_EQ(fake.lines(), (Lines{"UL_H 20.000000", "*ESR?", "UL_H?", "*ESR?", "*ESR?"}));
}

TEST_F(SetPointTest, AnInstrumentErrorIsReportedAndTheValueNotWritten) {
  checkState();
  // A single error reply, so it meets the first check after the query.
  fake.once("*ESR?", "32\n");
  fake.on("USET?", "USET 12.500\n");
  ViReal64 value = -1.0;
  EXPECT_EQ(kelox_GetVoltageValue(vi, &value), KELOX_ERROR_INSTRUMENT_ERROR);
  // The reply "USET 12.500" was available, yet the output keeps its start value: the status check
  // comes before the value is handed out.
  EXPECT_EQ(value, -1.0);
  EXPECT_EQ(fake.lines(), (Lines{"USET?", "*ESR?"}));
}

}  // namespace
}  // namespace kelox::test
