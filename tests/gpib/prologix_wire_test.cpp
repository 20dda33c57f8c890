// The GPIB transport over a Prologix adapter, byte for byte: the set-up, the
// addressing (only when it changes), the escapes inside data, EOI and the
// EOT character as END, the device operations, and one adapter shared by
// two sessions. Against a scripted adapter on a loopback port.
#include <gtest/gtest.h>
#include <visa.h>

#include <cstdlib>

#include "gpib/fake_adapter.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

constexpr const char* setup =
    "++savecfg 0\n++mode 1\n++auto 0\n++eos 3\n++eot_enable 1\n++eot_char 4\n++ver\n";

// The next bytes the adapter got are exactly these.
#define EXPECT_SENT(bytes)                        \
  do {                                            \
    const std::string want_ = (bytes);            \
    EXPECT_EQ(adapter.received(want_.size()), want_); \
  } while (0)

class PrologixWire : public testing::Test {
 protected:
  void SetUp() override { setenv("KELOX_VISA_GPIB_BOARDS", adapter.declaration().c_str(), 1); }
  void TearDown() override { unsetenv("KELOX_VISA_GPIB_BOARDS"); }
  FakeAdapter adapter;
};

TEST_F(PrologixWire, DataIsEscapedAndTheDeviceAddressedWhenItChanges) {
  VisaSession s("GPIB0::5::INSTR", 5000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_SENT(setup);
  ASSERT_STATUS(VI_SUCCESS, s.write("VOLT 1\n"));
  EXPECT_SENT("++addr 5\n++eoi 1\nVOLT 1\x1b\n\n");
  ASSERT_STATUS(VI_SUCCESS, s.write(std::string("a+b\r\x1b", 5)));
  EXPECT_SENT("a\x1b+b\x1b\r\x1b\x1b\n");
  s.set(VI_ATTR_SEND_END_EN, VI_FALSE);
  ASSERT_STATUS(VI_SUCCESS, s.write("X"));
  EXPECT_SENT("++eoi 0\nX\n");

  // A second session shares the connection: no new set-up, its own address.
  VisaSession other("GPIB0::6::103::INSTR", 5000);
  ASSERT_STATUS(VI_SUCCESS, other.openStatus);
  EXPECT_EQ(other.get<ViUInt16>(VI_ATTR_GPIB_PRIMARY_ADDR), 6);
  EXPECT_EQ(other.get<ViUInt16>(VI_ATTR_GPIB_SECONDARY_ADDR), 7);
  ASSERT_STATUS(VI_SUCCESS, other.write("Y\n"));
  EXPECT_SENT("++addr 6 103\n++eoi 1\nY\x1b\n\n");
  ASSERT_STATUS(VI_SUCCESS, s.write("Z"));
  EXPECT_SENT("++addr 5\n++eoi 0\nZ\n");
}

TEST_F(PrologixWire, TheEotCharacterIsEndAndTheTerminationCharacterStillCounts) {
  VisaSession s("GPIB0::5::INSTR", 5000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_SENT(setup);
  adapter.scriptRead("1.5\n\x04");
  VisaSession::Read r = s.read();
  EXPECT_STATUS(VI_SUCCESS, r.status);
  EXPECT_EQ(r.bytes, "1.5\n");
  EXPECT_SENT("++addr 5\n++read_tmo_ms 3000\n++read eoi\n");

  s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE);
  adapter.scriptRead("A\nB\n\x04");
  r = s.read();
  EXPECT_STATUS(VI_SUCCESS_TERM_CHAR, r.status);
  EXPECT_EQ(r.bytes, "A\n");
  r = s.read();
  EXPECT_STATUS(VI_SUCCESS, r.status);
  EXPECT_EQ(r.bytes, "B\n");
  EXPECT_SENT("++read eoi\n");  // one message, one read

  // No reply within the time-out: the bytes so far and VI_ERROR_TMO.
  s.set(VI_ATTR_TMO_VALUE, 200);
  r = s.read();
  EXPECT_STATUS(VI_ERROR_TMO, r.status);
  EXPECT_EQ(r.bytes, "");
}

// What one operation has for the adapter is one send, and a query goes out
// with the read of its reply: one segment each. A query nobody reads goes out
// all the same, a few milliseconds later.
TEST_F(PrologixWire, AQueryAndTheReadOfItsReplyAreOneSend) {
  VisaSession s("GPIB0::5::INSTR", 5000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_SENT(setup);
  adapter.scriptRead("1\x04");
  ASSERT_STATUS(VI_SUCCESS, s.write("A?\n"));
  EXPECT_STATUS(VI_SUCCESS, s.read().status);
  EXPECT_SENT("++addr 5\n++eoi 1\nA?\x1b\n\n++read_tmo_ms 3000\n++read eoi\n");
  const unsigned before = adapter.dataSegments();
  constexpr int queries = 20;
  for (int i = 0; i < queries; ++i) {
    adapter.scriptRead("2\x04");
    ASSERT_STATUS(VI_SUCCESS, s.write("B?\n"));
    const VisaSession::Read r = s.read();
    ASSERT_STATUS(VI_SUCCESS, r.status);
    EXPECT_EQ(r.bytes, "2");
    EXPECT_SENT("B?\x1b\n\n++read eoi\n");
  }
  // One each (a few more only when this test is held up for milliseconds).
  EXPECT_LE(adapter.dataSegments() - before, queries + 5u);
  ASSERT_STATUS(VI_SUCCESS, s.write("C?\n"));
  EXPECT_SENT("C?\x1b\n\n");
}

TEST_F(PrologixWire, DeviceOperationsAreTheAdaptersCommands) {
  VisaSession s("GPIB0::5::INSTR", 5000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_SENT(setup);
  adapter.scriptPoll("80\r\n");
  ViUInt16 stb = 0;
  ASSERT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
  EXPECT_EQ(stb, 80);
  EXPECT_SENT("++read_tmo_ms 3000\n++spoll 5\n");
  EXPECT_STATUS(VI_SUCCESS, viClear(s.vi));
  EXPECT_SENT("++addr 5\n++clr\n");
  EXPECT_STATUS(VI_SUCCESS, viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT));
  EXPECT_SENT("++trg\n");
  EXPECT_STATUS(VI_ERROR_INV_PROT, viAssertTrigger(s.vi, VI_TRIG_PROT_ON));
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(s.vi, VI_GPIB_REN_ASSERT_LLO));
  EXPECT_SENT("++llo\n");
  EXPECT_EQ(s.get<ViInt16>(VI_ATTR_GPIB_REN_STATE), VI_STATE_ASSERTED);
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(s.vi, VI_GPIB_REN_DEASSERT_GTL));
  EXPECT_SENT("++loc\n");
  EXPECT_EQ(s.get<ViInt16>(VI_ATTR_GPIB_REN_STATE), VI_STATE_UNASSERTED);
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_GPIB_READDR_EN), VI_TRUE);
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_GPIB_UNADDR_EN), VI_FALSE);
  EXPECT_STATUS(VI_SUCCESS, s.set(VI_ATTR_GPIB_UNADDR_EN, VI_TRUE));
  EXPECT_STATUS(VI_ERROR_ATTR_READONLY, s.set(VI_ATTR_GPIB_PRIMARY_ADDR, 3));
  // A serial poll nobody answers ends with the time-out.
  s.set(VI_ATTR_TMO_VALUE, 200);
  EXPECT_STATUS(VI_ERROR_TMO, viReadSTB(s.vi, &stb));
}

TEST_F(PrologixWire, TheBoardSendsInterfaceClear) {
  VisaSession board("GPIB0::INTFC");
  ASSERT_STATUS(VI_SUCCESS, board.openStatus);
  EXPECT_SENT(setup);
  EXPECT_STATUS(VI_SUCCESS, viGpibSendIFC(board.vi));
  EXPECT_SENT("++ifc\n");
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(board.vi, VI_GPIB_REN_DEASSERT));
  EXPECT_SENT("++loc\n");
  EXPECT_STATUS(VI_ERROR_NSUP_OPER, board.write("X"));
}

TEST(PrologixOpen, AnAdapterThatDoesNotAnswerIsNotFound) {
  // A listening socket nobody serves: the connect succeeds, "++ver" gets nothing.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  listen(fd, 4);
  const std::string boards = "0=prologix:tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  setenv("KELOX_VISA_GPIB_BOARDS", boards.c_str(), 1);
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  EXPECT_STATUS(VI_ERROR_RSRC_NFOUND, viOpen(rm, "GPIB0::1::INSTR", VI_NULL, 300, &vi));
  viClose(rm);
  unsetenv("KELOX_VISA_GPIB_BOARDS");
  close(fd);
}

}  // namespace
}  // namespace kelox::test
