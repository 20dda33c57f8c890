// Raw text to and from the instrument, with no framing beyond the write's
// line feed and no status check, even with state checking on.
#include <visa.h>

#include <cstring>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

using RawIo = DriverSession<>;

const std::string identity = "MAKER,MODEL,0001,1.0\n";

TEST_F(RawIo, AQueryWrittenRawIsAnsweredRawWithoutStatusCheck) {
  checkState(32);  // would turn any status check into an error
  fake.on("*IDN?", identity);
  ASSERT_EQ(kelox_writeInstrData(vi, "*IDN?"), VI_SUCCESS);

  char buffer[100];
  std::memset(buffer, '#', sizeof buffer);
  ViInt32 count = -1;
  EXPECT_EQ(kelox_readInstrData(vi, sizeof buffer, buffer, &count), VI_SUCCESS_TERM_CHAR);
  ASSERT_EQ(count, static_cast<ViInt32>(identity.size()));
  EXPECT_EQ(std::string(buffer, count), identity);
  EXPECT_EQ(buffer[count], '#');  // no terminator added
  EXPECT_EQ(fake.received(), "*IDN?\n");
}

TEST_F(RawIo, AReadEndsAtItsCountAndTheRestStaysForTheNext) {
  fake.on("*IDN?", identity);
  ASSERT_EQ(kelox_writeInstrData(vi, "*IDN?"), VI_SUCCESS);

  char buffer[100] = {};
  ViInt32 count = -1;
  EXPECT_EQ(kelox_readInstrData(vi, 5, buffer, &count), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::string(buffer, 5), "MAKER");
  EXPECT_EQ(kelox_readInstrData(vi, sizeof buffer, buffer, nullptr), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(buffer, identity.size() - 5), identity.substr(5));
}

TEST_F(RawIo, TheTextGoesOutUnchangedWithOneLineFeed) {
  EXPECT_EQ(kelox_writeInstrData(vi, ""), VI_SUCCESS);
  EXPECT_EQ(kelox_writeInstrData(vi, "USET 1.5\n"), VI_SUCCESS);
  EXPECT_EQ(kelox_writeInstrData(vi, "a %d text"), VI_SUCCESS);
  EXPECT_EQ(fake.received(), "\nUSET 1.5\n\na %d text\n");
}

TEST_F(RawIo, ATimedOutReadLeavesTheCountZero) {
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 50), VI_SUCCESS);
  char buffer[16];
  ViInt32 count = -1;
  EXPECT_EQ(kelox_readInstrData(vi, sizeof buffer, buffer, &count), VI_ERROR_TMO);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(kelox_readInstrData(vi, sizeof buffer, buffer, nullptr), VI_ERROR_TMO);
}

TEST_F(RawIo, BadArgumentsAreRefusedWithNothingSentOrRead) {
  fake.sendUnasked("STRAY\n");
  char buffer[16];
  ViInt32 count = -1;
  EXPECT_EQ(kelox_writeInstrData(vi, nullptr), VI_ERROR_PARAMETER2);
  EXPECT_EQ(kelox_readInstrData(vi, -1, buffer, &count), VI_ERROR_PARAMETER2);
  EXPECT_EQ(count, 0);
  count = -1;
  EXPECT_EQ(kelox_readInstrData(vi, -1, nullptr, &count), VI_ERROR_PARAMETER2);
  EXPECT_EQ(kelox_readInstrData(vi, sizeof buffer, nullptr, &count), VI_ERROR_PARAMETER3);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(fake.received(), "");

  // The stray line is still there to read: nothing was taken from the input.
  EXPECT_EQ(kelox_readInstrData(vi, sizeof buffer, buffer, &count), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(buffer, count), "STRAY\n");
}

}  // namespace
}  // namespace kelox::test
