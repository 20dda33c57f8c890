// VISA failures pass through unchanged: time-outs and a lost connection,
// in the query, in the event-status check and in the drain of a long reply.
#include <thread>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

constexpr ViStatus kCode = VI_ERROR_PARAMETER2;

using VisaFailureTest = SessionTest;

TEST_F(VisaFailureTest, SilentInstrumentTimesOut) {
  shortTimeout();
  ViReal64 value = -99.0;
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "USET?", &value, kCode), VI_ERROR_TMO);
  EXPECT_EQ(value, -99.0);
  // A silent "*ESR?" fails the setter that was already sent.
  ASSERT_EQ(kelox_errorCheckState(vi, VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::setReal64Setting(vi, "USET", 1.0, 0.0, 60.0, kCode), VI_ERROR_TMO);
  EXPECT_EQ(fake.lines(), (Lines{"USET?", "USET 1.000000", "*ESR?"}));
}

TEST_F(VisaFailureTest, LateReplyIsNotTakenForTheNextOne) {
  shortTimeout();
  Response late{"USET 1.000\n"};
  late.delay = 400ms;
  fake.once("USET?", late);
  fake.once("ISET?", "ISET 2.000\n");
  ViReal64 value = -99.0;
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "USET?", &value, kCode), VI_ERROR_TMO);
  std::this_thread::sleep_for(500ms);  // the late reply has arrived by now
  EXPECT_EQ(kelox::driver::getReal64Setting(vi, "ISET?", &value, kCode), VI_SUCCESS);
  EXPECT_EQ(value, 2.0);
}

TEST_F(VisaFailureTest, LongReplyThatNeverEndsTimesOutInTheDrain) {
  shortTimeout();
  fake.once("USET?", "USET " + std::string(3000, '1'));  // no line end ever
  char text[kelox::driver::valueTextCapacity] = "kept";
  EXPECT_EQ(kelox::driver::queryReply(vi, "USET?", text, sizeof text, 0), VI_ERROR_TMO);
  EXPECT_STREQ(text, "kept");
}

TEST_F(VisaFailureTest, LostConnection) {
  struct Case {
    Response::Close close;
    const char* bytes;
  };
  for (const auto& c :
       {Case{Response::Close::before, ""}, Case{Response::Close::midway, "USET 12.50"}}) {
    FakeInstrument peer;
    ViSession session = VI_NULL;
    ASSERT_EQ(kelox_init(peer.resource().c_str(), VI_FALSE, VI_FALSE, &session), VI_SUCCESS);
    Response r{c.bytes};
    r.close = c.close;
    peer.on("USET?", r);
    ViReal64 value = -99.0;
    EXPECT_EQ(kelox::driver::getReal64Setting(session, "USET?", &value, kCode), VI_ERROR_CONN_LOST);
    EXPECT_EQ(value, -99.0);
    EXPECT_EQ(kelox_close(session), VI_SUCCESS);
  }
}

TEST_F(VisaFailureTest, LostConnectionInTheStatusCheck) {
  ASSERT_EQ(kelox_errorCheckState(vi, VI_TRUE), VI_SUCCESS);
  Response drop;
  drop.close = Response::Close::before;
  fake.on("*ESR?", drop);
  EXPECT_EQ(kelox::driver::sendCommand(vi, "OUTPUT ON"), VI_ERROR_CONN_LOST);
}

}  // namespace
}  // namespace kelox::test
