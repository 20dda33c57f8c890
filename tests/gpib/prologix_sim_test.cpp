// GPIB through kelox-sim --prologix, its adapter on TCP and on a
// pseudo-terminal: queries and device operations, two sessions on one
// adapter at once, service requests by queue and handler, the fault rows,
// and viFindRsrc's poll of the bus.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <kelox_visa_io.h>
#include <visa.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/sim_process.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using namespace std::chrono_literals;

struct Adapter {
  const char* name;
  std::vector<std::string> options;
};

class PrologixSim : public testing::TestWithParam<Adapter> {
 protected:
  void start(std::vector<std::string> more = {}) {
    std::vector<std::string> all = GetParam().options;
    all.insert(all.end(), {"--time-scale", "0"});
    all.insert(all.end(), more.begin(), more.end());
    sim = std::make_unique<SimProcess>(all);
  }
  std::unique_ptr<SimProcess> sim;
};

std::string query(const VisaSession& s, const std::string& q) {
  EXPECT_STATUS(VI_SUCCESS, s.write(q));
  const VisaSession::Read r = s.read();
  SCOPED_TRACE(q);
  EXPECT_STATUS(VI_SUCCESS, r.status);
  return r.bytes;
}

TEST_P(PrologixSim, QueriesAndDeviceOperations) {
  start();
  EXPECT_EQ(sim->resources(), std::vector<std::string>{"GPIB0::1::INSTR"});
  VisaSession s("GPIB0::1::INSTR");
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(query(s, "*IDN?\n").substr(0, 5), "*IDN ");
  ASSERT_STATUS(VI_SUCCESS, s.write("USET 12.5\n"));
  EXPECT_EQ(query(s, "USET?\n"), "USET 12.500\n");
  // A reply waiting shows in the status byte (MAV); a clear drops it.
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?\n"));
  ViUInt16 stb = 0;
  ASSERT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
  EXPECT_EQ(stb, 0x10);
  EXPECT_STATUS(VI_SUCCESS, viClear(s.vi));
  ASSERT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
  EXPECT_EQ(stb, 0);
  EXPECT_STATUS(VI_SUCCESS, viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT));
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(s.vi, VI_GPIB_REN_ASSERT_ADDRESS_LLO));
  EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(s.vi, VI_GPIB_REN_ADDRESS_GTL));
  EXPECT_EQ(query(s, "USET?\n"), "USET 12.500\n");
}

TEST_P(PrologixSim, TwoSessionsOnOneAdapterKeepTheirReplies) {
  start({"--count", "2"});
  VisaSession one("GPIB0::1::INSTR"), two("GPIB0::2::INSTR");
  ASSERT_STATUS(VI_SUCCESS, one.openStatus);
  ASSERT_STATUS(VI_SUCCESS, two.openStatus);
  ASSERT_STATUS(VI_SUCCESS, one.write("USET 1.5\n"));
  ASSERT_STATUS(VI_SUCCESS, two.write("USET 2.5\n"));
  auto loop = [](const VisaSession* s, std::string expected, int* wrong) {
    for (int i = 0; i < 100; ++i) {
      if (s->write("USET?\n") != VI_SUCCESS || s->read().bytes != expected) ++*wrong;
    }
  };
  int wrongOne = 0, wrongTwo = 0;
  std::thread a(loop, &one, "USET 1.500\n", &wrongOne), b(loop, &two, "USET 2.500\n", &wrongTwo);
  a.join();
  b.join();
  EXPECT_EQ(wrongOne, 0);
  EXPECT_EQ(wrongTwo, 0);
}

struct HandlerLog {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
};

ViStatus _VI_FUNCH onServiceRequest(ViSession, ViEventType, ViEvent, ViAddr user) {
  auto* log = static_cast<HandlerLog*>(user);
  std::lock_guard lock(log->m);
  ++log->calls;
  log->cv.notify_all();
  return VI_SUCCESS;
}

TEST_P(PrologixSim, ServiceRequestsByQueueAndHandler) {
  start({"--count", "2"});
  VisaSession s("GPIB0::2::INSTR"), quiet("GPIB0::1::INSTR");
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, quiet.openStatus);
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(quiet.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s.write("SIM:SRQ\n"));
  ViEventType type = 0;
  ASSERT_STATUS(VI_SUCCESS, viWaitOnEvent(s.vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL));
  EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
  // The status byte the poll found, RQS on, is the session's next one.
  ViUInt16 stb = 0;
  ASSERT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
  EXPECT_EQ(stb & 0x40, 0x40);
  ASSERT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
  EXPECT_EQ(stb & 0x40, 0);
  // The other device did not ask.
  EXPECT_STATUS(VI_ERROR_TMO, viWaitOnEvent(quiet.vi, VI_EVENT_SERVICE_REQ, 200, &type, VI_NULL));

  HandlerLog log;
  ASSERT_STATUS(VI_SUCCESS, viDisableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE));
  ASSERT_STATUS(VI_SUCCESS, viInstallHandler(s.vi, VI_EVENT_SERVICE_REQ, onServiceRequest, &log));
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s.write("SIM:SRQ\n"));
  std::unique_lock lock(log.m);
  EXPECT_TRUE(log.cv.wait_for(lock, 5s, [&] { return log.calls == 1; }));
}

TEST_P(PrologixSim, FaultsEndInTheirStatuses) {
  start({"--count", "2", "--adapter-delay", "300"});
  VisaSession s("GPIB0::1::INSTR", 5000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  // A slow adapter: too slow for a short time-out, in time for a long one,
  // and the late reply does not answer the next query.
  s.set(VI_ATTR_TMO_VALUE, 100);
  ASSERT_STATUS(VI_SUCCESS, s.write("USET 3\n"));
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  EXPECT_STATUS(VI_ERROR_TMO, s.read().status);
  s.set(VI_ATTR_TMO_VALUE, 5000);
  EXPECT_EQ(query(s, "USET?\n"), "USET 3.000\n");
  // No listener at an address: the read ends with the time-out, and says so.
  VisaSession nobody("GPIB0::9::INSTR", 300);
  ASSERT_STATUS(VI_SUCCESS, nobody.openStatus);
  EXPECT_STATUS(VI_SUCCESS, nobody.write("*IDN?\n"));
  EXPECT_STATUS(VI_ERROR_TMO, nobody.read().status);
  EXPECT_EQ(nobody.getText(KELOX_ATTR_CAUSE),
            "no answer to *IDN? within 300 ms: no device answers at GPIB address 9");
}

TEST_P(PrologixSim, ASilentAdapterOrDeviceIsReported) {
  start({"--adapter-silent"});
  VisaSession s("GPIB0::1::INSTR");
  EXPECT_STATUS(VI_ERROR_RSRC_NFOUND, s.openStatus);
  sim.reset();
  start({"--silent"});
  VisaSession quiet("GPIB0::1::INSTR", 300);
  ASSERT_STATUS(VI_SUCCESS, quiet.openStatus);
  ASSERT_STATUS(VI_SUCCESS, quiet.write("USET?\n"));
  EXPECT_STATUS(VI_ERROR_TMO, quiet.read().status);
}

TEST_P(PrologixSim, FindListsTheDevicesOnTheBus) {
  start({"--count", "2"});
  ViSession rm = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  ViChar name[VI_FIND_BUFLEN] = "";
  ASSERT_STATUS(VI_SUCCESS, viFindRsrc(rm, "GPIB?*INSTR", &list, &count, name));
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(name, "GPIB0::1::INSTR");
  EXPECT_STATUS(VI_SUCCESS, viFindNext(list, name));
  EXPECT_STREQ(name, "GPIB0::2::INSTR");
  viClose(rm);
}

// A reply later than the adapter's longest read time-out (3 s) still comes
// within a longer session time-out: the read is asked for again.
TEST(PrologixSlowDevice, AReplyAfterTheAdaptersReadTimeOutIsRead) {
  SimProcess sim({"--prologix", "--delay", "3300", "--time-scale", "0"});
  VisaSession s("GPIB0::1::INSTR", 6000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
}

// A read that timed out leaves the adapter to the next session at once: it
// does not wait for a reply that may never come.
TEST(PrologixSharing, ATimedOutReadDoesNotHoldTheAdapter) {
  SimProcess sim({"--prologix", "--time-scale", "0"});
  VisaSession nobody("GPIB0::9::INSTR", 2500), s("GPIB0::1::INSTR", 1000);
  ASSERT_STATUS(VI_SUCCESS, nobody.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_STATUS(VI_ERROR_TMO, nobody.read().status);
  EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
}

// Another session's long read has the adapter a round at a time (the
// adapter's own read time-out, 3 s at most): a call with a shorter time-out
// ends with it, having sent nothing; a patient one has its turn between two
// rounds, while the read goes on.
TEST(PrologixSharing, ACallWaitsForTheAdapterNoLongerThanItsTimeOut) {
  using Clock = std::chrono::steady_clock;
  SimProcess sim({"--prologix", "--count", "2", "--time-scale", "0"});
  VisaSession nobody("GPIB0::9::INSTR", 4000), brief("GPIB0::1::INSTR", 500),
      patient("GPIB0::2::INSTR", 3500);
  ASSERT_STATUS(VI_SUCCESS, nobody.openStatus);
  ASSERT_STATUS(VI_SUCCESS, brief.openStatus);
  ASSERT_STATUS(VI_SUCCESS, patient.openStatus);
  std::atomic<bool> readDone{false};
  ViStatus readStatus = VI_SUCCESS;
  std::thread reader([&] {
    readStatus = nobody.read().status;
    readDone = true;
  });
  std::this_thread::sleep_for(300ms);  // the read has the adapter
  const auto start = Clock::now();
  EXPECT_STATUS(VI_ERROR_TMO, brief.write("USET 5\n"));
  EXPECT_LT(Clock::now() - start, 1500ms);
  EXPECT_STATUS(VI_SUCCESS, patient.write("USET 2\n"));
  EXPECT_FALSE(readDone.load());  // between two rounds of the read, not after it
  reader.join();
  EXPECT_STATUS(VI_ERROR_TMO, readStatus);
  EXPECT_EQ(query(brief, "USET?\n"), "USET 0.000\n");  // the write that timed out sent nothing
  EXPECT_EQ(query(patient, "USET?\n"), "USET 2.000\n");
}

// viClose ends a read that waits for ever (nobody at the address), and
// leaves the adapter to the other sessions.
TEST(PrologixSharing, CloseEndsAReadThatWaitsForEver) {
  SimProcess sim({"--prologix", "--time-scale", "0"});
  VisaSession nobody("GPIB0::9::INSTR", VI_TMO_INFINITE), s("GPIB0::1::INSTR", 2000);
  ASSERT_STATUS(VI_SUCCESS, nobody.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ViStatus readStatus = VI_SUCCESS;
  std::thread reader([&] { readStatus = nobody.read().status; });
  std::this_thread::sleep_for(200ms);  // let the read start waiting
  EXPECT_STATUS(VI_SUCCESS, viClose(nobody.vi));
  reader.join();
  EXPECT_TRUE(readStatus == VI_ERROR_CONN_LOST || readStatus == VI_ERROR_INV_OBJECT) << readStatus;
  EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
}

// The emulated adapter byte for byte: command replies end in CR LF, a read
// gives the reply and the EOT character, escaped bytes reach the supply as
// data, and a poll where nobody listens gets nothing.
TEST(EmulatedAdapter, AnswersItsCommandsExactly) {
  SimProcess sim({"--prologix", "--count", "2", "--time-scale", "0"});
  const std::string& boards = sim.gpibBoards();
  const int port = std::stoi(boards.substr(boards.rfind(':') + 1));
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  writeAll(fd, "++ver\r\n++addr 2\n++addr\n++eos\n++eos 3\n++eot_enable 1\n++eot_char 4\n");
  EXPECT_EQ(readLines(fd, 3), "kelox-sim GPIB adapter version 1.0\r\n2\r\n0\r\n");
  // "USET 1.5" with its line feed escaped, then a query; EOI ends the line.
  writeAll(fd, "USET 1.5\x1b\n\nUSET?\n++read eoi\n");
  const auto [reply, closed] =
      readUntil(fd, [](const std::string& got) { return got.find('\x04') != std::string::npos; });
  EXPECT_EQ(reply, "USET 1.500\n\x04");
  writeAll(fd, "++spoll 9\n++spoll 2\n++srq\n");
  EXPECT_EQ(readLines(fd, 2), "0\r\n0\r\n");
  close(fd);
}

// Lines longer than --max-line are cut: an overlong command is dropped, an
// overlong data line reaches the supply as overlong; the adapter goes on.
TEST(EmulatedAdapter, OverlongLinesAreCut) {
  SimProcess sim({"--prologix", "--max-line", "64", "--time-scale", "0"});
  const std::string& boards = sim.gpibBoards();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(boards.substr(boards.rfind(':') + 1))));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  writeAll(fd, "++addr " + std::string(100000, '1') + "\n++eot_enable 1\n++eot_char 4\n" +
                   std::string(100000, 'X') + "\nUSET?\n++read eoi\n");
  const auto [reply, closed] =
      readUntil(fd, [](const std::string& got) { return got.find('\x04') != std::string::npos; });
  EXPECT_EQ(reply, "USET 0.000\n\x04");
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Adapters, PrologixSim,
                         testing::Values(Adapter{"tcp", {"--prologix"}},
                                         Adapter{"pty", {"--prologix", "--pty"}}),
                         [](const testing::TestParamInfo<Adapter>& info) { return info.param.name; });

}  // namespace
}  // namespace kelox::test
