// The event-status check: which exchanges ask "*ESR?", and which bits of the
// answer are errors.
#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

constexpr ViStatus kCode = VI_ERROR_PARAMETER2;
constexpr const char* onOffKeywords[] = {"OFF", "ON", nullptr};

using InstrumentStatusTest = SessionTest;

TEST_F(InstrumentStatusTest, OffCostsOneWriteAndOneRead) {
  fake.esr(0);  // would be answered, but must not be asked
  fake.on("USET?", "USET 1.000\n");
  ViReal64 value = 0.0;
  EXPECT_EQ(kelox::driver::setReal64Setting(vi, "USET", 1.0, 0.0, 60.0, kCode), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "USET?", &value, kCode), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::checkInstrumentStatus(vi), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), (Lines{"USET 1.000000", "USET?"}));
}

TEST_F(InstrumentStatusTest, OnAsksAfterEveryExchangeAndTwiceForTypedGets) {
  checkState(0);
  fake.on("USET?", "USET 1.000\n");
  fake.on("OUTPUT?", "OUTPUT ON\n");
  ViReal64 real = 0.0;
  ViInt32 index = -1;
  char text[64];
  EXPECT_EQ(kelox::driver::setReal64Setting(vi, "USET", 1.0, 0.0, 60.0, kCode), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::setBooleanSetting(vi, "OUTPUT", VI_TRUE, kCode), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "USET?", &real, kCode), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::getKeywordSetting(vi, "OUTPUT?", &index, onOffKeywords, kCode),
            VI_SUCCESS);
  EXPECT_EQ(kelox::driver::queryReply(vi, "USET?", text, sizeof text, 0), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), (Lines{"USET 1.000000", "*ESR?", "OUTPUT ON", "*ESR?", "USET?", "*ESR?",
                                 "*ESR?", "OUTPUT?", "*ESR?", "USET?", "*ESR?"}));
  EXPECT_EQ(real, 1.0);
  EXPECT_EQ(index, 1);
}

TEST_F(InstrumentStatusTest, OnlyBitsTwoToFiveAreErrors) {
  struct Case {
    int esr;
    ViStatus status;
  };
  const Case cases[] = {
      {0x04, KELOX_ERROR_INSTRUMENT_ERROR},
      {0x08, KELOX_ERROR_INSTRUMENT_ERROR},
      {0x10, KELOX_ERROR_INSTRUMENT_ERROR},
      {32, KELOX_ERROR_INSTRUMENT_ERROR},
      {0xFF, KELOX_ERROR_INSTRUMENT_ERROR},
      {0x01, VI_SUCCESS},
      {0x02, VI_SUCCESS},
      {0x40, VI_SUCCESS},
      {0x80, VI_SUCCESS},
      {0xC3, VI_SUCCESS},
  };
  ASSERT_EQ(kelox_errorCheckState(vi, VI_TRUE), VI_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.esr);
    fake.esr(c.esr);
    EXPECT_EQ(kelox::driver::setInt32Setting(vi, "FILT", 2, 1, 4, kCode), c.status);
  }
}

// An answer with no number leaves the event status unknown: that is no success.
TEST_F(InstrumentStatusTest, EventStatusWithoutNumberIsNoSuccess) {
  for (const char* answer : {"ESR\n", "abc 12\n"}) {
    SCOPED_TRACE(answer);
    checkState(0);
    fake.on("*ESR?", answer);
    EXPECT_EQ(kelox::driver::sendCommand(vi, "OUTPUT ON"), VI_ERROR_INSTR_INTERPRETING_RESPONSE);
  }
}

TEST_F(InstrumentStatusTest, ErrorInsideTheQueryWritesNoValue) {
  checkState(0x20);
  fake.on("USET?", "USET 1.000\n");
  ViReal64 value = -99.0;
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "USET?", &value, kCode),
            KELOX_ERROR_INSTRUMENT_ERROR);
  EXPECT_EQ(value, -99.0);
  EXPECT_EQ(fake.lines(), (Lines{"USET?", "*ESR?"}));
}

// With the check on, a too-long reply still gives the warning (it is not
// swallowed by the second check).
TEST_F(InstrumentStatusTest, SmallBufferWarningSurvivesTheSecondCheck) {
  checkState(0);
  fake.on("USET?", "USET " + std::string(60, '1') + "\n");
  ViInt32 value = -99;
  EXPECT_EQ(kelox::driver::getInt32Setting(vi, "USET?", &value, kCode), KELOX_WARNING_SMALL_BUFFER);
  EXPECT_EQ(value, -99);
  EXPECT_EQ(fake.lines(), (Lines{"USET?", "*ESR?", "*ESR?"}));
}

// A session that did not come from kelox_init has no record: no check.
TEST(InstrumentStatusWithoutRecord, SendsNothing) {
  FakeInstrument fake;
  fake.esr(0x20);
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, fake.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::checkInstrumentStatus(vi), VI_SUCCESS);
  EXPECT_EQ(kelox_errorCheckState(vi, VI_TRUE), VI_ERROR_PARAMETER1);
  EXPECT_EQ(kelox::driver::sendCommand(vi, "OUTPUT ON"), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), Lines{"OUTPUT ON"});
  // kelox_close works on it too: both sessions closed, the close status returned.
  EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
  EXPECT_EQ(viClose(rm), VI_ERROR_INV_OBJECT);
}

}  // namespace
}  // namespace kelox::test
