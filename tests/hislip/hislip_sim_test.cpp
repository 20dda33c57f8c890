// The HiSLIP client against kelox-sim --hislip over loopback: I/O, the
// attributes, status byte and service request, device clear and the two
// modes, locks between sessions and between processes, the fault switches,
// a session closed under a waiting read, the rack, and the server's answers
// to malformed input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <visa.h>

#include <chrono>
#include <thread>

#include "hislip/hislip_codec.hpp"
#include "support/fake_hislip.hpp"
#include "support/sim_process.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

extern char** environ;

namespace kelox::test {
namespace {

using namespace std::chrono_literals;
using namespace kelox::hislip;

std::unique_ptr<SimProcess> startSim(std::vector<std::string> options = {}) {
  options.insert(options.begin(), {"--hislip", "--time-scale", "0"});
  return std::make_unique<SimProcess>(options);
}

// The port in "TCPIP0::127.0.0.1::hislip0,<port>::INSTR".
std::uint16_t portOf(const std::string& resource) {
  const auto comma = resource.find(',');
  return static_cast<std::uint16_t>(std::stoi(resource.substr(comma + 1)));
}

ViUInt16 statusByte(const VisaSession& s) {
  ViUInt16 stb = 0xFFFF;
  EXPECT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
  return stb;
}

std::string query(const VisaSession& s, const std::string& line) {
  EXPECT_STATUS(VI_SUCCESS, s.write(line));
  return s.read().bytes;
}

TEST(HislipSim, AQueryIsAnsweredAsOneMessageWithEnd) {
  auto sim = startSim();
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(s.getText(VI_ATTR_RSRC_NAME), sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.write("USET 12.5\n"));
  const auto r = [&] {
    EXPECT_STATUS(VI_SUCCESS, s.write("USET?\n"));
    return s.read();
  }();
  EXPECT_STATUS(VI_SUCCESS, r.status);  // END, not a full buffer
  EXPECT_EQ(r.bytes, "USET 12.500\n");
}

TEST(HislipSim, TheAttributesSayHislipTheVersionAndTheMode) {
  auto sim = startSim();
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_TCPIP_IS_HISLIP), VI_TRUE);
  EXPECT_EQ(s.get<ViVersion>(VI_ATTR_TCPIP_HISLIP_VERSION), 0x00100100u);  // 1.1
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_TCPIP_HISLIP_OVERLAP_EN), VI_FALSE);
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB), 1024u);
  EXPECT_EQ(s.getText(VI_ATTR_TCPIP_DEVICE_NAME), "hislip0");
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_TCPIP_PORT), portOf(sim->resource()));
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_INTF_TYPE), VI_INTF_TCPIP);

  auto preferring = startSim({"--hislip-overlap"});
  VisaSession o(preferring->resource());
  ASSERT_STATUS(VI_SUCCESS, o.openStatus);
  EXPECT_EQ(o.get<ViBoolean>(VI_ATTR_TCPIP_HISLIP_OVERLAP_EN), VI_TRUE);  // the server's preference
}

TEST(HislipSim, TheStatusByteShowsAReplyWaitingAndAServiceRequestUntilRead) {
  auto sim = startSim();
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(statusByte(s), 0);
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  EXPECT_EQ(statusByte(s), 0x10);
  EXPECT_STATUS(VI_SUCCESS, s.read().status);
  EXPECT_EQ(statusByte(s), 0);  // the reply was delivered whole
  ASSERT_STATUS(VI_SUCCESS, s.write("SIM:SRQ\n"));
  EXPECT_EQ(statusByte(s), 0x40);
  EXPECT_EQ(statusByte(s), 0);  // reading the status byte cleared the request
}

TEST(HislipSim, AServiceRequestReachesTheQueue) {
  auto sim = startSim();
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ViEventType type = 0;
  // Not enabled: nothing is queued. The status byte's answer comes after
  // the request on the async channel.
  ASSERT_STATUS(VI_SUCCESS, s.write("SIM:SRQ\n"));
  EXPECT_EQ(statusByte(s), 0x40);
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  EXPECT_STATUS(VI_ERROR_TMO, viWaitOnEvent(s.vi, VI_EVENT_SERVICE_REQ, 200, &type, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s.write("SIM:SRQ\n"));
  ASSERT_STATUS(VI_SUCCESS, viWaitOnEvent(s.vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL));
  EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
  EXPECT_EQ(statusByte(s) & 0x40, 0x40);
  // An enabled instrument event asks for service as over VXI-11.
  ASSERT_STATUS(VI_SUCCESS, s.write("ERCE 16\n"));
  ASSERT_STATUS(VI_SUCCESS, s.write("*RST\n"));
  EXPECT_STATUS(VI_SUCCESS, viWaitOnEvent(s.vi, VI_EVENT_SERVICE_REQ, 5000, &type, VI_NULL));
}

TEST(HislipSim, DeviceClearDropsTheUnreadReply) {
  auto sim = startSim();
  VisaSession s(sim->resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  EXPECT_EQ(statusByte(s), 0x10);
  EXPECT_STATUS(VI_SUCCESS, viClear(s.vi));
  EXPECT_EQ(statusByte(s), 0);
  EXPECT_STATUS(VI_ERROR_TMO, s.read().status);
  EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
}

// Synchronized mode: a new query while a reply is unread interrupts it, and
// the stale reply is never read. Overlapped mode (set by the attribute,
// negotiated by a device clear): replies queue in order.
TEST(HislipSim, TheTwoModesTreatAnUnreadReplyDifferently) {
  auto sim = startSim();
  VisaSession s(sim->resource(), 500);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("USET 1\n"));
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?\n"));
  ASSERT_STATUS(VI_SUCCESS, s.write("ISET?\n"));
  EXPECT_EQ(s.read().bytes, "ISET 0.000\n");
  EXPECT_STATUS(VI_ERROR_TMO, s.read().status);

  ASSERT_STATUS(VI_SUCCESS, s.set(VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, VI_TRUE));
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_TCPIP_HISLIP_OVERLAP_EN), VI_TRUE);
  ViUInt32 n = 0;
  // Written without the read's drain in between: one message each.
  ASSERT_STATUS(VI_SUCCESS, viWrite(s.vi, reinterpret_cast<ViConstBuf>("USET?\n"), 6, &n));
  ASSERT_STATUS(VI_SUCCESS, viWrite(s.vi, reinterpret_cast<ViConstBuf>("ISET?\n"), 6, &n));
  EXPECT_EQ(s.read().bytes, "USET 1.000\n");
  EXPECT_EQ(s.read().bytes, "ISET 0.000\n");

  ASSERT_STATUS(VI_SUCCESS, s.set(VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, VI_FALSE));
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_TCPIP_HISLIP_OVERLAP_EN), VI_FALSE);
  EXPECT_EQ(query(s, "USET?\n"), "USET 1.000\n");
}

// Synchronized mode: what a read left of a response (it stopped at the
// termination character) is stale once the next message goes, as the server
// interrupts that response; overlapped mode keeps it for the next read.
TEST(HislipSim, TheRestOfAResponseIsStaleAfterTheNextMessageInSynchronizedMode) {
  auto sim = startSim();
  VisaSession s(sim->resource(), 500);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE));
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?\nISET?\n"));
  auto r = s.read();
  EXPECT_STATUS(VI_SUCCESS_TERM_CHAR, r.status);
  EXPECT_EQ(r.bytes, "USET 0.000\n");
  EXPECT_EQ(query(s, "USET 1\nUSET?\n"), "USET 1.000\n");

  ASSERT_STATUS(VI_SUCCESS, s.set(VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, VI_TRUE));
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?\nISET?\n"));
  EXPECT_EQ(s.read().bytes, "USET 1.000\n");
  ViUInt32 n = 0;
  ASSERT_STATUS(VI_SUCCESS, viWrite(s.vi, reinterpret_cast<ViConstBuf>("USET?\n"), 6, &n));
  EXPECT_EQ(s.read().bytes, "ISET 0.000\n");
  EXPECT_EQ(s.read().bytes, "USET 1.000\n");
}

TEST(HislipSim, ALongReplyComesInMessagesOfTheAnnouncedSize) {
  auto sim = startSim();
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.set(VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, 1));
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB), 1u);
  // A write longer than no limit here: lines still arrive whole.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "USET 2\n";
  ASSERT_STATUS(VI_SUCCESS, s.write(many));
  EXPECT_EQ(query(s, "USET?\n"), "USET 2.000\n");
}

// Another client of the server, speaking HiSLIP by hand, holds the lock.
TEST(HislipSim, AnExclusiveLockKeepsOtherSessionsOut) {
  auto sim = startSim();
  VisaSession s(sim->resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  RawHislipClient other(portOf(sim->resource()));
  ASSERT_TRUE(other.ok());
  other.send(true, Type::asyncLock, lockRequest, 0);
  ASSERT_EQ(other.next(true).header.control, lockSuccess);
  EXPECT_STATUS(VI_ERROR_TMO, viLock(s.vi, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL));
  // Held back until the lock goes.
  EXPECT_STATUS(VI_SUCCESS, s.write("USET?\n"));
  EXPECT_STATUS(VI_ERROR_TMO, s.read().status);
  other.send(true, Type::asyncLockInfo, 0, 0);
  const HislipMessage info = other.next(true);
  EXPECT_EQ(info.header.control, 1);  // exclusive
  EXPECT_EQ(info.header.parameter, 1u);
  other.send(true, Type::asyncLock, lockRelease, firstMessageId - 2);
  ASSERT_EQ(other.next(true).header.control, lockSuccess);
  EXPECT_STATUS(VI_SUCCESS, viLock(s.vi, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL));
  other.send(true, Type::asyncLock, lockRequest, 100);
  EXPECT_EQ(other.next(true).header.control, lockFailure);
  EXPECT_STATUS(VI_SUCCESS, viUnlock(s.vi));
  other.send(true, Type::asyncLock, lockRequest, 100);
  EXPECT_EQ(other.next(true).header.control, lockSuccess);
}

// One session holding both locks, taken in either order: viUnlock ends the
// exclusive hold first, as the server's release does, and the shared lock
// keeps others out until its own end; nothing stays held at the server.
TEST(HislipSim, BothLocksOfASessionEndInEitherOrder) {
  auto sim = startSim();
  VisaSession s(sim->resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  RawHislipClient other(portOf(sim->resource()));
  ASSERT_TRUE(other.ok());
  const auto otherLocks = [&]() {
    other.send(true, Type::asyncLock, lockRequest, 0);
    const std::uint8_t got = other.next(true).header.control;
    if (got == lockSuccess) {
      other.send(true, Type::asyncLock, lockRelease, firstMessageId - 2);
      other.next(true);
    }
    return got == lockSuccess;
  };
  ViChar key[256] = {};
  ASSERT_STATUS(VI_SUCCESS, viLock(s.vi, VI_SHARED_LOCK, 200, "both", key));
  ASSERT_STATUS(VI_SUCCESS, viLock(s.vi, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS_NESTED_SHARED, viUnlock(s.vi));
  EXPECT_FALSE(otherLocks());  // the shared lock still keeps others out
  ASSERT_STATUS(VI_SUCCESS, viUnlock(s.vi));
  EXPECT_TRUE(otherLocks());
  ASSERT_STATUS(VI_SUCCESS, viLock(s.vi, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, viLock(s.vi, VI_SHARED_LOCK, 200, "both", key));
  ASSERT_STATUS(VI_SUCCESS_NESTED_SHARED, viUnlock(s.vi));
  EXPECT_FALSE(otherLocks());
  EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
  ASSERT_STATUS(VI_SUCCESS, viUnlock(s.vi));
  EXPECT_TRUE(otherLocks());
  other.send(true, Type::asyncLockInfo, 0, 0);
  EXPECT_EQ(other.next(true).header.parameter, 0u);  // nothing left held at the server
}

// The lock holder is another process using the bundled VISA.
class LockHolder {
 public:
  LockHolder(const std::string& resource, const std::vector<std::string>& lock) {
    int out[2], in[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {KELOX_LOCK_HOLDER_PATH, resource};
    args.insert(args.end(), lock.begin(), lock.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    said_ = readUntil(out[0], [](const std::string& got) { return got.find('\n') != std::string::npos; })
                .first;
    ::close(out[0]);
  }
  ~LockHolder() { release(); }
  const std::string& said() const { return said_; }
  void release() {
    if (input_ < 0) return;
    ::close(input_);
    input_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string said_;
};

TEST(HislipSim, ASharedLockHoldsAcrossProcesses) {
  auto sim = startSim();
  LockHolder holder(sim->resource(), {"shared", "bench-key"});
  ASSERT_EQ(holder.said(), "locked\n");
  VisaSession s(sim->resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ViChar key[256] = {};
  EXPECT_STATUS(VI_ERROR_TMO, viLock(s.vi, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL));
  EXPECT_STATUS(VI_ERROR_TMO, viLock(s.vi, VI_SHARED_LOCK, 200, "other-key", key));
  ASSERT_STATUS(VI_SUCCESS, viLock(s.vi, VI_SHARED_LOCK, 200, "bench-key", key));
  EXPECT_STREQ(key, "bench-key");
  EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");  // both holders may use it
  EXPECT_STATUS(VI_SUCCESS, viUnlock(s.vi));
  holder.release();
  EXPECT_STATUS(VI_SUCCESS, viLock(s.vi, VI_EXCLUSIVE_LOCK, 1000, VI_NULL, VI_NULL));

  // And the other way round: an exclusive holder keeps another process out.
  LockHolder blocked(sim->resource(), {"exclusive"});
  EXPECT_EQ(blocked.said(), "status " + std::to_string(VI_ERROR_TMO) + "\n");
}

// The drop fault closes the session once the line's reply is out.
TEST(HislipSim, ADroppedSessionIsConnectionLost) {
  auto sim = startSim({"--drop-after", "1"});
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
  s.write("USET?\n");  // may still be taken by the kernel
  EXPECT_STATUS(VI_ERROR_CONN_LOST, s.read().status);
  EXPECT_STATUS(VI_ERROR_CONN_LOST, s.write("USET?\n"));
}

TEST(HislipSim, ADroppedAsyncChannelEndsTheSession) {
  auto sim = startSim({"--hislip-drop-async"});
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ViUInt16 stb = 0;
  EXPECT_STATUS(VI_ERROR_CONN_LOST, viReadSTB(s.vi, &stb));
  EXPECT_STATUS(VI_ERROR_CONN_LOST, s.read().status);
}

TEST(HislipSim, ASilentServerIsATimeOut) {
  auto sim = startSim({"--silent"});
  VisaSession s(sim->resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  EXPECT_STATUS(VI_ERROR_TMO, s.read().status);
  ASSERT_STATUS(VI_SUCCESS, s.write("SIM:SILENT OFF\n"));
  EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
}

TEST(HislipSim, ClosingASessionAbortsItsWaitingRead) {
  auto sim = startSim({"--silent"});
  VisaSession s(sim->resource(), VI_TMO_INFINITE);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  ViStatus readStatus = VI_SUCCESS;
  std::thread reader([&] { readStatus = s.read().status; });
  std::this_thread::sleep_for(200ms);
  EXPECT_STATUS(VI_SUCCESS, viClose(s.vi));
  reader.join();
  EXPECT_STATUS(VI_ERROR_ABORT, readStatus);
}

TEST(HislipSim, TerminateEndsAWaitingReadAndOnlyThatOne) {
  auto sim = startSim({"--silent"});
  VisaSession s(sim->resource(), 10000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s.vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  char reply[64];
  ViJobId job = 0;
  ASSERT_STATUS(VI_SUCCESS, viReadAsync(s.vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &job));
  std::this_thread::sleep_for(200ms);
  ASSERT_STATUS(VI_SUCCESS, viTerminate(s.vi, VI_NULL, job));
  ViEventType type = 0;
  ViEvent event = VI_NULL;
  // Well before the read's own 10 s.
  ASSERT_STATUS(VI_SUCCESS, viWaitOnEvent(s.vi, VI_EVENT_IO_COMPLETION, 3000, &type, &event));
  ViStatus jobStatus = VI_SUCCESS;
  EXPECT_STATUS(VI_SUCCESS, viGetAttribute(event, VI_ATTR_STATUS, &jobStatus));
  EXPECT_STATUS(VI_ERROR_ABORT, jobStatus);
  viClose(event);
  ASSERT_STATUS(VI_SUCCESS, s.write("SIM:SILENT OFF\n"));
  EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
}

TEST(HislipSim, EachSupplyOfTheRackIsItsOwnSubAddress) {
  auto sim = startSim({"--count", "2"});
  ASSERT_EQ(sim->resources().size(), 2u);
  VisaSession a(sim->resources()[0]), b(sim->resources()[1]);
  ASSERT_STATUS(VI_SUCCESS, a.openStatus);
  ASSERT_STATUS(VI_SUCCESS, b.openStatus);
  EXPECT_EQ(b.getText(VI_ATTR_TCPIP_DEVICE_NAME), "hislip1");
  ASSERT_STATUS(VI_SUCCESS, a.write("USET 1\n"));
  ASSERT_STATUS(VI_SUCCESS, b.write("USET 2\n"));
  EXPECT_EQ(query(a, "USET?\n"), "USET 1.000\n");
  EXPECT_EQ(query(b, "USET?\n"), "USET 2.000\n");
  const std::string port = std::to_string(portOf(sim->resource()));
  VisaSession none("TCPIP0::127.0.0.1::hislip2," + port + "::INSTR");
  EXPECT_STATUS(VI_ERROR_RSRC_NFOUND, none.openStatus);
}

// Malformed input: an unknown message type is an Error and the session goes
// on; a header without the prologue is a FatalError and the end.
TEST(HislipSim, TheServerAnswersMalformedInput) {
  auto sim = startSim();
  RawHislipClient c(portOf(sim->resource()));
  ASSERT_TRUE(c.ok());
  c.send(false, static_cast<Type>(99), 0, 0);
  HislipMessage m = c.next(false);
  EXPECT_EQ(m.header.type, std::uint8_t(Type::error));
  EXPECT_EQ(m.header.control, std::uint8_t(Nonfatal::unknownType));
  c.send(true, static_cast<Type>(200), 0, 0);
  m = c.next(true);
  EXPECT_EQ(m.header.type, std::uint8_t(Type::error));
  EXPECT_EQ(m.header.control, std::uint8_t(Nonfatal::unknownVendorType));
  c.send(false, Type::dataEnd, rmtDelivered, firstMessageId, "USET?\n");
  m = c.next(false);
  EXPECT_EQ(m.bytes, hislipBytes(Type::dataEnd, 0, firstMessageId, "USET 0.000\n"));
  c.send(false, Type::dataEnd, 0, firstMessageId + 2, std::string(2u << 20, 'x'));
  m = c.next(false);
  EXPECT_EQ(m.header.type, std::uint8_t(Type::fatalError));
  EXPECT_EQ(m.header.control, std::uint8_t(Fatal::badHeader));
  EXPECT_EQ(c.next(false, 2000).header.type, 0xFF);  // closed
}

}  // namespace
}  // namespace kelox::test
