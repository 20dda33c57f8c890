// The VXI-11 client against kelox-sim --vxi11 over loopback, through the
// port-mapper override: I/O, status byte and service request, device clear,
// device locks between links, time-outs, a lost link, an aborted call, the
// rack, IPv6, and the port mapper over UDP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <visa.h>

#include <chrono>
#include <thread>

#include "rpc/rpc_codec.hpp"
#include "support/sim_process.hpp"
#include "support/visa_status.hpp"
#include "transport/socket/socket.hpp"
#include "transport/vxi11/rpc_client.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using namespace kelox::rpc;
using namespace std::chrono_literals;
namespace visa = kelox::visa;

std::unique_ptr<SimProcess> startSim(std::vector<std::string> options = {}) {
  options.insert(options.begin(), {"--vxi11", "--time-scale", "0"});
  return std::make_unique<SimProcess>(options);
}

// Another client of the device (another process, as far as the device can
// tell): its own connection and link, made with the RPC client directly.
class OtherLink {
 public:
  explicit OtherLink(std::uint16_t portMapper, std::string_view device = "inst0") {
    const auto d = visa::Deadline::after(2000);
    visa::OpenFailure why;
    EXPECT_EQ(visa::portMapperGetPort("127.0.0.1", false, portMapper, coreProgram, vxiVersion, d,
                                      &corePort, &why),
              VI_SUCCESS);
    client_ =
        std::make_unique<visa::RpcClient>(visa::connectTcp("127.0.0.1", corePort, false, d, &why));
    EXPECT_EQ(link(device), errNone);
  }
  // Another create_link on this connection: its error (0xFFFFFFFF: no reply).
  std::uint32_t link(std::string_view device = "inst0") {
    Reader r(nullptr, 0);
    CreateLinkParms p;
    p.device = device;
    if (client_->call(
            coreProgram, vxiVersion, createLink, [&](Writer& w) { put(w, p); },
            visa::Deadline::after(2000), &r) != VI_SUCCESS)
      return 0xFFFFFFFF;
    CreateLinkResp resp;
    EXPECT_TRUE(get(r, &resp));
    if (resp.error == errNone && lid_ == 0) lid_ = resp.lid;
    abortPort = static_cast<std::uint16_t>(resp.abortPort);
    return resp.error;
  }
  std::uint16_t corePort = 0, abortPort = 0;

  // The device error of a call with these words as arguments.
  template <class Put>
  std::uint32_t call(std::uint32_t proc, Put put) {
    Reader r(nullptr, 0);
    if (client_->call(coreProgram, vxiVersion, proc, put, visa::Deadline::after(2000), &r) !=
        VI_SUCCESS)
      return 0xFFFFFFFF;
    return r.u32();
  }
  std::uint32_t lock() {
    return call(deviceLock, [&](Writer& w) { put(w, LockParms{lid_, 0, 0}); });
  }
  std::uint32_t unlock() {
    return call(deviceUnlock, [&](Writer& w) { w.u32(lid_); });
  }
  std::uint32_t write(std::string_view data) {
    return call(deviceWrite, [&](Writer& w) { put(w, WriteParms{lid_, 500, 0, flagEnd, data}); });
  }

 private:
  std::unique_ptr<visa::RpcClient> client_;
  std::uint32_t lid_ = 0;
};

ViUInt16 statusByte(const VisaSession& s) {
  ViUInt16 stb = 0xFFFF;
  EXPECT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
  return stb;
}

TEST(Vxi11Sim, AQueryIsAnsweredAsOneMessageWithEnd) {
  auto sim = startSim();
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(s.getText(VI_ATTR_RSRC_NAME), "TCPIP0::127.0.0.1::inst0::INSTR");
  ASSERT_STATUS(VI_SUCCESS, s.write("USET 12.5\n"));
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?\n"));
  const auto r = s.read();
  EXPECT_STATUS(VI_SUCCESS, r.status);
  EXPECT_EQ(r.bytes, "USET 12.500\n");
}

TEST(Vxi11Sim, TheStatusByteShowsAReplyWaitingAndAServiceRequestUntilRead) {
  auto sim = startSim();
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(statusByte(s), 0);
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  EXPECT_EQ(statusByte(s), 0x10);
  ASSERT_STATUS(VI_SUCCESS, s.write("SIM:SRQ\n"));
  EXPECT_EQ(statusByte(s), 0x50);
  EXPECT_EQ(statusByte(s), 0x10);  // reading the status byte cleared the request
  EXPECT_STATUS(VI_SUCCESS, s.read().status);
  EXPECT_EQ(statusByte(s), 0);
}

TEST(Vxi11Sim, DeviceClearDropsTheUnreadReply) {
  auto sim = startSim();
  VisaSession s(sim->resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  EXPECT_STATUS(VI_SUCCESS, viClear(s.vi));
  EXPECT_EQ(statusByte(s), 0);
  EXPECT_STATUS(VI_ERROR_TMO, s.read().status);
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?\n"));
  EXPECT_EQ(s.read().bytes, "USET 0.000\n");
}

TEST(Vxi11Sim, ASilentDeviceIsTheDevicesOwnTimeOut) {
  auto sim = startSim({"--silent"});
  VisaSession s(sim->resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_STATUS(VI_ERROR_TMO, s.read().status);
  // Ended by the device after io_timeout, not by the socket's margin.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  ASSERT_STATUS(VI_SUCCESS, s.write("SIM:SILENT OFF\n"));
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?\n"));
  EXPECT_EQ(s.read().bytes, "USET 0.000\n");
}

TEST(Vxi11Sim, TheDeviceLockKeepsOtherLinksOut) {
  auto sim = startSim();
  VisaSession s(sim->resource(), 300);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  OtherLink other(sim->portMapperPort());
  ASSERT_EQ(other.lock(), errNone);
  EXPECT_STATUS(VI_ERROR_RSRC_LOCKED, s.write("*CLS\n"));
  EXPECT_STATUS(VI_ERROR_TMO, viLock(s.vi, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL));
  ASSERT_EQ(other.unlock(), errNone);
  EXPECT_STATUS(VI_SUCCESS, viLock(s.vi, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL));
  EXPECT_EQ(other.write("*CLS\n"), errLocked);
  EXPECT_EQ(other.lock(), errLocked);
  EXPECT_STATUS(VI_SUCCESS, s.write("*CLS\n"));
  EXPECT_STATUS(VI_SUCCESS, viUnlock(s.vi));
  EXPECT_EQ(other.write("*CLS\n"), errNone);
}

TEST(Vxi11Sim, AClosedSessionReleasesTheDeviceLock) {
  auto sim = startSim();
  OtherLink other(sim->portMapperPort());
  {
    VisaSession s(sim->resource());
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    ASSERT_STATUS(VI_SUCCESS, viLock(s.vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL));
    EXPECT_EQ(other.write("*CLS\n"), errLocked);
  }
  EXPECT_EQ(other.write("*CLS\n"), errNone);
}

// The drop fault closes the link once the line's reply has been read.
TEST(Vxi11Sim, ADroppedLinkIsConnectionLost) {
  auto sim = startSim({"--drop-after", "1"});
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_STATUS(VI_SUCCESS, s.write("USET?\n"));
  EXPECT_EQ(s.read().bytes, "USET 0.000\n");
  EXPECT_STATUS(VI_ERROR_CONN_LOST, s.write("USET?\n"));
  EXPECT_STATUS(VI_ERROR_CONN_LOST, s.read().status);
}

TEST(Vxi11Sim, ClosingASessionAbortsItsWaitingRead) {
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

TEST(Vxi11Sim, EachSupplyOfTheRackIsItsOwnDevice) {
  auto sim = startSim({"--count", "2"});
  const std::string second = "TCPIP0::127.0.0.1::inst1::INSTR";
  VisaSession a(sim->resource()), b(second);
  ASSERT_STATUS(VI_SUCCESS, a.openStatus);
  ASSERT_STATUS(VI_SUCCESS, b.openStatus);
  ASSERT_STATUS(VI_SUCCESS, a.write("USET 1\n"));
  ASSERT_STATUS(VI_SUCCESS, b.write("USET 2\n"));
  ASSERT_STATUS(VI_SUCCESS, a.write("USET?\n"));
  ASSERT_STATUS(VI_SUCCESS, b.write("USET?\n"));
  EXPECT_EQ(a.read().bytes, "USET 1.000\n");
  EXPECT_EQ(b.read().bytes, "USET 2.000\n");
  VisaSession none("TCPIP0::127.0.0.1::inst2::INSTR");
  EXPECT_STATUS(VI_ERROR_RSRC_NFOUND, none.openStatus);
}

TEST(Vxi11Sim, ABracketedIpv6HostIsReached) {
  std::unique_ptr<SimProcess> sim;
  try {
    sim = startSim({"--listen", "::1"});
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  VisaSession s("TCPIP0::[::1]::inst0::INSTR");
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  EXPECT_EQ(s.getText(VI_ATTR_TCPIP_ADDR), "::1");
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?\n"));
  EXPECT_EQ(s.read().bytes, "USET 0.000\n");
}

TEST(Vxi11Sim, ThePortMapperAnswersOverUdpAsOverTcp) {
  auto sim = startSim();
  std::uint16_t tcpAnswer = 0;
  visa::OpenFailure why;
  ASSERT_EQ(visa::portMapperGetPort("127.0.0.1", false, sim->portMapperPort(), coreProgram,
                                     vxiVersion, visa::Deadline::after(2000), &tcpAnswer, &why),
            VI_SUCCESS);
  EXPECT_NE(tcpAnswer, 0);

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(sim->portMapperPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<std::uint8_t> call;
  Writer w(call);
  putCallHeader(w, 77, portmapProgram, portmapVersion, pmapGetPort);
  w.u32(coreProgram).u32(vxiVersion).u32(ipProtoTcp).u32(0);
  ASSERT_EQ(sendto(fd, call.data(), call.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(call.size()));
  std::uint8_t reply[512];
  const ssize_t n = recv(fd, reply, sizeof reply, 0);
  close(fd);
  ASSERT_GT(n, 0);
  Reader r(reply, static_cast<std::size_t>(n));
  const ReplyHeader h = getReplyHeader(r);
  EXPECT_EQ(h.xid, 77u);
  EXPECT_EQ(h.status, ReplyStatus::success);
  EXPECT_EQ(r.u32(), tcpAnswer);
}

// The server's places. A link is a client of its supply: --max-clients
// links per supply, and at most 16 on one connection, so one client cannot
// take a supply's every place; a refusal is create_link's out-of-resources
// error for that connection alone.
TEST(Vxi11Sim, OneConnectionCannotTakeEveryLink) {
  auto sim = startSim();
  OtherLink greedy(sim->portMapperPort());
  for (int i = 1; i < 16; ++i) ASSERT_EQ(greedy.link(), errNone) << i;
  EXPECT_EQ(greedy.link(), errResources);
  OtherLink other(sim->portMapperPort());
  VisaSession s(sim->resource());
  EXPECT_STATUS(VI_SUCCESS, s.openStatus);
}

TEST(Vxi11Sim, MaxClientsCountsTheLinksOfEachSupply) {
  auto sim = startSim({"--count", "2", "--max-clients", "2"});
  OtherLink a(sim->portMapperPort()), b(sim->portMapperPort());
  OtherLink c(sim->portMapperPort(), "inst1");
  EXPECT_EQ(c.link("inst0"), errResources);
  EXPECT_EQ(c.link("inst1"), errNone);
  EXPECT_EQ(c.link("inst1"), errResources);
  VisaSession s(sim->resource());
  EXPECT_STATUS(VI_ERROR_ALLOC, s.openStatus);
}

// Each service counts its own connections: with one place, a session's
// core connection leaves the abort channel free to end its call.
TEST(Vxi11Sim, EachChannelHasItsOwnPlaces) {
  auto sim = startSim({"--max-clients", "1", "--silent"});
  VisaSession s(sim->resource(), 10000);
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ViStatus readStatus = VI_SUCCESS;
  const auto start = std::chrono::steady_clock::now();
  std::thread reader([&] { readStatus = s.read().status; });
  std::this_thread::sleep_for(200ms);
  EXPECT_STATUS(VI_SUCCESS, viClose(s.vi));
  reader.join();
  EXPECT_STATUS(VI_ERROR_ABORT, readStatus);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// Whether the server closes fd within the wait.
bool closedByPeer(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  std::uint8_t byte;
  return poll(&p, 1, waitMs) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// --idle-timeout holds on every channel: idle connections to the port
// mapper (more than --max-clients of them), the core and the abort channel
// are closed, and a client gets in afterwards.
TEST(Vxi11Sim, TheIdleTimeOutClosesEveryChannel) {
  auto sim = startSim({"--idle-timeout", "0.5"});
  OtherLink link(sim->portMapperPort());
  std::vector<int> idle;
  const auto connect = [&](std::uint16_t port) {
    visa::OpenFailure why;
    idle.push_back(visa::connectTcp("127.0.0.1", port, false, visa::Deadline::after(2000), &why));
    ASSERT_GE(idle.back(), 0) << port;
  };
  for (int i = 0; i < 70; ++i) connect(sim->portMapperPort());
  connect(link.corePort);
  connect(link.abortPort);
  for (std::size_t i = 0; i < idle.size(); ++i) EXPECT_TRUE(closedByPeer(idle[i], 3000)) << i;
  for (int fd : idle) close(fd);
  // So is the link's own connection, which has sent nothing since.
  EXPECT_EQ(link.write("*CLS\n"), 0xFFFFFFFFu);
  VisaSession s(sim->resource());
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("USET?\n"));
  EXPECT_EQ(s.read().bytes, "USET 0.000\n");
}

}  // namespace
}  // namespace kelox::test
