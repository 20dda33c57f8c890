// Every VXI-11 call ends within its bound whatever the device sends: the
// operation's time-out + the 1 s margin that lets the device's own time-out
// error arrive. The rows run with no signals, and with SIGALRM every 1 ms
// (with and without SA_RESTART), as profilers and timer-driven programs
// deliver them: a signal never restarts a wait in full.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <visa.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "rpc/rpc_codec.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_vxi11.hpp"
#include "support/interval_timer.hpp"
#include "support/sim_process.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using namespace kelox::rpc;
using namespace std::chrono_literals;
using Trick = Vxi11Answer::Trick;
using Clock = std::chrono::steady_clock;

constexpr ViUInt32 timeoutMs = 200;
constexpr auto callMargin = 1000ms;  // the VXI-11 client's margin over the time-out
constexpr auto slack = 500ms;        // scheduling, sanitizers

template <class F>
Clock::duration timed(F&& f) {
  const auto start = Clock::now();
  f();
  return Clock::now() - start;
}

class Vxi11Bound : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KELOX_VXI11_PORTMAPPER_PORT", std::to_string(fake.port()).c_str(), 1);
  }
  std::unique_ptr<VisaSession> open(ViUInt32 ms = timeoutMs) {
    auto s = std::make_unique<VisaSession>(fake.resource(), ms);
    EXPECT_STATUS(VI_SUCCESS, s->openStatus);
    return s;
  }
  FakeVxi11 fake;
};

// Replies the client must survive: the statuses, and whether the session
// can go on afterwards (a stream it can still follow).
struct ReplyFault {
  const char* name;
  Vxi11Answer answer;
  ViStatus expected;
  bool usableAfter;
};

const ReplyFault replyFaults[] = {
    {"StaleReplyFirst", {.trick = Trick::staleFirst}, VI_SUCCESS, true},
    {"Fragmented", {.trick = Trick::fragmented}, VI_SUCCESS, true},
    {"WrongXidOnly", {.trick = Trick::wrongXidOnly}, VI_ERROR_TMO, true},
    {"Oversized", {.trick = Trick::oversized}, VI_ERROR_CONN_LOST, false},
    {"CutShort", {.trick = Trick::cutShort}, VI_ERROR_CONN_LOST, false},
    {"LinkDropped", {.trick = Trick::close}, VI_ERROR_CONN_LOST, false},
    // The reply comes after the margin: the next call throws it away.
    {"Silent", {.delay = 1500ms}, VI_ERROR_TMO, true},
    // A record that never ends in ever more empty fragments is refused
    // by its fragment count, long before its bytes reach the cap.
    {"EndlessEmptyFragments", {.trick = Trick::emptyFragments}, VI_ERROR_CONN_LOST, false},
    // Whole replies to other calls, for ever: data is always there to read.
    {"EndlessOtherReplies", {.trick = Trick::otherReplies}, VI_ERROR_TMO, true},
};

class Vxi11ReplyFaults
    : public Vxi11Bound,
      public testing::WithParamInterface<std::tuple<ReplyFault, Signals>> {};

TEST_P(Vxi11ReplyFaults, EndWithinTheBoundWithTheirStatus) {
  const auto& [f, signals] = GetParam();
  fake.plan(deviceWrite, f.answer);
  auto s = open();
  IntervalTimer timer(signals);
  ViStatus status = VI_SUCCESS;
  EXPECT_LT(timed([&] { status = s->write("*CLS\n"); }), timeoutMs * 1ms + callMargin + slack);
  EXPECT_STATUS(f.expected, status);
  if (f.answer.delay > 0ms) std::this_thread::sleep_for(f.answer.delay - timeoutMs * 1ms);
  EXPECT_STATUS(f.usableAfter ? VI_SUCCESS : VI_ERROR_CONN_LOST, s->write("*CLS\n"));
}

const auto allSignals = testing::Values(Signals::none, Signals::every1ms, Signals::every1msRestart);

INSTANTIATE_TEST_SUITE_P(All, Vxi11ReplyFaults,
                         testing::Combine(testing::ValuesIn(replyFaults), allSignals),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  signalsName(std::get<1>(info.param));
                         });

class Vxi11Calls : public Vxi11Bound, public testing::WithParamInterface<Signals> {};

// A device that takes one byte per device_write, each answered well inside
// the margin: the write stops at its deadline and says how far it got.
TEST_P(Vxi11Calls, AWriteTakenByteByByteStopsAtItsDeadline) {
  for (int i = 0; i < 20; ++i) fake.plan(deviceWrite, {.delay = 150ms, .takeAtMost = 1});
  auto s = open();
  IntervalTimer timer(GetParam());
  const std::string message(20, 'x');
  ViUInt32 written = 0;
  ViStatus status = VI_SUCCESS;
  EXPECT_LT(timed([&] {
              status = viWrite(s->vi, reinterpret_cast<ViConstBuf>(message.data()), 20, &written);
            }),
            timeoutMs * 1ms + callMargin + slack);
  EXPECT_STATUS(VI_ERROR_TMO, status);
  const auto calls = fake.calls(deviceWrite);
  EXPECT_EQ(written, calls.size());  // one byte taken by each
  EXPECT_LT(calls.size(), 20u);
}

// After a read that timed out, the drain before the next write asks the
// device for what it holds; a device that keeps answering with data gets
// reads only until the write's own deadline.
TEST_P(Vxi11Calls, TheDrainBeforeAWriteEndsWithTheWritesDeadline) {
  auto s = open(500);
  ASSERT_STATUS(VI_SUCCESS, s->write("UOUT?\n"));
  fake.plan(deviceRead, {.error = errIoTimeout});
  EXPECT_STATUS(VI_ERROR_TMO, s->read(64).status);
  for (int i = 0; i < 16; ++i) fake.plan(deviceRead, {.reason = 0, .data = "x", .delay = 400ms});
  IntervalTimer timer(GetParam());
  ViStatus status = VI_ERROR_SYSTEM_ERROR;
  EXPECT_LT(timed([&] { status = s->write("USET 1\n"); }), 500ms + callMargin + slack);
  EXPECT_STATUS(VI_SUCCESS, status);
  EXPECT_LE(fake.calls(deviceRead).size(), 3u);  // the timed-out read and at most two drain reads
}

// viClose's destroy_link waits its own second, signals or not.
TEST_P(Vxi11Calls, CloseEndsWhileTheDeviceIsSilent) {
  fake.plan(destroyLink, {.delay = 2000ms});
  auto s = open();
  IntervalTimer timer(GetParam());
  EXPECT_LT(timed([&] { EXPECT_STATUS(VI_SUCCESS, viClose(s->vi)); }), callMargin + slack);
  s->vi = VI_NULL;
}

INSTANTIATE_TEST_SUITE_P(All, Vxi11Calls, allSignals,
                         [](const auto& info) { return signalsName(info.param); });

// abortPort is 32 bits wide on the wire: 65536 + P must not send the abort
// to port P. Out of range, the link has no abort channel at all.
TEST_F(Vxi11Bound, AnAbortPortOutOfRangeIsRefused) {
  Listener trap = listenOnLoopback();
  fake.setAbortPort(65536u + trap.port);
  fake.plan(deviceRead, {.reason = reasonEnd, .data = "late\n", .delay = 800ms});
  auto s = open(5000);
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL));
  char reply[64];
  ViJobId job = 0;
  ASSERT_STATUS(VI_SUCCESS, viReadAsync(s->vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &job));
  std::this_thread::sleep_for(100ms);
  viTerminate(s->vi, VI_NULL, job);  // would go through the abort channel, if there were one
  ViEventType type = 0;
  EXPECT_STATUS(VI_SUCCESS, viWaitOnEvent(s->vi, VI_EVENT_IO_COMPLETION, 3000, &type, VI_NULL));
  int connected = acceptWaiting(trap.fd);
  EXPECT_LT(connected, 0) << "the abort went to port " << trap.port;
  closeFd(connected);
  closeFd(trap.fd);
}

// Sends empty non-final fragments (up to 1 MiB of them) and tells whether
// the peer then closes the connection within 2 s, as a reader that bounds a
// record in fragments does.
bool closesOnAFragmentFlood(int fd) {
  const std::vector<std::uint8_t> zeros(65536, 0);
  for (int i = 0; i < 16; ++i) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    if (send(fd, zeros.data(), zeros.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
      break;  // reset: closed already
    }
  }
  const auto end = Clock::now() + 2s;
  std::uint8_t buffer[256];
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

// A connection to the interrupt channel from 127.0.0.1 by default, or from
// another loopback address.
int connectToChannel(std::uint16_t port, const char* from = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  if (from != nullptr) {
    inet_pton(AF_INET, from, &at.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  }
  at.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  return fd;
}

std::vector<std::uint8_t> serviceRequestCall(std::uint32_t xid) {
  std::vector<std::uint8_t> call = newRecord();
  Writer w(call);
  putCallHeader(w, xid, intrProgram, vxiVersion, deviceIntrSrq);
  const std::uint8_t handle[4] = {0, 0, 0, 1};
  w.opaque(handle, sizeof handle);
  putRecordMark(call);
  return call;
}

// Another local process that holds a connection open, one byte at a time,
// or floods one with empty fragments, does not keep the device's request
// out; a call from any address but the device's is not taken at all.
TEST_F(Vxi11Bound, TheInterruptChannelServesTheDeviceWhateverOtherPeersDo) {
  auto s = open(2000);
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  const auto channels = fake.calls(createIntrChan);
  ASSERT_EQ(channels.size(), 1u);
  Reader args(channels[0].args.data(), channels[0].args.size());
  args.u32();
  const auto port = static_cast<std::uint16_t>(args.u32());

  int slow = connectToChannel(port);
  const std::vector<std::uint8_t> call = serviceRequestCall(7);
  ASSERT_EQ(send(slow, call.data(), 1, MSG_NOSIGNAL), 1);
  int flood = connectToChannel(port);
  EXPECT_TRUE(closesOnAFragmentFlood(flood));
  int stranger = connectToChannel(port, "127.0.0.2");
  send(stranger, call.data(), call.size(), MSG_NOSIGNAL);
  ViEventType type = 0;
  EXPECT_STATUS(VI_ERROR_TMO, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 300, &type, VI_NULL));

  int device = connectToChannel(port);
  ASSERT_EQ(send(device, call.data(), call.size(), MSG_NOSIGNAL), static_cast<ssize_t>(call.size()));
  EXPECT_STATUS(VI_SUCCESS, viWaitOnEvent(s->vi, VI_EVENT_SERVICE_REQ, 1000, &type, VI_NULL));
  std::uint8_t reply[64];
  const ssize_t n = recv(device, reply, sizeof reply, 0);
  ASSERT_GE(n, 28);
  Reader r(reply + 4, static_cast<std::size_t>(n) - 4);
  const ReplyHeader h = getReplyHeader(r);
  EXPECT_EQ(h.xid, 7u);
  EXPECT_EQ(h.status, ReplyStatus::success);
  for (int* fd : {&slow, &flood, &stranger, &device}) closeFd(*fd);
}

// The simulator's server reads records with the same bounds: a connection
// that floods it with empty fragments is closed, not kept growing.
TEST(Vxi11Records, TheSimulatorClosesAConnectionThatFloodsItWithEmptyFragments) {
  SimProcess sim({"--vxi11", "--time-scale", "0"});
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(sim.portMapperPort());
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  EXPECT_TRUE(closesOnAFragmentFlood(fd));
  closeFd(fd);
}

}  // namespace
}  // namespace kelox::test
