// Opening TCPIP SOCKET sessions: refused ports, host names, IPv6 literals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/fake_instrument.hpp"
#include "support/loopback_port.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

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
