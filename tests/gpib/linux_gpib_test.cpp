// GPIB through linux-gpib's library, loaded at run time: here a test double
// of it (libgpib_double.cpp) in front of kelox-sim --prologix's bus. The
// double logs every library call, so the tests see the exact calls: the
// time-out steps, EOI and EOS, the device operations, the ibsta/iberr
// statuses, service requests through ibwait and FindLstn.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <visa.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/sim_process.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

// Each test gets its own simulator with two supplies, at addresses 1 and 2. VISA calls go through
// the double to that simulator, and the double writes down each library call on the way. Reading
// the log with calls() also empties it, so a test compares only what was called since its last
// look and must read the log at the right moments.
class LinuxGpib : public testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--prologix", "--count", "2", "--time-scale", "0"});
    const std::string port = sim->gpibBoards().substr(sim->gpibBoards().rfind(':') + 1);
    // The port follows the last colon of the board declaration. It changes with each simulator, so
    // the value an earlier test left must be overwritten before a session opens.
    setenv("KELOX_GPIB_DOUBLE_PORT", port.c_str(), 1);
    setenv("KELOX_VISA_LIBGPIB", KELOX_GPIB_DOUBLE_PATH, 1);
    unsetenv("KELOX_VISA_GPIB_BOARDS");  // board 0: linux-gpib's minor 0
    // dlopen maps one path only once per process, so this handle reaches the same log that the
    // VISA library's calls fill.
    void* h = dlopen(KELOX_GPIB_DOUBLE_PATH, RTLD_NOW);
    ASSERT_NE(h, nullptr);
    callLog = reinterpret_cast<const char* (*)()>(dlsym(h, "kelox_gpib_double_log"));
    ASSERT_NE(callLog, nullptr);
    // The double stays loaded from test to test; this drops what an earlier one logged.
    callLog();
  }
  std::string calls() { return callLog(); }
  std::unique_ptr<SimProcess> sim;
  const char* (*callLog)() = nullptr;
};

TEST_F(LinuxGpib, TheSessionsTimeOutIsTheNextLongerStep) {
  VisaSession s("GPIB0::1::INSTR", 2000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  // The arguments are board 0, primary address 1, no secondary address, time-out step 12, EOI on
  // and no EOS mode.
  EXPECT_EQ(calls(), "ibdev(0,1,0,12,1,0)\n");  // viOpen's 2000 ms: T3s
  // Steps run 100 ms (9), 300 ms (10), 1 s (11), 3 s (12), 10 s (13), and 0 means none. So 1000 ms
  // fits step 11 exactly, while 1001 ms needs 12. Neighbouring rows need different steps, since an
  // unchanged setting is not sent again.
  struct Row {
    ViUInt32 ms;
    int step;
  } rows[] = {{150, 10}, {1000, 11}, {1001, 12}, {5000, 13}, {VI_TMO_INFINITE, 0}, {2000, 12}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ms);
    ASSERT_STATUS(VI_SUCCESS, s.set(VI_ATTR_TMO_VALUE, r.ms));
    EXPECT_STATUS(VI_SUCCESS, viClear(s.vi));
    EXPECT_EQ(calls(), "ibtmo(" + std::to_string(r.step) + ")\nibclr\n");
  }
}

TEST_F(LinuxGpib, WritesSendEoiAndReadsEndOnEoiOrEos) {
  VisaSession s("GPIB0::1::INSTR", 2000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  calls();
  ASSERT_STATUS(VI_SUCCESS, s.write("USET 2\n"));
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?\n"));
  VisaSession::Read r = s.read(64);
  EXPECT_STATUS(VI_SUCCESS, r.status);
  EXPECT_EQ(r.bytes, "USET 2.000\n");
  // No ibeot or ibeos appears, because ibdev already set EOI on and EOS off.
  EXPECT_EQ(calls(), "ibwrt(USET 2\n)\nibwrt(USET?\n)\nibrd(64)\n");

  // Without EOI the supply sees an unfinished line; the line feed sent next with EOI completes it,
  // so both writes make one query.
  s.set(VI_ATTR_SEND_END_EN, VI_FALSE);
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?"));
  s.set(VI_ATTR_SEND_END_EN, VI_TRUE);
  ASSERT_STATUS(VI_SUCCESS, s.write("\n"));
  s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE);
  r = s.read(64);
  // The line feed arrives together with EOI, and END takes precedence: plain success, not
  // VI_SUCCESS_TERM_CHAR.
  EXPECT_STATUS(VI_SUCCESS, r.status);
  EXPECT_EQ(r.bytes, "USET 2.000\n");
  // 0x40a is REOS (0x400), which ends a read on the EOS byte, plus the line feed (0x0a).
  EXPECT_EQ(calls(), "ibeot(0)\nibwrt(USET?)\nibeot(1)\nibwrt(\n)\nibeos(0x40a)\nibrd(64)\n");
}

TEST_F(LinuxGpib, DeviceOperationsAreTheLibrarysCalls) {
  VisaSession s("GPIB0::1::INSTR", 2000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  calls();
  ViUInt16 stb = 99;
  ASSERT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
  EXPECT_EQ(stb, 0);
  EXPECT_STATUS(VI_SUCCESS, viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT));
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(s.vi, VI_GPIB_REN_ASSERT_LLO));
  EXPECT_EQ(s.get<ViInt16>(VI_ATTR_GPIB_REN_STATE), VI_STATE_ASSERTED);
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(s.vi, VI_GPIB_REN_DEASSERT_GTL));
  EXPECT_EQ(s.get<ViInt16>(VI_ATTR_GPIB_REN_STATE), VI_STATE_UNASSERTED);
  // Go-to-local is sent before REN drops. Reading VI_ATTR_GPIB_REN_STATE adds no call.
  EXPECT_EQ(calls(), "ibrsp\nibtrg\nibsre(0,1)\nSendLLO(0)\nibloc\nibsre(0,0)\n");
}

TEST_F(LinuxGpib, TheBoardSendsInterfaceClear) {
  VisaSession board("GPIB0::INTFC");
  ASSERT_STATUS(VI_SUCCESS, board.openStatus);
  EXPECT_STATUS(VI_SUCCESS, viGpibSendIFC(board.vi));
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(board.vi, VI_GPIB_REN_DEASSERT));
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(board.vi, VI_GPIB_REN_DEASSERT_GTL));
  // A board session has no device to send to local, so both deassert modes come down to ibsre. The
  // log is read before the device session opens, which would add an ibdev.
  EXPECT_EQ(calls(), "ibsic(0)\nibsre(0,0)\nibsre(0,0)\n");
  VisaSession device("GPIB0::1::INSTR");
  EXPECT_STATUS(VI_ERROR_NSUP_OPER, viGpibSendIFC(device.vi));
}

TEST_F(LinuxGpib, LibraryErrorsAreVisaStatuses) {
  VisaSession nobody("GPIB0::9::INSTR", 300);
  // Opening does not look for a listener; the first transfer finds out.
  ASSERT_STATUS(VI_SUCCESS, nobody.openStatus);
  EXPECT_STATUS(VI_ERROR_NLISTENERS, nobody.write("*IDN?\n"));  // ENOL
  VisaSession s("GPIB0::1::INSTR", 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_STATUS(VI_ERROR_TMO, s.read().status);  // TIMO with EABO: nothing to read
  EXPECT_STATUS(VI_ERROR_RSRC_NFOUND, VisaSession("GPIB1::1::INSTR").openStatus);  // no minor 1
}

// A read without a time-out goes in one-second steps, so viClose ends it.
TEST_F(LinuxGpib, CloseEndsAReadThatWaitsForEver) {
  VisaSession nobody("GPIB0::9::INSTR", VI_TMO_INFINITE);
  ASSERT_STATUS(VI_SUCCESS, nobody.openStatus);
  ViStatus readStatus = VI_SUCCESS;
  std::thread reader([&] { readStatus = nobody.read().status; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_STATUS(VI_SUCCESS, viClose(nobody.vi));
  reader.join();
  // The pause makes it likely, not certain, that the read is already waiting when viClose runs, so
  // either status is accepted.
  EXPECT_TRUE(readStatus == VI_ERROR_CONN_LOST || readStatus == VI_ERROR_INV_OBJECT) << readStatus;
}

TEST_F(LinuxGpib, ServiceRequestsComeThroughIbwaitAndASerialPoll) {
  VisaSession s("GPIB0::2::INSTR", 2000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  // Enabled before the request is raised, so that the event has a queue to go to.
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s.write("SIM:SRQ\n"));
  ViEventType type = 0;
  ASSERT_STATUS(VI_SUCCESS, viWaitOnEvent(s.vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL));
  ViUInt16 stb = 0;
  ASSERT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
  // A serial poll clears RQS (0x40) in the device, so the byte polled for the event must be kept
  // for this viReadSTB.
  EXPECT_EQ(stb & 0x40, 0x40);
  EXPECT_STATUS(VI_SUCCESS, viDisableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE));
}

TEST_F(LinuxGpib, FindListsTheListenersOfTheBoard) {
  ViSession rm = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  ViChar name[VI_FIND_BUFLEN] = "";
  ASSERT_STATUS(VI_SUCCESS, viFindRsrc(rm, "GPIB?*INSTR", &list, &count, name));
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(name, "GPIB0::1::INSTR");
  viClose(rm);
  // One FindLstn covers the whole bus; no device is opened to list it.
  EXPECT_EQ(calls(), "FindLstn(0)\n");
}

}  // namespace
}  // namespace kelox::test
