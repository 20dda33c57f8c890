// The min/max function: state, values, the composite, fetching the extremes
// and clearing them.
#include <functional>
#include <limits>
#include <ostream>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// Checks the driver's min/max functions against a scripted instrument by comparing the returned
// status, the lines sent and the outputs. Setter calls are rows of two tables that share one
// fixture and one test body. The reading functions have their own tests, in which the real outputs
// start at -1, a value no reply contains, so that an unwritten output shows.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class MinMaxSetters : public ExchangeTest {};

TEST_P(MinMaxSetters, SendExactlyTheLinesOrNothing) { expectExchange(); }

ViStatus setValues(ViSession vi, double minU, double maxU, double minI, double maxI) {
  return kelox_SetMinMaxValues(vi, minU, maxU, minI, maxI);
}

// The voltages may run from 0 to 60 and the currents from 0 to 180, ends included:
// MaxCurrentRefused passes 0, 60 and 180 and is refused only for its 180.5. MaxVoltageRefused uses
// NaN because NaN compares false with both ends, so a check written as "below min or above max"
// would let it through. State 2 can be passed at all because ViBoolean is an integer type.
const Exchange setters[] = {
    {"StateOn",
     [](ViSession vi) { return kelox_SetMinMaxState(vi, VI_TRUE); },
     VI_SUCCESS,
     {"MINMAX ON"}},
    {"StateOff",
     [](ViSession vi) { return kelox_SetMinMaxState(vi, VI_FALSE); },
     VI_SUCCESS,
     {"MINMAX OFF"}},
    {"StateNotBoolean",
     [](ViSession vi) { return kelox_SetMinMaxState(vi, 2); },
     VI_ERROR_PARAMETER2,
     {}},
    {"GetStateNull",
     [](ViSession vi) { return kelox_GetMinMaxState(vi, nullptr); },
     VI_ERROR_PARAMETER2,
     {}},
    {"Reset", [](ViSession vi) { return kelox_resetMinMax(vi); }, VI_SUCCESS, {"MINMAX RST"}},
    {"Values",
     [](ViSession vi) { return setValues(vi, 1, 12, 0.5, 2); },
     VI_SUCCESS,
     {"UI_C_SET 1.000000,12.000000,0.500000,2.000000"}},
    // No order between a minimum and its maximum; the bounds are accepted.
    {"ValuesCrossedAtBounds",
     [](ViSession vi) { return setValues(vi, 60, 0, 180, 0); },
     VI_SUCCESS,
     {"UI_C_SET 60.000000,0.000000,180.000000,0.000000"}},
    // The first bad value in parameter order is blamed, the later ones being bad too.
    {"MinVoltageRefused",
     [](ViSession vi) { return setValues(vi, 60.5, -1, -1, 181); },
     VI_ERROR_PARAMETER2,
     {}},
    {"MaxVoltageRefused",
     [](ViSession vi) { return setValues(vi, 0, nan, -1, 181); },
     VI_ERROR_PARAMETER3,
     {}},
    {"MinCurrentRefused",
     [](ViSession vi) { return setValues(vi, 0, 60, -0.1, 181); },
     VI_ERROR_PARAMETER4,
     {}},
    {"MaxCurrentRefused",
     [](ViSession vi) { return setValues(vi, 0, 60, 180, 180.5); },
     VI_ERROR_PARAMETER5,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Lines, MinMaxSetters, ::testing::ValuesIn(setters),
                         [](const auto& info) { return std::string(info.param.name); });

// Values first, then the state; the values' errors move one position up.
ViStatus configure(ViSession vi, ViBoolean state, double minU, double maxU, double minI,
                   double maxI) {
  return kelox_ConfigureMinMax(vi, state, minU, maxU, minI, maxI);
}

// The refused values all come with the bad state 2, and still the value is blamed, which shows
// that the state is looked at last. In StateRefusedAfterValues the values are good, so their line
// has already gone out when the state is refused: a failing call can leave new thresholds in the
// instrument.
const Exchange composites[] = {
    {"AllGood",
     [](ViSession vi) { return configure(vi, VI_TRUE, 1, 12, 0.5, 2); },
     VI_SUCCESS,
     {"UI_C_SET 1.000000,12.000000,0.500000,2.000000", "MINMAX ON"}},
    {"MinVoltageRefused",
     [](ViSession vi) { return configure(vi, 2, 61, 61, -1, 200); },
     VI_ERROR_PARAMETER3,
     {}},
    {"MaxVoltageRefused",
     [](ViSession vi) { return configure(vi, 2, 0, 61, -1, 200); },
     VI_ERROR_PARAMETER4,
     {}},
    {"MinCurrentRefused",
     [](ViSession vi) { return configure(vi, 2, 0, 0, -1, 200); },
     VI_ERROR_PARAMETER5,
     {}},
    {"MaxCurrentRefused",
     [](ViSession vi) { return configure(vi, 2, 0, 0, 0, 200); },
     VI_ERROR_PARAMETER6,
     {}},
    {"StateRefusedAfterValues",
     [](ViSession vi) { return configure(vi, 2, 1, 12, 0.5, 2); },
     VI_ERROR_PARAMETER2,
     {"UI_C_SET 1.000000,12.000000,0.500000,2.000000"}},
};

// The second table repeats row names of the first, such as MinVoltageRefused; the different
// prefix, ConfigureMinMax instead of Lines, keeps the full test names unique.
INSTANTIATE_TEST_SUITE_P(ConfigureMinMax, MinMaxSetters, ::testing::ValuesIn(composites),
                         [](const auto& info) { return std::string(info.param.name); });

using MinMax = DriverSession<>;

TEST_F(MinMax, ConfigureStopsWhenTheInstrumentRejectsTheValues) {
  checkState(32);
  EXPECT_EQ(configure(vi, VI_TRUE, 1, 12, 0.5, 2), KELOX_ERROR_INSTRUMENT_ERROR);
  // No "MINMAX ON" may follow the failed check, or the function would be switched on with
  // thresholds the instrument did not take.
  EXPECT_EQ(fake.lines(), (Lines{"UI_C_SET 1.000000,12.000000,0.500000,2.000000", "*ESR?"}));
}

TEST_F(MinMax, GetStateIsTrueOnlyForOn) {
  // Replies queued with once are used up in order, so the first query reads ON and the second OFF.
  fake.once("MINMAX?", "MINMAX ON\n");
  fake.once("MINMAX?", "MINMAX OFF\n");
  // Each flag starts as the opposite of its expected result, so a call that writes nothing fails
  // the test.
  ViBoolean on = VI_FALSE, off = VI_TRUE;
  EXPECT_EQ(kelox_GetMinMaxState(vi, &on), VI_SUCCESS);
  EXPECT_EQ(kelox_GetMinMaxState(vi, &off), VI_SUCCESS);
  EXPECT_EQ(on, VI_TRUE);
  EXPECT_EQ(off, VI_FALSE);
  EXPECT_EQ(fake.lines(), (Lines{"MINMAX?", "MINMAX?"}));
}

// kelox_GetMinMaxValues: the reply, the status and the four outputs after
// (an untouched output keeps -1).
struct ValuesReply {
  const char* name;
  std::string reply;
  ViStatus status;
  ViReal64 expected[4];
};
void PrintTo(const ValuesReply& c, std::ostream* os) { *os << c.name; }

class MinMaxValueReplies : public DriverSession<::testing::TestWithParam<ValuesReply>> {};

TEST_P(MinMaxValueReplies, FillTheOutputsFieldByField) {
  fake.on("UI_C_SET?", GetParam().reply);
  ViReal64 v[4] = {-1, -1, -1, -1};
  EXPECT_EQ(kelox_GetMinMaxValues(vi, &v[0], &v[1], &v[2], &v[3]), GetParam().status);
  // The outputs are compared on failure too, since a partly readable reply must fill the fields
  // before the bad one.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v[i], GetParam().expected[i]);
  }
  EXPECT_EQ(fake.lines(), Lines{"UI_C_SET?"});
}

constexpr ViStatus interpreting = VI_ERROR_INSTR_INTERPRETING_RESPONSE;

// Parsing goes from left to right and stops at the first bad field: "1,high,0.5,2" stores 1 and
// leaves the other three at -1, although 0.5 and 2 are readable. A run of commas counts as one
// separator, so ",1e1,,, 2.5,0,180" gives 10, 2.5, 0 and 180. An oversized reply stores nothing,
// even though it begins with four good numbers.
const ValuesReply valueReplies[] = {
    {"FourFields", "UI_C_SET 1.000,12.000,0.500,2.000\r\n", VI_SUCCESS, {1, 12, 0.5, 2}},
    {"CommaRunsAndExponent", "UI_C_SET ,1e1,,, 2.5,0,180\n", VI_SUCCESS, {10, 2.5, 0, 180}},
    {"LastMissing", "UI_C_SET 1,12,0.5\n", interpreting, {1, 12, 0.5, -1}},
    {"SecondNotANumber", "UI_C_SET 1,high,0.5,2\n", interpreting, {1, -1, -1, -1}},
    {"NoValue", "UI_C_SET\n", interpreting, {-1, -1, -1, -1}},
    {"TooLong", oversizedReply("UI_C_SET 1,2,3,4,"), interpreting, {-1, -1, -1, -1}},
};

INSTANTIATE_TEST_SUITE_P(Replies, MinMaxValueReplies, ::testing::ValuesIn(valueReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MinMax, GetValuesRefusesEachNullOutputBeforeAnyIo) {
  ViReal64 a = -1, b = -1, c = -1, d = -1;
  EXPECT_EQ(kelox_GetMinMaxValues(vi, nullptr, &b, &c, &d), VI_ERROR_PARAMETER2);
  EXPECT_EQ(kelox_GetMinMaxValues(vi, &a, nullptr, &c, &d), VI_ERROR_PARAMETER3);
  EXPECT_EQ(kelox_GetMinMaxValues(vi, &a, &b, nullptr, &d), VI_ERROR_PARAMETER4);
  EXPECT_EQ(kelox_GetMinMaxValues(vi, &a, &b, &c, nullptr), VI_ERROR_PARAMETER5);
  // Four untouched outputs of -1 add up to -4, so one comparison covers all four refused calls.
  EXPECT_EQ(a + b + c + d, -4);
  EXPECT_EQ(fake.lines(), Lines{});
}

TEST_F(MinMax, FetchAsksEachGivenExtremeInOrder) {
  // These numbers have exact binary forms, so the parsed results can be compared with == and need
  // no tolerance.
  fake.on("UMIN?", "UMIN 1.5\n");
  fake.on("UMAX?", "UMAX 12.25\n");
  fake.on("IMIN?", "IMIN 0.125\n");
  fake.on("IMAX?", "IMAX 2\n");
  ViReal64 minU = -1, maxU = -1, minI = -1, maxI = -1;
  EXPECT_EQ(kelox_fetchMinMax(vi, &minU, &maxU, &minI, &maxI), VI_SUCCESS);
  EXPECT_EQ(minU, 1.5);
  EXPECT_EQ(maxU, 12.25);
  EXPECT_EQ(minI, 0.125);
  EXPECT_EQ(maxI, 2.0);
  EXPECT_EQ(fake.lines(), (Lines{"UMIN?", "UMAX?", "IMIN?", "IMAX?"}));
}

TEST_F(MinMax, FetchSkipsNullOutputs) {
  fake.on("UMAX?", "UMAX 12.25\n");
  fake.on("IMAX?", "IMAX 2\n");
  ViReal64 maxU = -1, maxI = -1;
  // A null output means "do not ask" here, whereas kelox_GetMinMaxValues refuses it. The third
  // call has nothing to ask and still succeeds, which is why three calls leave only two lines.
  EXPECT_EQ(kelox_fetchMinMax(vi, nullptr, nullptr, nullptr, &maxI), VI_SUCCESS);
  EXPECT_EQ(kelox_fetchMinMax(vi, nullptr, &maxU, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(kelox_fetchMinMax(vi, nullptr, nullptr, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(maxI, 2.0);
  EXPECT_EQ(maxU, 12.25);
  EXPECT_EQ(fake.lines(), (Lines{"IMAX?", "UMAX?"}));
}

// An extreme whose reply was too long is not written; the later ones are,
// and the warning is not hidden by their success.
TEST_F(MinMax, FetchKeepsTheWarningOfAnUnwrittenExtreme) {
  fake.on("UMIN?", oversizedReply("UMIN "));
  fake.on("UMAX?", "UMAX 12.25\n");
  ViReal64 minU = -1, maxU = -1;
  EXPECT_EQ(kelox_fetchMinMax(vi, &minU, &maxU, nullptr, nullptr), KELOX_WARNING_SMALL_BUFFER);
  EXPECT_EQ(minU, -1);
  EXPECT_EQ(maxU, 12.25);
  // A warning does not end the sequence as an error does: "UMAX?" is still sent after it.
  EXPECT_EQ(fake.lines(), (Lines{"UMIN?", "UMAX?"}));
}

TEST_F(MinMax, FetchStopsAtALostConnection) {
  fake.on("UMIN?", "UMIN 1.5\n");
  Response drop;
  drop.close = Response::Close::before;
  fake.on("UMAX?", drop);
  ViReal64 minU = -1, maxU = -1, minI = -1, maxI = -1;
  EXPECT_EQ(kelox_fetchMinMax(vi, &minU, &maxU, &minI, &maxI), VI_ERROR_CONN_LOST);
  // What was read before the connection broke stays with the caller, so an error status does not
  // mean that all outputs are untouched.
  EXPECT_EQ(minU, 1.5);
  EXPECT_EQ(maxU, -1);
  EXPECT_EQ(minI, -1);
  EXPECT_EQ(maxI, -1);
  EXPECT_EQ(fake.lines(), (Lines{"UMIN?", "UMAX?"}));
}

TEST_F(MinMax, FetchStopsAtAnInstrumentError) {
  checkState(32);
  fake.once("*ESR?", "0\n");  // both checks of "UMIN?" pass
  fake.once("*ESR?", "0\n");
  fake.on("UMIN?", "UMIN 1.5\n");
  fake.on("UMAX?", "UMAX 12.25\n");
  ViReal64 minU = -1, maxU = -1, minI = -1, maxI = -1;
  EXPECT_EQ(kelox_fetchMinMax(vi, &minU, &maxU, &minI, &maxI), KELOX_ERROR_INSTRUMENT_ERROR);
  EXPECT_EQ(minU, 1.5);
  EXPECT_EQ(maxU, -1);
  EXPECT_EQ(minI, -1);
  // A good query is followed by two status checks, a bad one by a single check. The two queued
  // zeros are spent on "UMIN?", so the third "*ESR?" gets the error, before 12.25 is stored in
  // maxU and before "IMIN?" is sent.
  EXPECT_EQ(fake.lines(), (Lines{"UMIN?", "*ESR?", "*ESR?", "UMAX?", "*ESR?"}));
}

}  // namespace
}  // namespace kelox::test
