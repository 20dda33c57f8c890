#include "output/setting_cases.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelox::test {
namespace {

// Each check runs once for every case a family registers, calling the driver through the case's
// function pointers on the fixture's session. Replies are scripted before the get that consumes
// them. Each check ends by comparing everything the fake instrument received with an exact list,
// so a refused call that still sent something shows up there as an extra line.
constexpr double inf = std::numeric_limits<double>::infinity();

TEST_P(RealSetterTest, SendsBothBoundsAndRefusesEverythingOutside) {
  const RealSetterCase& c = GetParam();
  // nextafter gives the closest double beyond each bound, so a range check with any tolerance
  // fails here. NaN compares false with both bounds, so a test for "below min or above max" alone
  // would let it through.
  for (const double outside :
       {std::nextafter(c.min, -inf), std::nextafter(c.max, inf), std::nan(""), -inf, inf}) {
    EXPECT_EQ(c.set(vi, outside), c.error) << outside;
  }
  EXPECT_EQ(c.set(vi, c.min), VI_SUCCESS);
  EXPECT_EQ(c.set(vi, c.max), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), (Lines{c.minLine, c.maxLine}));
}

TEST_P(RealGetterTest, ReadsTheValueBehindTheHeaderAndRefusesNull) {
  const RealGetterCase& c = GetParam();
  fake.on(c.query, c.reply);
  ViReal64 value = -1.0;
  EXPECT_EQ(c.get(vi, &value), VI_SUCCESS);
  EXPECT_EQ(value, c.expected);
  EXPECT_EQ(c.get(vi, nullptr), c.nullError);
  EXPECT_EQ(fake.lines(), (Lines{c.query}));
}

TEST_P(BooleanSettingTest, SendsOnOffAndRefusesOtherValues) {
  const BooleanCase& c = GetParam();
  // ViBoolean is a 16-bit integer, so values other than VI_TRUE and VI_FALSE can reach the setter.
  EXPECT_EQ(c.set(vi, 2), VI_ERROR_PARAMETER2);
  EXPECT_EQ(c.set(vi, 0xFFFF), VI_ERROR_PARAMETER2);
  EXPECT_EQ(c.set(vi, VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(c.set(vi, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), (Lines{c.header + " ON", c.header + " OFF"}));
}

TEST_P(BooleanSettingTest, ReadsOnPrefixAsTrue) {
  const BooleanCase& c = GetParam();
  const std::string query = c.header + "?";
  const struct {
    std::string value;
    ViBoolean expected;
  } replies[] = {{"ON", VI_TRUE}, {"OFF", VI_FALSE}, {"ONX", VI_TRUE}, {"1", VI_FALSE}};
  // All replies answer the same query and are used up in order, so the gets below must follow the
  // table's order.
  for (const auto& r : replies) fake.once(query, c.header + " " + r.value + "\n");
  for (const auto& r : replies) {
    // 7 is neither VI_TRUE nor VI_FALSE, so a getter that writes nothing fails for every reply.
    ViBoolean state = 7;
    EXPECT_EQ(c.get(vi, &state), VI_SUCCESS) << r.value;
    EXPECT_EQ(state, r.expected) << r.value;
  }
  EXPECT_EQ(c.get(vi, nullptr), VI_ERROR_PARAMETER2);
  EXPECT_EQ(fake.lines(), Lines(std::size(replies), query));
}

TEST_P(KeywordSetterTest, SendsEachKeywordAndRefusesIndicesOutside) {
  const KeywordCase& c = GetParam();
  const auto count = static_cast<ViInt32>(c.keywords.size());
  // count is the first index past the end: with three keywords, 0 to 2 are sent and 3 is refused.
  for (const ViInt32 outside : {-1, count, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(c.set(vi, outside), VI_ERROR_PARAMETER2) << outside;
  }
  Lines expected;
  for (ViInt32 i = 0; i < count; ++i) {
    EXPECT_EQ(c.set(vi, i), VI_SUCCESS) << i;
    expected.push_back(c.header + " " + c.keywords[i]);
  }
  EXPECT_EQ(fake.lines(), expected);
}

TEST_P(KeywordGetterTest, ReadsEachKeywordAsItsIndexAndOnlyExactKeywords) {
  const KeywordCase& c = GetParam();
  const std::string query = c.header + "?";
  const auto count = static_cast<ViInt32>(c.keywords.size());
  for (const std::string& k : c.keywords) fake.once(query, c.header + " " + k + "\n");
  for (ViInt32 i = 0; i < count; ++i) {
    ViInt32 index = untouched;
    EXPECT_EQ(c.get(vi, &index), VI_SUCCESS) << c.keywords[i];
    EXPECT_EQ(index, i);
  }
  // Lower case, a trailing blank and two keywords in one field match nothing.
  std::string lower = c.keywords.back();
  // The last keyword needs an upper-case letter, or its lower-case form would be the keyword
  // itself and match.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::string unmatched[] = {lower, c.keywords[0] + " ", c.keywords[0] + "," + c.keywords[0]};
  for (const std::string& text : unmatched) fake.once(query, c.header + " " + text + "\n");
  for (const std::string& text : unmatched) {
    ViInt32 index = untouched;
    EXPECT_EQ(c.get(vi, &index), VI_ERROR_INSTR_INTERPRETING_RESPONSE) << text;
    // The output is written even on this error: with five keywords an unmatched reply gives 5, one
    // past the last valid index.
    EXPECT_EQ(index, count) << text;
  }
  EXPECT_EQ(c.get(vi, nullptr), VI_ERROR_PARAMETER2);
  EXPECT_EQ(fake.lines(), Lines(c.keywords.size() + std::size(unmatched), query));
}

}  // namespace
}  // namespace kelox::test
