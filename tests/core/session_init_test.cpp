// kelox_init: argument errors open nothing; the identification check, the
// reset and state checking; every failure leaves a VI_NULL handle and
// nothing open.
#include <kelox_visa_io.h>

#include <chrono>
#include <string>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

constexpr ViSession kUntouched = 0x5A5A;
const char* const kIdentity = "IDN TARVELL-OSTRANIK,PS 8000,12345,V1.07\r\n";

TEST(InitArguments, RefusedBeforeAnythingIsOpened) {
  FakeInstrument fake;
  const std::string name = fake.resource();
  struct Case {
    ViBoolean idQuery, reset;
    ViStatus status;
  };
  const Case cases[] = {
      {2, VI_FALSE, VI_ERROR_PARAMETER2},
      {VI_TRUE, 2, VI_ERROR_PARAMETER3},
      {0xFFFF, 0xFFFF, VI_ERROR_PARAMETER2},
  };
  for (const auto& c : cases) {
    ViSession vi = kUntouched;
    EXPECT_EQ(kelox_init(name.c_str(), c.idQuery, c.reset, &vi), c.status);
    EXPECT_EQ(vi, kUntouched);
  }
  EXPECT_EQ(kelox_init(name.c_str(), VI_TRUE, VI_TRUE, nullptr), VI_ERROR_PARAMETER4);
  EXPECT_EQ(fake.connectionsAccepted(), 0);
}

TEST(InitOpen, WithoutCheckOrResetExchangesNothing) {
  FakeInstrument fake;
  ViSession vi = VI_NULL;
  ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
  EXPECT_NE(vi, static_cast<ViSession>(VI_NULL));
  EXPECT_EQ(fake.connectionsAccepted(), 1);
  // State checking is off: one line per setting, nothing else.
  EXPECT_EQ(kelox::driver::setBooleanSetting(vi, "OUTPUT", VI_TRUE, VI_ERROR_PARAMETER2),
            VI_SUCCESS);
  EXPECT_EQ(fake.lines(), Lines{"OUTPUT ON"});
  EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
}

TEST(InitOpen, ConfiguresTheSessionsIo) {
  FakeInstrument fake;
  ViSession vi = VI_NULL;
  ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
  ViUInt32 timeout = 0;
  ViUInt16 writeMode = 0, readMode = 0;
  ViBoolean sendEnd = VI_FALSE, termEnabled = VI_FALSE;
  ViUInt8 termChar = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, &writeMode), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, &readMode), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_SEND_END_EN, &sendEnd), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR, &termChar), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR_EN, &termEnabled), VI_SUCCESS);
  EXPECT_EQ(timeout, 10000u);
  EXPECT_EQ(writeMode, VI_FLUSH_ON_ACCESS);
  EXPECT_EQ(readMode, VI_FLUSH_ON_ACCESS);
  EXPECT_EQ(sendEnd, VI_TRUE);
  EXPECT_EQ(termChar, '\n');
  EXPECT_EQ(termEnabled, VI_TRUE);
  EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
}

TEST(InitIdentification, ManufacturerFieldMustBeginWithTheName) {
  struct Case {
    const char* reply;
    ViStatus status;
  };
  const Case cases[] = {
      {"IDN TARVELL-OSTRANIK,PS 8000,12345,V1.07\r\n", VI_SUCCESS},
      {"IDN TARVELL-OSTRANIK GmbH,PS 8000,1,V1\n", VI_SUCCESS},
      {"IDN TARVELL-OSTRANIK\n", VI_SUCCESS},  // the name alone, no comma
      {"IDN TARVELL-OSTRANI,PS 8000,1,V1\n", VI_ERROR_FAIL_ID_QUERY},
      {"IDN TARVELL-OSTRANIX,PS 8000,1,V1\n", VI_ERROR_FAIL_ID_QUERY},
      {"IDN tarvell-ostranik,PS 8000,1,V1\n", VI_ERROR_FAIL_ID_QUERY},
      {"IDN OTHER MAKER,PS 8000,1,V1\n", VI_ERROR_FAIL_ID_QUERY},
      {"TARVELL-OSTRANIK,PS 8000,1,V1\n", VI_ERROR_FAIL_ID_QUERY},  // no header word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeInstrument fake;
    fake.on("*IDN?", c.reply);
    ViSession vi = kUntouched;
    EXPECT_EQ(kelox_init(fake.resource().c_str(), VI_TRUE, VI_FALSE, &vi), c.status);
    EXPECT_EQ(fake.lines(), Lines{"*IDN?"});
    if (c.status == VI_SUCCESS) {
      EXPECT_NE(vi, static_cast<ViSession>(VI_NULL));
      EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
    } else {
      EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
      EXPECT_TRUE(disconnectedSoon(fake));
    }
  }
}

// A front end's time-out holds from the first exchange: set as the thread's
// own (KELOX_ATTR_THREAD_TMO_VALUE), it bounds the identification query to a
// silent instrument, which the session's 10 s would not, and the cause left
// with the thread names the query.
TEST(InitIdentification, TheThreadsOwnTimeOutBoundsASilentInstrument) {
  FakeInstrument fake;  // answers nothing
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(rm, KELOX_ATTR_THREAD_TMO_VALUE, 300), VI_SUCCESS);
  ViSession vi = kUntouched;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kelox_init(fake.resource().c_str(), VI_TRUE, VI_FALSE, &vi), VI_ERROR_TMO);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
  EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
  ViStatus status = VI_SUCCESS;
  char cause[VI_FIND_BUFLEN] = "";
  EXPECT_EQ(viGetAttribute(rm, KELOX_ATTR_CAUSE_STATUS, &status), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(rm, KELOX_ATTR_CAUSE, cause), VI_SUCCESS);
  EXPECT_EQ(status, VI_ERROR_TMO);
  EXPECT_STREQ(cause, "no answer to *IDN? within 300 ms");
  EXPECT_EQ(viSetAttribute(rm, KELOX_ATTR_THREAD_TMO_VALUE, 0), VI_SUCCESS);
  viClose(rm);
}

TEST(InitIdentification, OverlongManufacturerFieldIsCutNotOverrun) {
  FakeInstrument fake;
  fake.on("*IDN?", "IDN TARVELL-OSTRANIK" + std::string(5000, 'X') + ",M,S,F\n");
  ViSession vi = VI_NULL;
  EXPECT_EQ(kelox_init(fake.resource().c_str(), VI_TRUE, VI_FALSE, &vi), VI_SUCCESS);
  EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
}

TEST(InitIdentification, LostConnectionReleasesEverything) {
  FakeInstrument fake;
  Response drop;
  drop.close = Response::Close::before;
  fake.on("*IDN?", drop);
  ViSession vi = kUntouched;
  EXPECT_EQ(kelox_init(fake.resource().c_str(), VI_TRUE, VI_TRUE, &vi), VI_ERROR_CONN_LOST);
  EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
  EXPECT_EQ(fake.lines(), Lines{"*IDN?"});  // no reset after a failed check
  EXPECT_TRUE(disconnectedSoon(fake));
}

TEST(InitReset, ResetThenStateCheckingOn) {
  FakeInstrument fake;
  fake.on("*IDN?", kIdentity);
  fake.esr(0);
  ViSession vi = VI_NULL;
  ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_TRUE, VI_TRUE, &vi), VI_SUCCESS);
  // "*RST" goes out before the check is switched on: no "*ESR?" after it.
  EXPECT_EQ(fake.lines(), (Lines{"*IDN?", "*RST"}));
  fake.clearLines();
  EXPECT_EQ(kelox::driver::setBooleanSetting(vi, "OUTPUT", VI_FALSE, VI_ERROR_PARAMETER2),
            VI_SUCCESS);
  EXPECT_EQ(fake.lines(), (Lines{"OUTPUT OFF", "*ESR?"}));
  EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
}

TEST(InitReset, ResetWithoutIdentification) {
  FakeInstrument fake;
  ViSession vi = VI_NULL;
  ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_TRUE, &vi), VI_SUCCESS);
  EXPECT_EQ(fake.lines(), Lines{"*RST"});
  EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
}

TEST(InitOpenFailure, UnreachablePort) {
  std::string name;
  {
    FakeInstrument gone;
    name = gone.resource();
  }  // its port is closed now
  ViSession vi = kUntouched;
  EXPECT_EQ(kelox_init(name.c_str(), VI_FALSE, VI_FALSE, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
}

TEST(InitOpenFailure, MalformedResourceName) {
  for (const char* name : {"NOT A RESOURCE", ""}) {
    SCOPED_TRACE(name);
    ViSession vi = kUntouched;
    EXPECT_EQ(kelox_init(name, VI_FALSE, VI_FALSE, &vi), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
  }
}

}  // namespace
}  // namespace kelox::test
