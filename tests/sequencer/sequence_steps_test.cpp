// Storing a sequence step: the STORE line and the blame order of bad arguments.
#include <limits>
#include <ostream>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// Calls kelox_ConfigureSeqStep through the store helper and compares both the returned status and
// the exact lines that reach the fake instrument. One table holds steps that must give a single
// STORE line, the other holds steps that must give a parameter error and no line. Both tables fill
// a Step in the driver's argument order, so a reordered field would silently shift the values in
// the rows. A last test turns state checking on and covers a step that is sent and then rejected.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Step {
  const char* name;
  ViInt32 storageNumber;
  ViReal64 voltage, current, time;
  ViInt32 function;
};

// The session counts as parameter 1, so storageNumber is parameter 2 and function is parameter 6.
// The VI_ERROR_PARAMETER codes in the refused table depend on this numbering.
ViStatus store(ViSession vi, const Step& s) {
  return kelox_ConfigureSeqStep(vi, s.storageNumber, s.voltage, s.current, s.time, s.function);
}

struct StoredStep {
  Step step;
  const char* line;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// StoredStep. Without it a failure would dump the raw bytes of the struct instead of the case
// name.
void PrintTo(const StoredStep& c, std::ostream* os) { *os << c.step.name; }

class StoredSteps : public DriverSession<::testing::TestWithParam<StoredStep>> {};

TEST_P(StoredSteps, SendOneStoreLine) {
  EXPECT_EQ(store(vi, GetParam().step), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), Lines{GetParam().line});
}

// The function codes run on without gaps from 11 (AISS): 12 to 23 give R01 to R12, and 24 onwards
// gives S01 and up. The upper bound 35 is therefore 35 - 24 + 1 = 12, or S12.
const StoredStep storedSteps[] = {
    {{"Typical", 7, 12.5, 2.0, 0.25, KELOX_SEQFUNC_NF}, "STORE 7,12.500000,2.000000,0.250000,NF"},
    {{"LowerBounds", 1, 0.0, 0.0, 0.001, 0}, "STORE 1,0.000000,0.000000,0.001000,CLR"},
    {{"UpperBounds", 4096, 60.0, 180.0, 65.535, 35},
     "STORE 4096,60.000000,180.000000,65.535000,S12"},
    {{"SwitchOn", 2, 1.0, 1.0, 1.0, KELOX_SEQFUNC_SON}, "STORE 2,1.000000,1.000000,1.000000,S_ON"},
    {{"LastAnalog", 2, 1.0, 1.0, 1.0, 11}, "STORE 2,1.000000,1.000000,1.000000,AISS"},
    {{"FirstRelay", 2, 1.0, 1.0, 1.0, 12}, "STORE 2,1.000000,1.000000,1.000000,R01"},
    {{"LastRelay", 2, 1.0, 1.0, 1.0, 23}, "STORE 2,1.000000,1.000000,1.000000,R12"},
    {{"FirstSignal", 2, 1.0, 1.0, 1.0, 24}, "STORE 2,1.000000,1.000000,1.000000,S01"},
};

// The name becomes part of the test name, so it must be unique in its table and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bounds, StoredSteps, ::testing::ValuesIn(storedSteps),
                         [](const auto& info) { return std::string(info.param.step.name); });

struct RefusedStep {
  Step step;
  ViStatus status;
};
void PrintTo(const RefusedStep& c, std::ostream* os) { *os << c.step.name; }

class RefusedSteps : public DriverSession<::testing::TestWithParam<RefusedStep>> {};

// Every argument after the blamed one is bad too: the first bad one in
// parameter order is blamed, and nothing is sent.
TEST_P(RefusedSteps, BlameTheFirstBadArgumentAndSendNothing) {
  EXPECT_EQ(store(vi, GetParam().step), GetParam().status);
  EXPECT_EQ(fake.lines(), Lines{});
}

// Arguments before the blamed one sit on or inside their limits, such as 60.0, 180.0 and 65.535,
// so only the order of the checks decides the result. NaN has rows of its own because it compares
// false with both limits and would slip through a plain "below or above" test. Function 36 is one
// past the last code accepted above.
const RefusedStep refusedSteps[] = {
    {{"StorageZero", 0, 61.0, 181.0, 0.0, 36}, VI_ERROR_PARAMETER2},
    {{"StorageAboveLast", 4097, 61.0, 181.0, 0.0, 36}, VI_ERROR_PARAMETER2},
    {{"VoltageNegative", 1, -0.001, 181.0, 0.0, 36}, VI_ERROR_PARAMETER3},
    {{"VoltageAboveMax", 1, 60.000001, 181.0, 0.0, 36}, VI_ERROR_PARAMETER3},
    {{"VoltageNaN", 1, nan, 181.0, 0.0, 36}, VI_ERROR_PARAMETER3},
    {{"CurrentNegative", 1, 60.0, -0.5, 0.0, 36}, VI_ERROR_PARAMETER4},
    {{"CurrentAboveMax", 1, 60.0, 180.5, 0.0, 36}, VI_ERROR_PARAMETER4},
    {{"CurrentNaN", 1, 60.0, nan, 0.0, 36}, VI_ERROR_PARAMETER4},
    {{"TimeZero", 1, 60.0, 180.0, 0.0, 36}, VI_ERROR_PARAMETER5},
    {{"TimeAboveMax", 1, 60.0, 180.0, 65.536, 36}, VI_ERROR_PARAMETER5},
    {{"TimeNaN", 1, 60.0, 180.0, nan, 36}, VI_ERROR_PARAMETER5},
    {{"FunctionNegative", 1, 60.0, 180.0, 65.535, -1}, VI_ERROR_PARAMETER6},
    {{"FunctionPastTable", 1, 60.0, 180.0, 65.535, 36}, VI_ERROR_PARAMETER6},
};

INSTANTIATE_TEST_SUITE_P(Blame, RefusedSteps, ::testing::ValuesIn(refusedSteps),
                         [](const auto& info) { return std::string(info.param.step.name); });

using StepsChecked = DriverSession<>;

TEST_F(StepsChecked, InstrumentRejectionIsReportedAfterTheLine) {
  checkState(32);
  EXPECT_EQ(kelox_ConfigureSeqStep(vi, 7, 12.5, 2.0, 0.25, KELOX_SEQFUNC_NF),
            KELOX_ERROR_INSTRUMENT_ERROR);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(fake.lines(), (Lines{"STORE 7,12.500000,2.000000,0.250000,NF", "*ESR?"}));
}

}  // namespace
}  // namespace kelox::test
