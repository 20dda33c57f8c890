// Typed getters: what each reply gives, that nothing is written when the
// reply carries no value, and that a too-long reply never puts later
// queries out of step.
#include <span>
#include <string>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

constexpr ViStatus kCode = VI_ERROR_PARAMETER2;

// A reply of exactly `length` bytes: "USET ", zeros, "7", line feed.
std::string replyOfLength(std::size_t length) {
  // The 7 taken off is five characters of "USET ", the final digit and the line feed: length 49
  // gives 42 zeros. length must be at least 7, or the unsigned subtraction wraps round.
  return "USET " + std::string(length - 7, '0') + "7\n";
}

// A reply and what the getter makes of it; value is the output's start
// value where it is not written.
template <typename Value>
struct ReplyCase {
  const char* reply;
  ViStatus status;
  Value value;
};

// Runs a reply table against one getter. Every case starts from the same untouched value, which
// the table repeats as the expected value wherever the getter must not write.
class GetterTest : public SessionTest {
 protected:
  // Each reply answers one query line and nothing else is sent.
  template <typename Value>
  void expectReplies(ViStatus (*get)(ViSession, const char*, Value*, ViStatus), const char* query,
                     std::span<const ReplyCase<Value>> cases, Value untouched) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.reply);
      fake.clearLines();
      // Queued for one query only, so each case gets its own reply.
      fake.once(query, c.reply);
      Value value = untouched;
      EXPECT_EQ(get(vi, query, &value, kCode), c.status);
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(fake.lines(), Lines{query});
    }
  }
};

// A reply needs a leading word, then a number. That word is not compared with the query, so TDEF
// and UOUT replies are accepted for USET?. A bare number, a leading blank, nan and INF are all
// refused.
TEST_F(GetterTest, Real64Replies) {
  const ReplyCase<ViReal64> cases[] = {
      {"USET 12.500\r\n", VI_SUCCESS, 12.5},
      {"USET -1.5\n", VI_SUCCESS, -1.5},
      {"TDEF .5\n", VI_SUCCESS, 0.5},
      {"UOUT 1.25E+01\n", VI_SUCCESS, 12.5},
      {"USET\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99.0},
      {"0\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99.0},
      {" USET 1\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99.0},
      {"\r\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99.0},
      {"USET ABC\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99.0},
      {"UOUT nan\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99.0},
      {"UOUT INF\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99.0},
  };
  expectReplies<ViReal64>(kelox::driver::getReal64Setting, "USET?", cases, -99.0);
}

// A fraction is cut off, not rounded: 12.9 gives 12. 2147483648 is one above the largest ViInt32
// and is refused instead of wrapping.
TEST_F(GetterTest, Int32Replies) {
  const ReplyCase<ViInt32> cases[] = {
      {"FILT 3\n", VI_SUCCESS, 3},
      {"ERA -12\n", VI_SUCCESS, -12},
      {"ERA 12.9\n", VI_SUCCESS, 12},
      {"ERA 2147483648\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99},
      {"FILT OFF\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99},
      {"FILT\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99},
      {"3\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, -99},
  };
  expectReplies<ViInt32>(kelox::driver::getInt32Setting, "FILT?", cases, -99);
}

// The comparison is case-sensitive and looks only at the start, so ONX is true while "on" and 1
// are false. Other text counts as false, not as an error; only a missing value leaves the 7 in
// place.
TEST_F(GetterTest, BooleanIsTrueOnlyForOnPrefix) {
  const ReplyCase<ViBoolean> cases[] = {
      {"OUTPUT ON\n", VI_SUCCESS, VI_TRUE},   {"OUTPUT ONX\n", VI_SUCCESS, VI_TRUE},
      {"OUTPUT OFF\n", VI_SUCCESS, VI_FALSE}, {"OUTPUT 1\n", VI_SUCCESS, VI_FALSE},
      {"OUTPUT on\n", VI_SUCCESS, VI_FALSE},  {"OUTPUT\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, 7},
  };
  expectReplies<ViBoolean>(kelox::driver::getBooleanSetting, "OUTPUT?", cases, 7);
}

// The null check comes before anything is sent, and the code returned is the one the caller passed
// in, as VI_ERROR_PARAMETER4 and VI_ERROR_PARAMETER5 show.
TEST_F(GetterTest, NullOutputSendsNothing) {
  EXPECT_EQ(kelox::driver::getInt32Setting(vi, "FILT?", nullptr, kCode), kCode);
  EXPECT_EQ(kelox::driver::getBooleanSetting(vi, "OUTPUT?", nullptr, VI_ERROR_PARAMETER4),
            VI_ERROR_PARAMETER4);
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "USET?", nullptr, kCode), kCode);
  char text[8];
  EXPECT_EQ(kelox::driver::queryReply(vi, "USET?", nullptr, sizeof text, VI_ERROR_PARAMETER5),
            VI_ERROR_PARAMETER5);
  EXPECT_EQ(fake.lines(), Lines{});
}

TEST_F(GetterTest, ReplyAsLongAsTheTypedTextGivesTheWarningAndNoValue) {
  // Two replies to the same query are used up in order, 49 bytes first, then 50, to pin both sides
  // of the limit.
  fake.once("USET?", replyOfLength(49));
  fake.once("USET?", replyOfLength(50));
  ViReal64 value = -99.0;
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "USET?", &value, kCode), VI_SUCCESS);
  EXPECT_EQ(value, 7.0);
  value = -99.0;
  // One byte more turns success into the warning. The warning is not VI_SUCCESS, yet it is no
  // negative error either, so the unchanged value has to be checked separately.
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "USET?", &value, kCode),
            KELOX_WARNING_SMALL_BUFFER);
  EXPECT_EQ(value, -99.0);
}

// The capacity has to hold the whole reply with its leading word, line feed and a terminator, not
// just the value: 8 bytes need a capacity of 9, although only "1,2" is handed back.
TEST_F(GetterTest, QueryReplyHonoursItsCapacity) {
  fake.on("SEQ?", "SEQ 1,2\n");  // 8 bytes
  char text[16] = "untouched";
  EXPECT_EQ(kelox::driver::queryReply(vi, "SEQ?", text, 8, 0), KELOX_WARNING_SMALL_BUFFER);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(kelox::driver::queryReply(vi, "SEQ?", text, 9, 0), VI_SUCCESS);
  EXPECT_STREQ(text, "1,2");
}

// A reply longer than one read of the reply buffer: the rest of it is
// dropped, and the next query is answered with its own reply.
TEST_F(GetterTest, OverlongRepliesStayInStepWithQueries) {
  // The neighbours 2048 and 2049 and the much longer 5000 must all behave alike.
  for (std::size_t length : {2048u, 2049u, 5000u}) {
    SCOPED_TRACE(length);
    fake.once("USET?", replyOfLength(length));
    // 4.5 cannot be mistaken for the zeros and 7 of the long reply, so a leftover piece read as
    // this answer would be noticed.
    fake.once("ISET?", "ISET 4.5\n");
    ViReal64 value = -99.0;
    EXPECT_EQ(kelox::driver::getReal64Setting(vi, "USET?", &value, kCode),
              KELOX_WARNING_SMALL_BUFFER);
    EXPECT_EQ(value, -99.0);
    EXPECT_EQ(kelox::driver::getReal64Setting(vi, "ISET?", &value, kCode), VI_SUCCESS);
    EXPECT_EQ(value, 4.5);
  }
}

// The 6000 bytes come as six pieces of 1000 with 20 ms between them. Dropping the rest must
// therefore wait through the pauses; stopping at the first gap would leave later pieces to be read
// as the answer to ISET?.
TEST_F(GetterTest, OverlongReplyArrivingInPiecesIsDroppedWhole) {
  Response slow{replyOfLength(6000)};
  slow.chunkSize = 1000;
  slow.chunkGap = 20ms;
  fake.once("USET?", slow);
  fake.once("ISET?", "ISET 4.5\n");
  char text[kelox::driver::valueTextCapacity];
  EXPECT_EQ(kelox::driver::queryReply(vi, "USET?", text, sizeof text, 0),
            KELOX_WARNING_SMALL_BUFFER);
  ViReal64 value = -99.0;
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "ISET?", &value, kCode), VI_SUCCESS);
  EXPECT_EQ(value, 4.5);
}

}  // namespace
}  // namespace kelox::test
