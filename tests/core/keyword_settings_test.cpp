// Keyword settings: index checks, the exact lookup rules, and what the
// getter writes for each kind of reply.
#include <string>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

constexpr ViStatus kCode = VI_ERROR_PARAMETER2;
// "CV" twice: the first match wins.
constexpr const char* modeKeywords[] = {"OFF", "CV", "CC", "CV", nullptr};
constexpr ViInt32 kModeCount = 4;

TEST(KeywordTable, CountAndIndexCheck) {
  EXPECT_EQ(kelox::driver::keywordCount(modeKeywords), kModeCount);
  const char* const empty[] = {nullptr};
  EXPECT_EQ(kelox::driver::keywordCount(empty), 0);
  EXPECT_EQ(kelox::driver::checkTableIndex(0, modeKeywords, kCode), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::checkTableIndex(kModeCount - 1, modeKeywords, kCode), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::checkTableIndex(kModeCount, modeKeywords, kCode), kCode);
  EXPECT_EQ(kelox::driver::checkTableIndex(-1, modeKeywords, kCode), kCode);
  EXPECT_EQ(kelox::driver::checkTableIndex(0, empty, kCode), kCode);
}

TEST(KeywordTable, LookupIsExactAndFirstMatchWins) {
  struct Case {
    const char* text;
    ViStatus status;
    ViInt32 index;
  };
  const Case cases[] = {
      {"OFF", VI_SUCCESS, 0},
      {"CV", VI_SUCCESS, 1},
      {"CC", VI_SUCCESS, 2},
      {"cv", VI_ERROR_INSTR_INTERPRETING_RESPONSE, kModeCount},   // case counts
      {"CV ", VI_ERROR_INSTR_INTERPRETING_RESPONSE, kModeCount},  // trailing blank counts
      {"C", VI_ERROR_INSTR_INTERPRETING_RESPONSE, kModeCount},    // no prefix match
      {"", VI_ERROR_INSTR_INTERPRETING_RESPONSE, kModeCount},
  };
  for (const auto& c : cases) {
    ViInt32 index = -1;
    EXPECT_EQ(kelox::driver::lookupKeyword(c.text, modeKeywords, &index), c.status) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
  }
}

using KeywordSettingTest = SessionTest;

TEST_F(KeywordSettingTest, SetSendsTheKeywordAtTheIndex) {
  EXPECT_EQ(kelox::driver::setKeywordSetting(vi, "MODE", 0, modeKeywords, kCode), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::setKeywordSetting(vi, "MODE", kModeCount - 1, modeKeywords, kCode),
            VI_SUCCESS);
  EXPECT_EQ(kelox::driver::setKeywordSetting(vi, "MODE", -1, modeKeywords, kCode), kCode);
  EXPECT_EQ(kelox::driver::setKeywordSetting(vi, "MODE", kModeCount, modeKeywords, kCode), kCode);
  // Even a caller passing VI_SUCCESS as its code cannot reach past the table.
  EXPECT_EQ(kelox::driver::setKeywordSetting(vi, "MODE", kModeCount, modeKeywords, VI_SUCCESS),
            VI_SUCCESS);
  EXPECT_EQ(fake.lines(), (Lines{"MODE OFF", "MODE CV"}));
}

TEST_F(KeywordSettingTest, GetLooksUpTheReplysValueText) {
  struct Case {
    std::string reply;
    ViStatus status;
    ViInt32 index;  // -1: output not written
  };
  const Case cases[] = {
      {"MODE CC\r\n", VI_SUCCESS, 2},
      {"MODE CV\n", VI_SUCCESS, 1},
      {"MODE cv\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, kModeCount},
      {"MODE CV \n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, kModeCount},
      // Too long for the value text: the lookup of an empty text fails.
      {"MODE " + std::string(2100, 'C') + "\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, kModeCount},
      {"MODE " + std::string(2042, 'C') + "\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, kModeCount},
      // No value at all: nothing is looked up or written.
      {"MODE\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -1},
      {"CC\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 20));
    fake.clearLines();
    fake.once("MODE?", c.reply);
    ViInt32 index = -1;
    EXPECT_EQ(kelox::driver::getKeywordSetting(vi, "MODE?", &index, modeKeywords, kCode), c.status);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(fake.lines(), Lines{"MODE?"});
  }
}

TEST_F(KeywordSettingTest, GetWithNullOutputSendsNothing) {
  EXPECT_EQ(kelox::driver::getKeywordSetting(vi, "MODE?", nullptr, modeKeywords, kCode), kCode);
  EXPECT_EQ(fake.lines(), Lines{});
}

}  // namespace
}  // namespace kelox::test
