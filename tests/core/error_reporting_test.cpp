// kelox_error_message, kelox_error_query and kelox_errorCheckState.
#include <string>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

using ErrorReportingTest = SessionTest;

// Each of these codes must give its exact text and VI_SUCCESS, warnings included. 0xBFFC0012 and
// 0xBFFC0803 have nearly the same wording but are separate entries, so their texts must not be
// merged.
TEST_F(ErrorReportingTest, MessageTable) {
  struct Case {
    ViStatus code;
    const char* text;
  };
  const Case cases[] = {
      {VI_ERROR_PARAMETER1, "ERROR: Parameter 1 out of range"},
      {VI_ERROR_PARAMETER2, "ERROR: Parameter 2 out of range"},
      {VI_ERROR_PARAMETER3, "ERROR: Parameter 3 out of range"},
      {VI_ERROR_PARAMETER4, "ERROR: Parameter 4 out of range"},
      {VI_ERROR_PARAMETER5, "ERROR: Parameter 5 out of range"},
      {VI_ERROR_PARAMETER6, "ERROR: Parameter 6 out of range"},
      {VI_ERROR_PARAMETER7, "ERROR: Parameter 7 out of range"},
      {VI_ERROR_PARAMETER8, "ERROR: Parameter 8 out of range"},
      {static_cast<ViStatus>(0xBFFC0011), "ERROR: Identification query failed"},
      {static_cast<ViStatus>(0xBFFC0012), "ERROR: Interpreting instrument response"},
      {static_cast<ViStatus>(0xBFFC0803), "ERROR: Interpreting the instrument's response"},
      {static_cast<ViStatus>(0xBFFC09F0), "ERROR: Instrument status error"},
      {static_cast<ViStatus>(0x3FFC09F1), "WARNING: Buffer too small"},
  };
  for (const auto& c : cases) {
    char text[256] = {};
    EXPECT_EQ(kelox_error_message(vi, c.code, text), VI_SUCCESS) << c.text;
    EXPECT_STREQ(text, c.text);
  }
}

// Codes outside the driver's own table fall back to VISA's description, and then to a hexadecimal
// text with VI_WARN_UNKNOWN_STATUS. The text is written even when that warning is returned.
TEST_F(ErrorReportingTest, VisaTextFirstThenUnknown) {
  char visaText[256] = {}, text[256] = {};
  // The expected text is fetched from VISA instead of being spelled out, since its wording belongs
  // to the VISA library.
  ASSERT_EQ(viStatusDesc(vi, VI_ERROR_TMO, visaText), VI_SUCCESS);
  EXPECT_EQ(kelox_error_message(vi, VI_ERROR_TMO, text), VI_SUCCESS);
  EXPECT_STREQ(text, visaText);
  // Without this, two empty strings would pass the comparison above.
  EXPECT_GT(std::string(text).size(), 0u);

  struct Case {
    ViStatus code;
    const char* text;
  };
  const Case unknown[] = {
      {static_cast<ViStatus>(0xBFFC0900), "Unknown Error 0xBFFC0900"},
      {static_cast<ViStatus>(0x3FFC0ABC), "Unknown Error 0x3FFC0ABC"},
      {static_cast<ViStatus>(0xBFFC0013), "Unknown Error 0xBFFC0013"},
      {static_cast<ViStatus>(0x00000123), "Unknown Error 0x123"},  // no leading zeros
  };
  for (const auto& c : unknown) {
    EXPECT_EQ(kelox_error_message(vi, c.code, text), VI_WARN_UNKNOWN_STATUS) << c.text;
    EXPECT_STREQ(text, c.text);
  }
  EXPECT_EQ(kelox_error_message(vi, VI_ERROR_TMO, nullptr), VI_ERROR_PARAMETER3);
  // Looking up a message must not touch the instrument, whichever way the text was found.
  EXPECT_EQ(fake.lines(), Lines{});
}

// After kelox_init failed the caller has no session, yet wants the text.
TEST(ErrorMessageWithoutSession, StillGivesTheDriversText) {
  char text[256] = {};
  EXPECT_EQ(kelox_error_message(VI_NULL, VI_ERROR_FAIL_ID_QUERY, text), VI_SUCCESS);
  EXPECT_STREQ(text, "ERROR: Identification query failed");
}

// A number at the start of the value is enough: 12 is taken from a reply that goes on with a comma
// and a quoted text. Replies without a number, or too long, leave the code at -1.
TEST_F(ErrorReportingTest, ErrorQuery) {
  struct Case {
    const char* reply;
    ViStatus status;
    ViInt32 code;  // -1: nothing stored
  };
  // 6 + 2100 + 1 = 2107 bytes. The warning must win here although the text starts with digits.
  const std::string tooLong = "ERROR " + std::string(2100, '9') + "\n";
  const Case cases[] = {
      {"ERROR 0\n", VI_SUCCESS, 0},
      {"ERROR -222\r\n", VI_SUCCESS, -222},
      {"ERROR 12,\"Out of range\"\n", VI_SUCCESS, 12},
      {"ERROR none\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -1},
      {"ERROR\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -1},
      {tooLong.c_str(), KELOX_WARNING_SMALL_BUFFER, -1},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters so that a failure does not print the 2107-byte reply.
    SCOPED_TRACE(std::string(c.reply).substr(0, 20));
    fake.clearLines();
    fake.once("ERROR?", c.reply);
    ViInt32 code = -1;
    // The message buffer is expected to keep this text for every reply, even the one that carries
    // a quoted message.
    char message[16] = "kept";
    EXPECT_EQ(kelox_error_query(vi, &code, message), c.status);
    EXPECT_EQ(code, c.code);
    EXPECT_STREQ(message, "kept");
    EXPECT_EQ(fake.lines(), Lines{"ERROR?"});
  }
}

// A null code is no parameter error here, unlike the null output of the typed getters, which send
// nothing. The query still goes out and its event status is still checked.
TEST_F(ErrorReportingTest, ErrorQueryWithNullCodeStillAsks) {
  checkState(0);
  fake.on("ERROR?", "ERROR 5\n");
  EXPECT_EQ(kelox_error_query(vi, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), (Lines{"ERROR?", "*ESR?"}));  // one check only
  // 0x10 is one of the event bits that count as errors, so the query fails and the 5 in the reply
  // is not stored.
  fake.esr(0x10);
  ViInt32 code = -1;
  EXPECT_EQ(kelox_error_query(vi, &code, nullptr), KELOX_ERROR_INSTRUMENT_ERROR);
  EXPECT_EQ(code, -1);
}

// The line list shows the switch at work: the command sent while checking is on is followed by
// *ESR?, the one sent after switching off is not.
TEST_F(ErrorReportingTest, StateCheckingSwitch) {
  fake.esr(0);
  // Any non-zero value switches on; switching sends nothing itself.
  EXPECT_EQ(kelox_errorCheckState(vi, 2), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), Lines{});
  EXPECT_EQ(kelox::driver::sendCommand(vi, "OUTPUT ON"), VI_SUCCESS);
  EXPECT_EQ(kelox_errorCheckState(vi, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::sendCommand(vi, "OUTPUT OFF"), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), (Lines{"OUTPUT ON", "*ESR?", "OUTPUT OFF"}));
  // A number that is no open VISA session gives VISA's own error, not a parameter error.
  EXPECT_EQ(kelox_errorCheckState(0x7FFFFFF0, VI_TRUE), VI_ERROR_INV_OBJECT);
}

}  // namespace
}  // namespace kelox::test
