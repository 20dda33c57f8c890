// The driver's model of the instrument against the simulator's own tables,
// which are written independently: every range end the driver allows must be
// accepted by the simulated instrument and the next value beyond it refused
// as out of range, every query must answer, and the keyword lists must be
// the same, in the same order. A typo in either shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/keyword_tables.hpp"
#include "core/simulator.hpp"
#include "model/description.hpp"

namespace kelox::test {
namespace {

namespace model = kelox::driver::model;
namespace sim = kelox::sim;
using kelox::driver::KeywordTable;

// Builds command lines from the driver's model and judges each by the error number the simulator
// then reports. Most checks go through errorAfter, which gives every line a simulator of its own,
// so no result depends on settings or errors left by an earlier line. The keyword lists are
// compared directly, word by word. The error test keeps one simulator for several lines, because
// some errors arise only from what earlier lines have set.
constexpr int outOfRange = static_cast<int>(sim::Error::outOfRange);

// The error number a fresh simulated instrument gives for one line.
int errorAfter(const std::string& line, std::string* reply = nullptr) {
  sim::Simulator simulator;
  sim::Client client(simulator);
  const std::string answer = client.reply(line);
  if (reply != nullptr) *reply = answer;
  const std::string error = client.reply("ERROR?");  // "ERROR <n>\n"
  // For "ERROR 201\n" the space is at index 5, so the text from index 6 is parsed and stoi stops
  // at the line feed. With no space in the reply, npos + 1 wraps to 0 and the whole reply goes to
  // stoi, which throws if it is not a number.
  return std::stoi(error.substr(error.find(' ') + 1));
}

std::string number(double value) {
  char text[32];
  // Three decimals match the step of 0.001 used by the range checks: an end of 60 is sent as
  // 60.000 and the value beyond it as 60.001. A step below 0.0005 could print the same text as the
  // end itself.
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Both ends accepted (a window rule of the instrument may still object, but
// not the range), one step beyond each refused.
void expectRange(const std::string& header, double min, double max, double step) {
  SCOPED_TRACE(header);
  EXPECT_NE(errorAfter(header + " " + number(min)), outOfRange) << "min " << min;
  EXPECT_NE(errorAfter(header + " " + number(max)), outOfRange) << "max " << max;
  EXPECT_EQ(errorAfter(header + " " + number(min - step)), outOfRange) << "below " << min;
  EXPECT_EQ(errorAfter(header + " " + number(max + step)), outOfRange) << "above " << max;
}

void expectQueryAnswers(const char* query) {
  SCOPED_TRACE(query);
  std::string reply;
  // An error of 0 is not enough, since a line that is accepted without an answer would give it
  // too; hence the second check for a reply.
  EXPECT_EQ(errorAfter(query, &reply), 0);
  EXPECT_FALSE(reply.empty());
}

TEST(SupplyTables, RealRangesMatchTheInstrument) {
  const model::RealSetting* settings[] = {
      &model::voltageSetPoint,    &model::currentSetPoint,    &model::powerSetPoint,
      &model::voltageLimits[0],   &model::voltageLimits[1],   &model::currentLimits[0],
      &model::currentLimits[1],   &model::overvoltageLevel,   &model::overvoltageDelay,
      &model::overcurrentLevel,   &model::overcurrentDelay,   &model::seqDefaultTime};
  for (const model::RealSetting* s : settings) {
    expectRange(s->header, s->range.min, s->range.max, 0.001);
    expectQueryAnswers(s->query);
  }
}

TEST(SupplyTables, IntegerRangesMatchTheInstrument) {
  const model::Int32Setting* settings[] = {&model::measurementFilter, &model::seqRepetition,
                                           &model::statusRegisters[KELOX_REG_A],
                                           &model::statusRegisters[KELOX_REG_B],
                                           &model::statusRegisters[KELOX_REG_C]};
  for (const model::Int32Setting* s : settings) {
    SCOPED_TRACE(s->header);
    const auto line = [s](ViInt32 v) { return std::string(s->header) + " " + std::to_string(v); };
    EXPECT_NE(errorAfter(line(s->range.min)), outOfRange);
    EXPECT_NE(errorAfter(line(s->range.max)), outOfRange);
    EXPECT_EQ(errorAfter(line(s->range.min - 1)), outOfRange);
    EXPECT_EQ(errorAfter(line(s->range.max + 1)), outOfRange);
    expectQueryAnswers(s->query);
  }
  // Only the three enable registers have their ranges tested above; this loop queries the whole
  // table, event and condition registers included.
  for (const model::Int32Setting& r : model::statusRegisters) expectQueryAnswers(r.query);
}

TEST(SupplyTables, SwitchesAndReadingsAnswer) {
  for (const model::BooleanSetting* s :
       {&model::overvoltageState, &model::overcurrentState, &model::outputState,
        &model::internalSink, &model::sset, &model::minMaxState}) {
    // A switch has no window rule that could object, so the line must leave error 0 and not merely
    // avoid the range error.
    EXPECT_EQ(errorAfter(std::string(s->header) + " ON"), 0) << s->header;
    expectQueryAnswers(s->query);
  }
  for (const model::RealSetting* s :
       {&model::outputVoltage, &model::outputCurrent, &model::outputPower})
    expectQueryAnswers(s->query);
  for (const char* query : model::minMaxExtremeQueries) expectQueryAnswers(query);
  for (const char* query :
       {model::seqRange.query, model::seqStatusQuery, model::minMaxThresholds.query,
        model::outputMode.query, model::selfTestQuery, model::errorQuery})
    expectQueryAnswers(query);
}

// The lines of several values: each value's range end accepted, one step
// beyond it refused, the other values in range.
TEST(SupplyTables, MultiValueRangesMatchTheInstrument) {
  const auto thresholds = [](double uMin, double uMax, double iMin, double iMax) {
    return std::string(model::minMaxThresholds.header) + " " + number(uMin) + "," + number(uMax) +
           "," + number(iMin) + "," + number(iMax);
  };
  const auto v = model::voltageRange;
  const auto i = model::currentRange;
  // All four values at their ends must pass together first. After that one value at a time is
  // moved a step outwards, so a refusal can be due only to that value.
  EXPECT_NE(errorAfter(thresholds(v.min, v.max, i.min, i.max)), outOfRange);
  EXPECT_EQ(errorAfter(thresholds(v.min - 0.001, v.max, i.min, i.max)), outOfRange);
  EXPECT_EQ(errorAfter(thresholds(v.min, v.max + 0.001, i.min, i.max)), outOfRange);
  EXPECT_EQ(errorAfter(thresholds(v.min, v.max, i.min - 0.001, i.max)), outOfRange);
  EXPECT_EQ(errorAfter(thresholds(v.min, v.max, i.min, i.max + 0.001)), outOfRange);

  const auto steps = model::sequenceStepRange;
  const auto range = [](ViInt32 a, ViInt32 b) {
    return std::string(model::seqRange.header) + " " + std::to_string(a) + "," + std::to_string(b);
  };
  EXPECT_NE(errorAfter(range(steps.min, steps.max)), outOfRange);
  EXPECT_EQ(errorAfter(range(steps.min - 1, steps.max)), outOfRange);
  EXPECT_EQ(errorAfter(range(steps.min, steps.max + 1)), outOfRange);

  const auto t = model::sequenceTimeRange;
  const auto store = [](ViInt32 n, double u, double a, double time) {
    // The fields are step number, voltage, current, time and function. The first function keyword
    // fills the last field throughout, so that only the numbers decide the result.
    return std::string(model::seqStepHeader) + " " + std::to_string(n) + "," + number(u) + "," +
           number(a) + "," + number(time) + "," + model::seqFunctionKeywords[0];
  };
  EXPECT_NE(errorAfter(store(steps.max, v.max, i.max, t.max)), outOfRange);
  // The lower ends are only checked for acceptance here; the refused lines below go beyond the
  // upper ends.
  EXPECT_NE(errorAfter(store(steps.min, v.min, i.min, t.min)), outOfRange);
  EXPECT_EQ(errorAfter(store(steps.max + 1, v.max, i.max, t.max)), outOfRange);
  EXPECT_EQ(errorAfter(store(steps.max, v.max + 0.001, i.max, t.max)), outOfRange);
  EXPECT_EQ(errorAfter(store(steps.max, v.max, i.max + 0.001, t.max)), outOfRange);
  EXPECT_EQ(errorAfter(store(steps.max, v.max, i.max, t.max + 0.001)), outOfRange);
}

std::vector<std::string_view> driverKeywords(KeywordTable table) {
  std::vector<std::string_view> words;
  // The table ends with a null pointer. It is passed as a pointer by value, so moving it leaves
  // the caller's untouched, and the views make the later comparison go by text instead of by
  // address.
  for (; *table != nullptr; ++table) words.emplace_back(*table);
  return words;
}
template <std::size_t N>
std::vector<std::string_view> driverKeywords(const std::array<const char*, N>& table) {
  // N is not used as the length: the array must hold its own closing null pointer, or the loop
  // would read past its end.
  return driverKeywords(table.data());
}

template <std::size_t N>
std::vector<std::string_view> simKeywords(const std::array<std::string_view, N>& list) {
  // The simulator's lists have no closing entry, so all N elements are words.
  return {list.begin(), list.end()};
}

TEST(SupplyTables, KeywordListsMatchTheInstrument) {
  // Vectors are equal only with the same length and the same words at the same positions, so a
  // missing, extra or swapped keyword fails.
  EXPECT_EQ(driverKeywords(model::outputModeKeywords), simKeywords(sim::outputModeKeywords));
  EXPECT_EQ(driverKeywords(model::powerOnModeKeywords), simKeywords(sim::powerOnModeKeywords));
  EXPECT_EQ(driverKeywords(model::displayAKeywords), simKeywords(sim::displayAKeywords));
  EXPECT_EQ(driverKeywords(model::displayBKeywords), simKeywords(sim::displayBKeywords));
  EXPECT_EQ(driverKeywords(model::regulationKeywords), simKeywords(sim::regulationKeywords));
  EXPECT_EQ(driverKeywords(model::triggerModeKeywords), simKeywords(sim::triggerModeKeywords));
  EXPECT_EQ(driverKeywords(model::signalFunctionKeywords),
            simKeywords(sim::signalFunctionKeywords));
  EXPECT_EQ(driverKeywords(model::analogInterfaceKeywords),
            simKeywords(sim::analogInterfaceKeywords));
  EXPECT_EQ(driverKeywords(model::seqFunctionKeywords), simKeywords(sim::seqFunctionKeywords));
  EXPECT_EQ(driverKeywords(model::seqControlKeywords), simKeywords(sim::seqControlKeywords));
  EXPECT_EQ(driverKeywords(model::seqStatusKeywords), simKeywords(sim::seqStatusKeywords));
}

// Each keyword setting's header takes every keyword of its table.
TEST(SupplyTables, KeywordHeadersTakeTheirKeywords) {
  for (const model::KeywordSetting* s : {&model::powerOnMode, &model::regulation}) {
    for (KeywordTable k = s->keywords; *k != nullptr; ++k)
      EXPECT_EQ(errorAfter(std::string(s->header) + " " + *k), 0) << s->header << " " << *k;
    expectQueryAnswers(s->query);
  }
  // Tries every keyword of each field while the other fields hold their first keyword. Fields of 3
  // and 4 words take 3 + 4 = 7 lines instead of the 12 of all combinations.
  const auto takesAll = [](const auto& setting) {
    for (std::size_t field = 0; field < setting.fields.size(); ++field) {
      for (KeywordTable k = setting.fields[field].keywords; *k != nullptr; ++k) {
        std::string line = std::string(setting.header) + " ";
        for (std::size_t f = 0; f < setting.fields.size(); ++f) {
          if (f > 0) line += ",";
          line += f == field ? *k : setting.fields[f].keywords[0];
        }
        EXPECT_EQ(errorAfter(line), 0) << line;
      }
    }
    expectQueryAnswers(setting.query);
  };
  takesAll(model::displayFunction);
  takesAll(model::triggerMode);
  takesAll(model::signalFunction);
  takesAll(model::analogInterface);
}

// Lines that make the simulated instrument report each error number of the
// description; its event status bit must be the description's too.
TEST(SupplyTables, ErrorNumbersMatchTheInstrument) {
  // Where an error needs a certain state, the lines before the last one set it up: USET 20 fails
  // with 202 because UL_H 10 came first. For 204 the same START_STOP 1,1 stands first and last,
  // and the sequence started in between makes the difference.
  const std::map<int, std::vector<std::string>> provoke = {
      {101, {"NO_SUCH_HEADER 1"}},
      {102, {"USET"}},
      {104, {"UOUT 1"}},
      {201, {"USET 100"}},
      {202, {"UL_H 10", "USET 20"}},
      {203, {"USET 5", "UL_L 6"}},
      {204, {"START_STOP 1,1", "STORE 1,1,1,1,NF", "SEQUENCE STRT", "START_STOP 1,1"}},
      {205, {"START_STOP 5,2"}},
      {206, {"SEQUENCE HOLD"}},
      {207, {"POWER_ON NONE"}},
      {301, {"*SAV?"}},
  };
  // The line cap belongs to the simulator's server, not to its interpreter.
  constexpr int lineTooLong = static_cast<int>(sim::Error::lineTooLong);
  for (const model::InstrumentErrorDescription& e : model::instrumentErrors) {
    // Number 0 stands for no error, so no line can provoke it.
    if (e.number == 0) continue;
    SCOPED_TRACE(e.number);
    if (e.number == lineTooLong) {
      EXPECT_EQ(sim::esrBitOf(sim::Error::lineTooLong), e.eventStatusBit);
      continue;
    }
    const auto lines = provoke.find(e.number);
    // The assertion ends the test here, because the iterator is dereferenced below and must not be
    // the end.
    ASSERT_NE(lines, provoke.end()) << "no line provokes this error";
    sim::Simulator simulator;
    sim::Client client(simulator);
    for (const std::string& line : lines->second) client.reply(line);
    EXPECT_EQ(client.reply("ERROR?"), "ERROR " + std::to_string(e.number) + "\n");
    // The register must equal the one bit exactly, so a setup line that raised an error of another
    // kind would show here as well.
    EXPECT_EQ(client.reply("*ESR?"), std::to_string(e.eventStatusBit) + "\n");
  }
  // The loop finds a description without a row, but not a row without a description; the count
  // does. The 11 rows plus 2 must equal the number of descriptions.
  EXPECT_EQ(provoke.size() + 2, std::size(model::instrumentErrors));  // with 0 and the line cap
}

}  // namespace
}  // namespace kelox::test
