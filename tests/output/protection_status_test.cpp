// Trip flags from condition register A, read as a bare number or as a
// header and value; never followed by "*ESR?".
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// Scripts replies to "CRA?" and checks which of the two trip flags the driver derives from them.
// Bit value 16 is the overvoltage trip and 8 the overcurrent trip; other bits must not matter. The
// outputs start at 7, which is neither VI_TRUE nor VI_FALSE, so an output left alone can be told
// from one that was cleared. The later tests cover NULL outputs, a lost connection, and whether
// the reply is consumed fully before the next query.
constexpr ViBoolean unwritten = 7;

struct TripCase {
  std::string name;
  std::string reply;
  ViStatus status;
  // Expected outputs after the call; unwritten where the reply holds no number.
  ViBoolean ovp, ocp;
};

using ProtectionStatusTest = SessionTestWith<TripCase>;

TEST_P(ProtectionStatusTest, ReadsTheTripBitsWithoutStatusCheck) {
  const TripCase& c = GetParam();
  // Checking is turned on so that the single expected line means something: with it off, a missing
  // "*ESR?" would prove nothing.
  checkState();
  fake.on("CRA?", c.reply);
  ViBoolean ovp = unwritten, ocp = unwritten;
  EXPECT_EQ(kelox_actProtectionStatus(vi, &ovp, &ocp), c.status);
  EXPECT_EQ(ovp, c.ovp);
  EXPECT_EQ(ocp, c.ocp);
  EXPECT_EQ(fake.lines(), Lines{"CRA?"});
}

// 24 is 16 + 8 and sets both flags. 7 and 32 surround the two bits without touching them, so both
// flags are cleared, and 255 shows that extra bits do not disturb them.
INSTANTIATE_TEST_SUITE_P(
    Replies, ProtectionStatusTest,
    ::testing::Values(TripCase{"Both", "24\n", VI_SUCCESS, VI_TRUE, VI_TRUE},
                      TripCase{"Overvoltage", "16\n", VI_SUCCESS, VI_TRUE, VI_FALSE},
                      TripCase{"Overcurrent", "8\n", VI_SUCCESS, VI_FALSE, VI_TRUE},
                      TripCase{"OtherBitsLow", "7\n", VI_SUCCESS, VI_FALSE, VI_FALSE},
                      TripCase{"OtherBitHigh", "32\n", VI_SUCCESS, VI_FALSE, VI_FALSE},
                      TripCase{"AllBits", "255\r\n", VI_SUCCESS, VI_TRUE, VI_TRUE},
                      TripCase{"HeaderBoth", "CRA 24\n", VI_SUCCESS, VI_TRUE, VI_TRUE},
                      TripCase{"HeaderOvervoltage", "CRA 16\r\n", VI_SUCCESS, VI_TRUE, VI_FALSE},
                      TripCase{"HeaderOvercurrent", "CRA 8\n", VI_SUCCESS, VI_FALSE, VI_TRUE},
                      TripCase{"HeaderNone", "CRA 0\n", VI_SUCCESS, VI_FALSE, VI_FALSE},
                      TripCase{"Garbage", "garbage\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE,
                               unwritten, unwritten},
                      TripCase{"HeaderWithoutNumber", "CRA X\n",
                               VI_ERROR_INSTR_INTERPRETING_RESPONSE, unwritten, unwritten},
                      TripCase{"HeaderAlone", "CRA\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE,
                               unwritten, unwritten},
                      TripCase{"EmptyLine", "\n", VI_ERROR_INSTR_INTERPRETING_RESPONSE, unwritten,
                               unwritten}),
    CaseName{});

using ProtectionStatusSession = SessionTest;

TEST_F(ProtectionStatusSession, QueriesEvenWithoutOutputs) {
  fake.on("CRA?", "24\n");
  ViBoolean ocp = unwritten;
  // Unlike the getters that refuse a NULL output, this call accepts NULL for either flag or both
  // and still makes the exchange.
  EXPECT_EQ(kelox_actProtectionStatus(vi, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(kelox_actProtectionStatus(vi, nullptr, &ocp), VI_SUCCESS);
  EXPECT_EQ(ocp, VI_TRUE);
  EXPECT_EQ(fake.lines(), (Lines{"CRA?", "CRA?"}));
}

// The rest of the register reply is not left behind for the next query.
TEST_F(ProtectionStatusSession, LeavesTheSessionInStepWithTheReplies) {
  // These replies stand for the whole test, so the one for "CRA?" answers both the first and the
  // third call.
  fake.on("CRA?", "CRA 16\n");
  fake.on("USET?", "USET 12.500\n");
  ViBoolean ovp = unwritten;
  ViReal64 volts = -1.0;
  EXPECT_EQ(kelox_actProtectionStatus(vi, &ovp, nullptr), VI_SUCCESS);
  // An unread rest of "CRA 16" would be the first thing this call reads, and volts would not come
  // out as 12.5.
  EXPECT_EQ(kelox_GetVoltageValue(vi, &volts), VI_SUCCESS);
  EXPECT_EQ(kelox_actProtectionStatus(vi, &ovp, nullptr), VI_SUCCESS);
  EXPECT_EQ(ovp, VI_TRUE);
  EXPECT_EQ(volts, 12.5);
  EXPECT_EQ(fake.lines(), (Lines{"CRA?", "USET?", "CRA?"}));
}

TEST_F(ProtectionStatusSession, ALostConnectionWritesNeitherOutput) {
  Response dropped;
  dropped.close = Response::Close::before;
  fake.on("CRA?", dropped);
  ViBoolean ovp = unwritten, ocp = unwritten;
  EXPECT_EQ(kelox_actProtectionStatus(vi, &ovp, &ocp), VI_ERROR_CONN_LOST);
  EXPECT_EQ(ovp, unwritten);
  EXPECT_EQ(ocp, unwritten);
}

// A register reply longer than the scan takes is read to its end, too.
TEST_F(ProtectionStatusSession, ReadsAnOverlongReplyToItsEnd) {
  // The number comes first and 3000 blanks follow, so the flag can be taken from the start while
  // most of the line is still to be read.
  fake.on("CRA?", "CRA 8" + std::string(3000, ' ') + "\n");
  fake.on("USET?", "USET 12.500\n");
  ViBoolean ocp = unwritten;
  ViReal64 volts = -1.0;
  EXPECT_EQ(kelox_actProtectionStatus(vi, nullptr, &ocp), VI_SUCCESS);
  // The voltage read is the real check: it gives 12.5 only if the blanks and the line end were
  // consumed by the call before it.
  EXPECT_EQ(kelox_GetVoltageValue(vi, &volts), VI_SUCCESS);
  EXPECT_EQ(ocp, VI_TRUE);
  EXPECT_EQ(volts, 12.5);
  EXPECT_EQ(fake.lines(), (Lines{"CRA?", "USET?"}));
}

}  // namespace
}  // namespace kelox::test
