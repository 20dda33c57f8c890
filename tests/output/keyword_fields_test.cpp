// Settings with several keywords on one line: display, trigger modes,
// signal outputs and analog interface. Each position has its own keyword
// table and the parameter error of its place (position p: parameter p + 2).
#include <algorithm>
#include <cstdint>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

using Keywords = std::vector<std::string>;

// Describes a setting with two or three keywords on one line, so that the same tests can run over
// four such settings. A value is the index of its keyword in the table of its position, and line()
// turns a row of values into the command text, which with a line end also serves as the scripted
// reply. The parameterized tests cover sending, refusing, reading, NULL outputs and a lost
// connection. A second suite feeds hand-written replies through the getters to pin how fields are
// split and matched.
struct MultiKeywordCase {
  std::string name;
  // Takes the values as an array so that functions with two and with three values share one
  // signature. The lambdas stored here capture nothing, which is what lets them convert to plain
  // function pointers.
  ViStatus (*set)(ViSession, const ViInt32* values);
  ViStatus (*get)(ViSession, ViInt32* const* outputs);
  std::string header;
  std::vector<Keywords> positions;

  std::size_t count() const { return positions.size(); }
  ViStatus errorOf(std::size_t position) const {
    // Relies on the parameter error codes being consecutive: position 2 gives VI_ERROR_PARAMETER2
    // + 2, which is VI_ERROR_PARAMETER4.
    return VI_ERROR_PARAMETER2 + static_cast<ViStatus>(position);
  }
  // Builds the text from the tables: for the display, {2, 3} gives "DISPLAY US,PO". The values
  // index the tables without a bounds check, so pass only valid ones.
  std::string line(const std::vector<ViInt32>& values) const {
    std::string text = header + " ";
    for (std::size_t p = 0; p < count(); ++p) {
      text += (p ? "," : "") + positions[p][values[p]];
    }
    return text;
  }
};

// The order of a table is part of the test, since the index is the value passed to and read from
// the driver. Its size matters too: a field that matches nothing is read back as the table size,
// here 4.
const Keywords displayA{"OFF", "UO", "US", "PS"};
const Keywords displayB{"OFF", "IO", "IS", "PO"};
const Keywords triggerModes{"OFF", "OUT", "SQS", "SEQ", "LLO", "MIN", "AIX", "AIU", "AII"};
// Ten keywords, so the values run from 0 to 9 and an unmatched signal field reads as 10.
const Keywords signalFunctions{"OFF",  "ON",   "OUT",  "MODE", "SEQ",
                               "SSET", "U_LO", "U_HI", "I_LO", "I_HI"};
const Keywords analogInterface{"OFF", "ON", "SSET"};

const MultiKeywordCase display{
    "Display",
    [](ViSession vi, const ViInt32* v) { return kelox_SetDisplayFunction(vi, v[0], v[1]); },
    [](ViSession vi, ViInt32* const* o) { return kelox_GetDisplayFunction(vi, o[0], o[1]); },
    "DISPLAY",
    {displayA, displayB}};
const MultiKeywordCase trigger{
    "TriggerMode",
    [](ViSession vi, const ViInt32* v) { return kelox_ConfigureTriggerMode(vi, v[0], v[1]); },
    [](ViSession vi, ViInt32* const* o) { return kelox_GetTriggerMode(vi, o[0], o[1]); },
    "T_MODE",
    {triggerModes, triggerModes}};
const MultiKeywordCase signal{
    "SignalFunction",
    [](ViSession vi, const ViInt32* v) {
      return kelox_ConfigureSignalFunction(vi, v[0], v[1], v[2]);
    },
    [](ViSession vi, ViInt32* const* o) { return kelox_GetSignalFunction(vi, o[0], o[1], o[2]); },
    "SIG123",
    {signalFunctions, signalFunctions, signalFunctions}};
const MultiKeywordCase analog{
    "AnalogInterface",
    [](ViSession vi, const ViInt32* v) { return kelox_SetAnalogInterfaceState(vi, v[0], v[1]); },
    [](ViSession vi, ViInt32* const* o) { return kelox_GetAnalogInterfaceState(vi, o[0], o[1]); },
    "ANALOG_IN",
    {analogInterface, analogInterface}};

using MultiKeywordTest = SessionTestWith<MultiKeywordCase>;

// Rotating through the tables puts every keyword in every position.
std::vector<std::vector<ViInt32>> everyKeywordInEveryPosition(const MultiKeywordCase& c) {
  // The longest table sets the number of rows, so each table is walked to its end; a shorter one
  // would wrap round through the modulo.
  std::size_t rounds = 0;
  for (const Keywords& k : c.positions) rounds = std::max(rounds, k.size());
  std::vector<std::vector<ViInt32>> rows;
  for (std::size_t i = 0; i < rounds; ++i) {
    std::vector<ViInt32> row;
    for (std::size_t p = 0; p < c.count(); ++p) {
      // Starting each position one further along gives neighbours different values. The display
      // rows are {0,1}, {1,2}, {2,3}, {3,0}, so a driver that swapped the two arguments would not
      // produce the expected lines.
      row.push_back(static_cast<ViInt32>((i + p) % c.positions[p].size()));
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_P(MultiKeywordTest, SendsEveryKeywordInEveryPosition) {
  const MultiKeywordCase& c = GetParam();
  Lines expected;
  for (const auto& values : everyKeywordInEveryPosition(c)) {
    EXPECT_EQ(c.set(vi, values.data()), VI_SUCCESS);
    expected.push_back(c.line(values));
  }
  EXPECT_EQ(fake.lines(), expected);
}

TEST_P(MultiKeywordTest, RefusesAValueOutsideItsTableInParameterOrder) {
  const MultiKeywordCase& c = GetParam();
  for (std::size_t p = 0; p < c.count(); ++p) {
    const auto size = static_cast<ViInt32>(c.positions[p].size());
    // The table size is the first index past the end, so together with -1 it tests both edges of
    // the range.
    for (const ViInt32 outside : {-1, size, INT32_MIN, INT32_MAX}) {
      // The other positions hold 0, which is valid in each table, so the error can only come from
      // position p.
      std::vector<ViInt32> values(c.count(), 0);
      values[p] = outside;
      EXPECT_EQ(c.set(vi, values.data()), c.errorOf(p)) << "position " << p << ": " << outside;
    }
  }
  // With all positions bad, the first one must be blamed, which shows the order of the checks.
  const std::vector<ViInt32> allOutside(c.count(), -1);
  EXPECT_EQ(c.set(vi, allOutside.data()), VI_ERROR_PARAMETER2);
  EXPECT_EQ(fake.lines(), Lines{});
}

TEST_P(MultiKeywordTest, ReadsEveryKeywordInEveryPosition) {
  const MultiKeywordCase& c = GetParam();
  const std::string query = c.header + "?";
  const auto rows = everyKeywordInEveryPosition(c);
  // All replies are queued for the same query beforehand and are used one per call, in the order
  // of the rows.
  for (const auto& values : rows) fake.once(query, c.line(values) + "\n");
  for (const auto& values : rows) {
    std::vector<ViInt32> got(c.count(), untouched);
    std::vector<ViInt32*> outputs;
    // The pointers refer into got, so got must not grow or be reassigned while outputs is in use.
    for (ViInt32& g : got) outputs.push_back(&g);
    EXPECT_EQ(c.get(vi, outputs.data()), VI_SUCCESS) << c.line(values);
    EXPECT_EQ(got, values);
  }
  // The parentheses select the count constructor: as many copies of the query as there are rows,
  // four for the display.
  EXPECT_EQ(fake.lines(), Lines(rows.size(), query));
}

TEST_P(MultiKeywordTest, RefusesANullOutputBeforeAnyExchange) {
  const MultiKeywordCase& c = GetParam();
  for (std::size_t p = 0; p < c.count(); ++p) {
    std::vector<ViInt32> got(c.count(), untouched);
    std::vector<ViInt32*> outputs;
    for (ViInt32& g : got) outputs.push_back(&g);
    outputs[p] = nullptr;
    EXPECT_EQ(c.get(vi, outputs.data()), c.errorOf(p)) << "position " << p;
    // The valid outputs must stay unwritten as well, not just the NULL one be refused.
    EXPECT_EQ(got, std::vector<ViInt32>(c.count(), untouched));
  }
  const std::vector<ViInt32*> none(c.count(), nullptr);
  EXPECT_EQ(c.get(vi, none.data()), VI_ERROR_PARAMETER2);
  EXPECT_EQ(fake.lines(), Lines{});
}

TEST_P(MultiKeywordTest, AFailedExchangeWritesNoOutput) {
  const MultiKeywordCase& c = GetParam();
  Response dropped;
  // The connection closes instead of giving a reply, so there is no text to match and both the
  // status and the markers must show it.
  dropped.close = Response::Close::before;
  fake.on(c.header + "?", dropped);
  std::vector<ViInt32> got(c.count(), untouched);
  std::vector<ViInt32*> outputs;
  for (ViInt32& g : got) outputs.push_back(&g);
  EXPECT_EQ(c.get(vi, outputs.data()), VI_ERROR_CONN_LOST);
  EXPECT_EQ(got, std::vector<ViInt32>(c.count(), untouched));
}

INSTANTIATE_TEST_SUITE_P(Settings, MultiKeywordTest,
                         ::testing::Values(display, trigger, signal, analog), CaseName{});

// How a reply's value text is split into fields and matched.
struct FieldCase {
  std::string name;
  // Points at one of the namespace constants above, which outlive the cases. It is dereferenced
  // without a check and must not be null.
  const MultiKeywordCase* setting;
  std::string reply;
  ViStatus status;
  // An entry is the matched index, the table size for a field that matched nothing, or the marker
  // for a field that was not reached or not there. An error status does not mean that nothing was
  // written: "DISPLAY UO,XX" gives 1 and 4.
  std::vector<ViInt32> outputs;  // untouched: not written
};

using KeywordFieldsTest = SessionTestWith<FieldCase>;

TEST_P(KeywordFieldsTest, SplitsAndMatchesTheFields) {
  const FieldCase& c = GetParam();
  const MultiKeywordCase& s = *c.setting;
  fake.on(s.header + "?", c.reply);
  std::vector<ViInt32> got(s.count(), untouched);
  std::vector<ViInt32*> outputs;
  for (ViInt32& g : got) outputs.push_back(&g);
  EXPECT_EQ(s.get(vi, outputs.data()), c.status);
  EXPECT_EQ(got, c.outputs);
  EXPECT_EQ(fake.lines(), Lines{s.header + "?"});
}

constexpr ViStatus unmatched = VI_ERROR_INSTR_INTERPRETING_RESPONSE;
constexpr ViInt32 u = untouched;
// The first field, US, would match on its own, yet the case expects neither output written: a
// reply this long is refused as a whole before its fields are matched.
const std::string oversized = "DISPLAY US," + std::string(2100, 'X') + "\n";

// Runs of commas count as one separator and leading ones are skipped: "T_MODE ,AIX,AIU" gives 6
// and 7. Matching is exact and case-sensitive, so " SEQ" with its blank kept reads as 9. A missing
// field differs from an unknown one: "DISPLAY UO" leaves the second output at the marker, while
// "DISPLAY UO,XX" sets it to 4. Fields beyond the last position are ignored.
INSTANTIATE_TEST_SUITE_P(
    Replies, KeywordFieldsTest,
    ::testing::Values(
        // Blanks before a field are skipped for the display, signals and analog inputs.
        FieldCase{"DisplayBlankSkipped", &display, "DISPLAY US, PO\n", VI_SUCCESS, {2, 3}},
        FieldCase{"DisplayTabKept", &display, "DISPLAY UO,\tIO\n", unmatched, {1, 4}},
        FieldCase{"DisplaySwapped", &display, "DISPLAY IO,UO\n", unmatched, {4, u}},
        FieldCase{"DisplaySecondUnknown", &display, "DISPLAY UO,XX\n", unmatched, {1, 4}},
        FieldCase{"DisplayExtraIgnored", &display, "DISPLAY PS,PO,OFF\n", VI_SUCCESS, {3, 3}},
        FieldCase{"DisplayOneField", &display, "DISPLAY UO\n", unmatched, {1, u}},
        FieldCase{"DisplayHeaderAlone", &display, "DISPLAY\n", unmatched, {u, u}},
        FieldCase{"DisplayOversized", &display, oversized, unmatched, {u, u}},
        // No blank skipping for the trigger modes.
        FieldCase{"TriggerPlain", &trigger, "T_MODE OFF,SEQ\n", VI_SUCCESS, {0, 3}},
        FieldCase{"TriggerBlankKept", &trigger, "T_MODE OFF, SEQ\n", unmatched, {0, 9}},
        FieldCase{"TriggerCommaRun", &trigger, "T_MODE LLO,,,MIN\r\n", VI_SUCCESS, {4, 5}},
        FieldCase{"TriggerLeadingComma", &trigger, "T_MODE ,AIX,AIU\n", VI_SUCCESS, {6, 7}},
        FieldCase{"TriggerTrailingComma", &trigger, "T_MODE OUT,\n", unmatched, {1, u}},
        FieldCase{"TriggerLowerCase", &trigger, "T_MODE off,SEQ\n", unmatched, {9, u}},
        // Signals: the first unmatched field ends the reading.
        FieldCase{"SignalBlanks", &signal, "SIG123 U_LO, I_HI,   SSET\n", VI_SUCCESS, {6, 9, 5}},
        FieldCase{"SignalSecondUnknown", &signal, "SIG123 ON,XX,OFF\n", unmatched, {1, 10, u}},
        FieldCase{"SignalFirstLowerCase", &signal, "SIG123 on,ON,ON\n", unmatched, {10, u, u}},
        FieldCase{"SignalTwoFields", &signal, "SIG123 OFF,ON\n", unmatched, {0, 1, u}},
        FieldCase{"SignalFourFields", &signal, "SIG123 OUT,MODE,SEQ,XX\n", VI_SUCCESS, {2, 3, 4}},
        // Analog inputs: a trailing blank is part of the field.
        FieldCase{"AnalogCommaRun", &analog, "ANALOG_IN SSET,,OFF\n", VI_SUCCESS, {2, 0}},
        FieldCase{"AnalogExtraIgnored", &analog, "ANALOG_IN ON,OFF,ON\n", VI_SUCCESS, {1, 0}},
        FieldCase{"AnalogTrailingBlank", &analog, "ANALOG_IN ON ,OFF\n", unmatched, {3, u}},
        FieldCase{"AnalogOnlyCommas", &analog, "ANALOG_IN ON,,,\n", unmatched, {1, u}}),
    CaseName{});

}  // namespace
}  // namespace kelox::test
