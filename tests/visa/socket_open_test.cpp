// Opening TCPIP SOCKET sessions: refused ports, host names, IPv6 literals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/fake_instrument.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

// A socket bound to a loopback port; listening or not.
class LoopbackPort {
 public:
  LoopbackPort(int family, bool listening) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      len = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a4;
    }
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
          (!listening || ::listen(fd_, 4) == 0) &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (ok_) {
      port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_;
  bool ok_ = false;
  unsigned short port_ = 0;
};

TEST(SocketOpen, NothingListeningIsResourceNotFound) {
  LoopbackPort refused(AF_INET, false);  // bound, not listening: connections are refused
  ASSERT_TRUE(refused.ok());
  ViSession rm = VI_NULL, vi = 42;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  const std::string name = "TCPIP0::127.0.0.1::" + refused.port() + "::SOCKET";
  EXPECT_EQ(viOpen(rm, name.c_str(), VI_NULL, 2000, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
  viClose(rm);
}

TEST(SocketOpen, HostNameIsResolvedAndKeptAsWritten) {
  FakeInstrument fake;
  VisaSession s("TCPIP::LocalHost::" + std::to_string(fake.port()) + "::SOCKET");
  ASSERT_EQ(s.openStatus, VI_SUCCESS);
  EXPECT_EQ(s.getText(VI_ATTR_TCPIP_HOSTNAME), "LocalHost");
  EXPECT_EQ(s.getText(VI_ATTR_TCPIP_ADDR), "127.0.0.1");
  EXPECT_EQ(s.write("PING\n"), VI_SUCCESS);
  EXPECT_EQ(fake.waitLines(1), std::vector<std::string>{"PING"});
}

TEST(SocketOpen, BracketedIpv6Literal) {
  LoopbackPort server(AF_INET6, true);
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  VisaSession s("TCPIP::[::1]::" + server.port() + "::SOCKET");
  ASSERT_EQ(s.openStatus, VI_SUCCESS);
  EXPECT_EQ(s.getText(VI_ATTR_TCPIP_ADDR), "::1");
  EXPECT_EQ(s.getText(VI_ATTR_RSRC_NAME), "TCPIP0::[::1]::" + server.port() + "::SOCKET");
  const int conn = ::accept(server.fd(), nullptr, nullptr);
  ASSERT_GE(conn, 0);
  ASSERT_EQ(s.write("V6\n"), VI_SUCCESS);
  char got[3] = {};
  EXPECT_EQ(::recv(conn, got, sizeof got, MSG_WAITALL), 3);
  EXPECT_EQ(std::string(got, 3), "V6\n");
  ::close(conn);
}

}  // namespace
}  // namespace kelox::test
