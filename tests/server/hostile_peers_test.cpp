// The server layer against clients that misbehave, once per server (raw
// socket, VXI-11, HiSLIP) over a scripted device in this process: an idle
// client, one that never sends its first message, one that begins a line,
// record or message and stalls, one beyond the cap of connections, and one
// that never reads what it asked for; then, over the same servers, which
// sessions count as abandoned and a raw client keeping to another client's
// lock. Short time-outs (300 ms) keep it
// fast (300 ms half-open, 700 ms idle); every wait is bounded by the
// time-out + 1 s, nothing is timed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hislip/hislip_codec.hpp"
#include "rpc/rpc_codec.hpp"
#include "server/fake_device.hpp"
#include "server/hislip/hislip_server.hpp"
#include "server/locks.hpp"
#include "server/loop/event_loop.hpp"
#include "server/net/bind.hpp"
#include "server/socket/socket_server.hpp"
#include "server/vxi11/vxi11_server.hpp"
#include "support/sim_process.hpp"

namespace kelox::test {
namespace {

using namespace std::chrono_literals;
namespace hs = kelox::hislip;

constexpr auto halfOpenTimeout = 300ms;
constexpr auto idleTimeout = 700ms;
constexpr int boundMs = 1700;  // the longer time-out + 1 s

// The three servers over one fake device, on a loop of their own thread.
class Servers {
 public:
  Servers() : log_(false) {
    limits_.maxConnections = 2;
    limits_.idleTimeout = idleTimeout;
    limits_.halfOpenTimeout = halfOpenTimeout;
    limits_.maxQueuedOutput = 64 * 1024;
    std::string error;
    server::BoundSocket bound;
    const int fd = server::bindSocket("127.0.0.1", 0, SOCK_STREAM, &bound, error);
    rawPort = static_cast<std::uint16_t>(bound.port);
    raw_ = std::make_unique<server::SocketServer>(loop_, served_, fd, limits_, log_, "");
    server::vxi11::Config v;
    v.portMapperPort = 0;
    vxi11_ = server::vxi11::Server::start(loop_, {&served_}, v, limits_, log_, error);
    server::hislip::Config h;
    h.port = 0;
    hislip_ = server::hislip::Server::start(loop_, {&served_}, h, limits_, log_, error);
    if (!vxi11_ || !hislip_) throw std::runtime_error(error);
    portMapperPort = vxi11_->portMapperPort();
    corePort = vxi11_->corePort();
    hislipPort = hislip_->port();
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~Servers() {
    loop_.stop();
    thread_.join();
  }
  std::uint16_t rawPort = 0, portMapperPort = 0, corePort = 0, hislipPort = 0;
  int abandoned() const { return device_.abandoned(); }

 private:
  server::Log log_;
  server::Limits limits_;
  server::EventLoop loop_;
  FakeDevice device_{{{"Q?", "A 1\n"}, {"BIG?", std::string(16384, 'x') + "\n"}}};
  server::ServedDevice served_{device_, loop_};
  std::unique_ptr<server::SocketServer> raw_;
  std::unique_ptr<server::vxi11::Server> vxi11_;
  std::unique_ptr<server::hislip::Server> hislip_;
  std::thread thread_;
};

// Reads until the peer closes (true) or nothing more comes within waitMs (false).
bool closesWithin(int fd, int waitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  char buffer[65536];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
}

// Reads `want` bytes (or fewer if the peer closes or the bound passes).
std::string readBytes(int fd, std::size_t want) {
  std::string got;
  char buffer[4096];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, boundMs) <= 0) break;
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, want - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string rpcCall(std::uint32_t xid, std::uint32_t prog, std::uint32_t proc,
                    const std::function<void(rpc::Writer&)>& args) {
  std::vector<std::uint8_t> m = rpc::newRecord();
  rpc::Writer w(m);
  rpc::putCallHeader(w, xid, prog,
                     prog == rpc::portmapProgram ? rpc::portmapVersion : rpc::vxiVersion, proc);
  args(w);
  rpc::putRecordMark(m);
  return std::string(m.begin(), m.end());
}

std::string getPort() {
  return rpcCall(1, rpc::portmapProgram, rpc::pmapGetPort, [](rpc::Writer& w) {
    w.u32(rpc::coreProgram).u32(rpc::vxiVersion).u32(rpc::ipProtoTcp).u32(0);
  });
}

std::string createLinkCall() {
  return rpcCall(2, rpc::coreProgram, rpc::createLink, [](rpc::Writer& w) {
    rpc::put(w, rpc::CreateLinkParms{0, false, 0, "inst0"});
  });
}

std::string hislipMessage(hs::Type t, std::uint8_t control, std::uint32_t parameter,
                          std::string_view payload = {}) {
  const auto m = hs::message(t, control, parameter, payload);
  return std::string(m.begin(), m.end());
}

// One server as a client meets it: where it listens, a complete exchange
// that leaves the connection at rest, and the bytes of a step begun.
struct Protocol {
  const char* name;
  std::uint16_t Servers::*port;
  bool firstMessageDue;  // the half-open time-out runs before the first message
  std::function<bool(int fd)> exchange;
  std::string partial;
};

bool rawExchange(int fd) {
  writeAll(fd, "Q?\n");
  return readBytes(fd, 4) == "A 1\n";
}

bool vxi11Exchange(int fd) {
  writeAll(fd, createLinkCall());
  return readBytes(fd, 4 + 24 + 16).size() == 44;  // mark, reply header, four words
}

// Initialize on fd, AsyncInitialize on a second connection kept in *async.
bool hislipHandshake(std::uint16_t port, int fd, int* async) {
  writeAll(fd, hislipMessage(hs::Type::initialize, 0, hs::initializeParameter(hs::version11, 0x1234),
                            "hislip0"));
  const std::string response = readBytes(fd, hs::headerSize);
  hs::Header h;
  if (response.size() != hs::headerSize ||
      !hs::getHeader(reinterpret_cast<const std::uint8_t*>(response.data()), &h))
    return false;
  *async = connectLoopback(port);
  writeAll(*async, hislipMessage(hs::Type::asyncInitialize, 0, hs::lower16(h.parameter)));
  return readBytes(*async, hs::headerSize).size() == hs::headerSize;
}

class HostilePeers : public ::testing::TestWithParam<Protocol> {
 protected:
  static void SetUpTestSuite() { servers_ = std::make_unique<Servers>(); }
  static void TearDownTestSuite() { servers_.reset(); }
  std::uint16_t port() const { return servers_.get()->*GetParam().port; }
  static std::unique_ptr<Servers> servers_;
};
std::unique_ptr<Servers> HostilePeers::servers_;

// Idle after a complete exchange: closed by the idle time-out (both
// channels of a HiSLIP session).
TEST_P(HostilePeers, AnIdleClientIsClosed) {
  const int fd = connectLoopback(port());
  ASSERT_GE(fd, 0);
  int async = -1;
  if (GetParam().exchange) {
    ASSERT_TRUE(GetParam().exchange(fd));
  } else {
    ASSERT_TRUE(hislipHandshake(port(), fd, &async));
  }
  EXPECT_TRUE(closesWithin(fd, boundMs));
  if (async >= 0) {
    EXPECT_TRUE(closesWithin(async, boundMs));
    close(async);
  }
  close(fd);
}

// A step begun and not finished (half a line, record or header).
TEST_P(HostilePeers, AStalledPartialMessageIsClosed) {
  const int fd = connectLoopback(port());
  ASSERT_GE(fd, 0);
  writeAll(fd, GetParam().partial);
  EXPECT_TRUE(closesWithin(fd, boundMs));
  close(fd);
}

// A raw-socket client may rightly connect and say nothing for long (the
// idle time-out is its only limit); the others must begin at once.
TEST_P(HostilePeers, AConnectionThatNeverSpeaks) {
  const int fd = connectLoopback(port());
  ASSERT_GE(fd, 0);
  if (!GetParam().firstMessageDue) {
    EXPECT_FALSE(closesWithin(fd, 500)) << "closed by the half-open time-out";
  }
  EXPECT_TRUE(closesWithin(fd, boundMs));
  close(fd);
}

// Connections beyond the cap are closed at once, with an orderly close.
TEST_P(HostilePeers, ConnectionsBeyondTheCapAreClosed) {
  const int cap = std::string(GetParam().name) == "Hislip" ? 4 : 2;  // two per session
  std::vector<int> held;
  for (int i = 0; i < cap; ++i) held.push_back(connectLoopback(port()));
  const int extra = connectLoopback(port());
  char byte;
  pollfd p{extra, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, boundMs), 1);
  EXPECT_EQ(recv(extra, &byte, 1, 0), 0);
  close(extra);
  for (int fd : held) close(fd);
}

const Protocol protocols[] = {
    {"Raw", &Servers::rawPort, false, rawExchange, "Q"},
    {"Vxi11PortMapper", &Servers::portMapperPort, true,
     [](int fd) {
       writeAll(fd, getPort());
       return readBytes(fd, 4 + 24 + 4).size() == 32;
     },
     getPort().substr(0, 10)},
    {"Vxi11Core", &Servers::corePort, true, vxi11Exchange, createLinkCall().substr(0, 20)},
    {"Hislip", &Servers::hislipPort, true, nullptr,
     hislipMessage(hs::Type::initialize, 0, 0).substr(0, 9)},
};

INSTANTIATE_TEST_SUITE_P(Servers, HostilePeers, ::testing::ValuesIn(protocols),
                         [](const auto& info) { return std::string(info.param.name); });

// A HiSLIP session whose async channel never comes is closed: twice the cap
// of such half-open sessions could otherwise keep every client out for good.
TEST(HislipHalfOpen, ASessionWithoutItsAsyncChannelIsClosed) {
  Servers servers;
  const int fd = connectLoopback(servers.hislipPort);
  writeAll(fd, hislipMessage(hs::Type::initialize, 0, hs::initializeParameter(hs::version11, 1),
                            "hislip0"));
  EXPECT_EQ(readBytes(fd, hs::headerSize).size(), hs::headerSize);  // InitializeResponse
  EXPECT_TRUE(closesWithin(fd, boundMs));
  close(fd);
}

// A client that asks and never reads: once the output waiting for it passes
// the cap (64 KiB here) its connection is closed, whatever the protocol.
struct Flood {
  const char* name;
  std::uint16_t Servers::*port;
  std::function<std::string(int i)> ask;  // the i-th request for a 16 KiB reply
  std::function<void(int fd, std::uint16_t port)> open;
};

class NeverReads : public ::testing::TestWithParam<Flood> {};

TEST_P(NeverReads, IsClosedOnceItsOutputPassesTheCap) {
  Servers servers;
  const std::uint16_t port = servers.*GetParam().port;
  const int fd = connectLoopback(port, 4096);
  ASSERT_GE(fd, 0);
  if (GetParam().open) GetParam().open(fd, port);
  // Far more than the cap and the kernel's buffers together.
  bool closed = false;
  for (int i = 0; i < 2000 && !closed; ++i) {
    const std::string m = GetParam().ask(i);
    closed = send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN;
    if (!closed && errno == EAGAIN) {
      pollfd p{fd, POLLOUT | POLLRDHUP, 0};
      poll(&p, 1, 50);
      closed = (p.revents & (POLLRDHUP | POLLERR | POLLHUP)) != 0;
    }
  }
  EXPECT_TRUE(closed || closesWithin(fd, boundMs * 10));
  close(fd);
}

int hislipAsync = -1;
const Flood floods[] = {
    {"Raw", &Servers::rawPort, [](int) { return std::string("BIG?\n"); }, nullptr},
    {"Vxi11", &Servers::corePort,
     [](int i) {
       if (i % 2 == 0)
         return rpcCall(10 + i, rpc::coreProgram, rpc::deviceWrite, [](rpc::Writer& w) {
           rpc::put(w, rpc::WriteParms{1, 1000, 0, rpc::flagEnd, "BIG?\n"});
         });
       return rpcCall(10 + i, rpc::coreProgram, rpc::deviceRead, [](rpc::Writer& w) {
         rpc::put(w, rpc::ReadParms{1, 1 << 20, 1000, 0, 0, 0});
       });
     },
     [](int fd, std::uint16_t) { EXPECT_TRUE(vxi11Exchange(fd)); }},
    {"Hislip", &Servers::hislipPort,
     [](int i) {
       return hislipMessage(hs::Type::dataEnd, 0,
                            hs::firstMessageId + 2 * static_cast<std::uint32_t>(i), "BIG?\n");
     },
     [](int fd, std::uint16_t port) { EXPECT_TRUE(hislipHandshake(port, fd, &hislipAsync)); }},
};

INSTANTIATE_TEST_SUITE_P(Servers, NeverReads, ::testing::ValuesIn(floods),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelox::test

namespace kelox::test {
namespace {

// Closes fd with a reset (SO_LINGER 0): a client that went without a word.
void reset(int fd) {
  const linger now{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd);
}

// A session is abandoned when its client goes without closing it: a reset
// connection (raw, HiSLIP), a VXI-11 connection closed with its link still
// there; one the client closed is not (the gateway switches an output off
// on the first only).
TEST(Abandoned, OnlyASessionItsClientLeftWithoutClosingIsAbandoned) {
  Servers servers;
  const auto waitFor = [&](int n) {
    for (int i = 0; i < 200 && servers.abandoned() < n; ++i) std::this_thread::sleep_for(10ms);
    return servers.abandoned();
  };
  int fd = connectLoopback(servers.rawPort);
  ASSERT_TRUE(rawExchange(fd));
  close(fd);  // a raw socket's session ends with its connection
  fd = connectLoopback(servers.rawPort);
  ASSERT_TRUE(rawExchange(fd));
  reset(fd);
  EXPECT_EQ(waitFor(1), 1);

  fd = connectLoopback(servers.corePort);
  ASSERT_TRUE(vxi11Exchange(fd));  // create_link, never destroy_link
  close(fd);
  EXPECT_EQ(waitFor(2), 2);

  int async = -1;
  fd = connectLoopback(servers.hislipPort);
  ASSERT_TRUE(hislipHandshake(servers.hislipPort, fd, &async));
  close(async);
  close(fd);  // both channels closed: the session's orderly end
  fd = connectLoopback(servers.hislipPort);
  ASSERT_TRUE(hislipHandshake(servers.hislipPort, fd, &async));
  reset(fd);
  reset(async);
  EXPECT_EQ(waitFor(3), 3);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(servers.abandoned(), 3);  // the closed ones were not
}

// A raw-socket client has no locks of its own but keeps to the others': while
// a VXI-11 link holds the device's exclusive lock, raw lines wait (one
// client that goes while waiting takes its line with it), and the first
// waiting line goes once the lock is given back.
TEST(RawSocketLocks, ARawClientsLinesWaitWhileAnotherClientHoldsTheLock) {
  Servers servers;
  const int link = connectLoopback(servers.corePort);
  writeAll(link, rpcCall(2, rpc::coreProgram, rpc::createLink, [](rpc::Writer& w) {
            rpc::put(w, rpc::CreateLinkParms{0, true, 0, "inst0"});
          }));
  const std::string created = readBytes(link, 4 + 24 + 16);
  ASSERT_EQ(created.size(), 44u);
  ASSERT_EQ(created.substr(28, 4), std::string(4, '\0'));  // no error: linked and locked
  const auto* word = reinterpret_cast<const unsigned char*>(created.data() + 32);
  const std::uint32_t lid = std::uint32_t{word[0]} << 24 | word[1] << 16 | word[2] << 8 | word[3];

  const int waiting = connectLoopback(servers.rawPort);
  const int leaving = connectLoopback(servers.rawPort);
  writeAll(waiting, "Q?\n");
  writeAll(leaving, "Q?\n");
  pollfd p{waiting, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0) << "answered while another client held the lock";
  reset(leaving);  // a line waiting for the lock goes with its client
  std::this_thread::sleep_for(50ms);

  writeAll(link,
          rpcCall(3, rpc::coreProgram, rpc::deviceUnlock, [lid](rpc::Writer& w) { w.u32(lid); }));
  EXPECT_EQ(readBytes(link, 4 + 24 + 4).substr(28), std::string(4, '\0'));
  EXPECT_EQ(readBytes(waiting, 4), "A 1\n");
  close(waiting);
  close(link);
}

}  // namespace
}  // namespace kelox::test
