// Replies stay in step with their queries against a peer that sends more
// than it was asked: input that arrived before a query or an event-status
// check is dropped first. Over TCP and over a pseudo-terminal.
#include <thread>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

using Transport = FakeInstrument::Transport;

class RepliesInStep : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, shortTimeoutMs), VI_SUCCESS);
  }
  void TearDown() override {
    if (vi != VI_NULL) kelox_close(vi);
  }
  // The stray bytes are at the driver's side before its next call.
  void strayBytesArrive() {
    ASSERT_TRUE(fake.waitRepliesSent());
    std::this_thread::sleep_for(50ms);
  }

  FakeInstrument fake{GetParam()};
  ViSession vi = VI_NULL;
};

TEST_P(RepliesInStep, ALineSentOnConnectIsNoReply) {
  fake.on("USET?", "USET 12.500\n");
  fake.sendUnasked("READY 1\n");
  strayBytesArrive();
  ViReal64 value = -1.0;
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageValue(vi, &value));
  EXPECT_EQ(value, 12.5);
}

TEST_P(RepliesInStep, AReplySentTwiceAnswersOnlyItsQuery) {
  fake.once("USET?", "USET 1.000\nUSET 1.000\n");
  fake.on("ISET?", "ISET 2.000\n");
  ViReal64 value = -1.0;
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageValue(vi, &value));
  EXPECT_EQ(value, 1.0);
  strayBytesArrive();
  EXPECT_STATUS(VI_SUCCESS, kelox_GetCurrentValue(vi, &value));
  EXPECT_EQ(value, 2.0);
}

// The exchanges through VISA's formatted calls drop stray input too.
TEST_P(RepliesInStep, RevisionAndProtectionStatusTakeTheirOwnReplies) {
  fake.on("*IDN?", "IDN TARVELL-OSTRANIK,PS 8000,12345,V1.07\n");
  fake.on("CRA?", "CRA 16\n");
  fake.sendUnasked("IDN OTHER,X,Y,V9.99\nCRA 8\n");
  strayBytesArrive();
  ViChar driver[256] = "", firmware[256] = "";
  EXPECT_STATUS(VI_SUCCESS, kelox_revision_query(vi, driver, firmware));
  EXPECT_STREQ(firmware, "V1.07");
  fake.sendUnasked("CRA 8\n");
  strayBytesArrive();
  ViBoolean ovp = VI_FALSE, ocp = VI_TRUE;
  EXPECT_STATUS(VI_SUCCESS, kelox_actProtectionStatus(vi, &ovp, &ocp));
  EXPECT_EQ(ovp, VI_TRUE);
  EXPECT_EQ(ocp, VI_FALSE);
}

// With state checking on, one extra event-status line must not put every
// later call out of step.
TEST_P(RepliesInStep, AnExtraEventStatusLineIsDropped) {
  ASSERT_EQ(kelox_errorCheckState(vi, VI_TRUE), VI_SUCCESS);
  fake.once("*ESR?", "0\n32\n");
  fake.esr(0);
  fake.on("USET?", "USET 3.000\n");
  EXPECT_STATUS(VI_SUCCESS, kelox_SetVoltageValue(vi, 3.0));
  strayBytesArrive();
  EXPECT_STATUS(VI_SUCCESS, kelox_SetVoltageValue(vi, 3.0));
  ViReal64 value = -1.0;
  EXPECT_STATUS(VI_SUCCESS, kelox_GetVoltageValue(vi, &value));
  EXPECT_EQ(value, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Transports, RepliesInStep,
                         ::testing::Values(Transport::tcp, Transport::pty),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return info.param == Transport::tcp ? "Tcp" : "Serial";
                         });

}  // namespace
}  // namespace kelox::test
