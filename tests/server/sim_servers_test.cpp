// kelox-sim's servers as the layer runs them, through the bundled VISA:
// one device behind VXI-11 and HiSLIP at once, its lock shared by both; a
// service request that simulated time brings on by itself; --idle-timeout
// on the HiSLIP and Prologix servers; a Prologix client that never reads;
// --require-encryption with a users file --add-user wrote and the
// certificate kept at first use.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <visa.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hislip/hislip_codec.hpp"
#include "support/sim_process.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using namespace std::chrono_literals;

std::string query(const VisaSession& s, const std::string& line) {
  EXPECT_STATUS(VI_SUCCESS, s.write(line));
  return s.read().bytes;
}

// The port in "TCPIP0::127.0.0.1::hislip0,<port>::INSTR" or of a SOCKET/GPIB board.
std::uint16_t hislipPort(const std::string& resource) {
  return static_cast<std::uint16_t>(std::stoi(resource.substr(resource.find(',') + 1)));
}

bool closedWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  return poll(&p, 1, ms) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// One supply behind both servers: a lock taken over either keeps the other out.
TEST(SharedLocks, VxiElevenAndHislipShareTheDevicesLock) {
  SimProcess sim({"--vxi11", "--hislip", "--port", "0", "--time-scale", "0"});
  ASSERT_EQ(sim.resources().size(), 2u);
  VisaSession vxi(sim.resources()[0], 300), hislip(sim.resources()[1], 300);
  ASSERT_STATUS(VI_SUCCESS, vxi.openStatus);
  ASSERT_STATUS(VI_SUCCESS, hislip.openStatus);
  ASSERT_STATUS(VI_SUCCESS, vxi.write("USET 4\n"));
  EXPECT_EQ(query(hislip, "USET?\n"), "USET 4.000\n");  // the same supply

  ASSERT_STATUS(VI_SUCCESS, viLock(vxi.vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL));
  EXPECT_STATUS(VI_ERROR_TMO, viLock(hislip.vi, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL));
  ASSERT_STATUS(VI_SUCCESS, hislip.write("USET?\n"));  // held back until the lock goes
  EXPECT_STATUS(VI_ERROR_TMO, hislip.read().status);
  ASSERT_STATUS(VI_SUCCESS, viUnlock(vxi.vi));
  EXPECT_EQ(hislip.read().bytes, "USET 4.000\n");  // the held message ran once it went

  ASSERT_STATUS(VI_SUCCESS, viLock(hislip.vi, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL));
  EXPECT_STATUS(VI_ERROR_RSRC_LOCKED, vxi.write("USET 5\n"));
  // A lost client's lock goes with it.
  ASSERT_STATUS(VI_SUCCESS, viClose(hislip.vi));
  hislip.vi = VI_NULL;
  EXPECT_STATUS(VI_SUCCESS, vxi.write("USET 5\n"));
  EXPECT_EQ(query(vxi, "USET?\n"), "USET 5.000\n");
}

// The end of a run asks for service at its own time, without another line
// to look: the sequencer's timed events run by a timer on the loop.
TEST(TimedEvents, TheEndOfARunAsksForServiceByItself) {
  for (const char* server : {"--vxi11", "--hislip"}) {
    std::vector<std::string> options = {server, "--time-scale", "100"};
    if (std::string(server) == "--hislip") options.insert(options.end(), {"--port", "0"});
    SimProcess sim(options);
    VisaSession s(sim.resource());
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    ASSERT_STATUS(VI_SUCCESS, viEnableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
    // ERC bit 1: the sequence run ended. A 0.5 s step: 5 ms at this scale.
    ASSERT_STATUS(VI_SUCCESS, s.write("ERCE 1\nSTORE 1,5,1,0.5,NF\nSEQUENCE GO\n"));
    ViEventType type = 0;
    SCOPED_TRACE(server);
    EXPECT_STATUS(VI_SUCCESS, viWaitOnEvent(s.vi, VI_EVENT_SERVICE_REQ, 3000, &type, VI_NULL));
  }
}

// --idle-timeout holds on the HiSLIP and Prologix servers: idle connections
// (never a byte sent) go, and a real session gets in after them.
TEST(IdleTimeout, HislipAndPrologixCloseIdleConnections) {
  {
    SimProcess sim({"--hislip", "--port", "0", "--max-clients", "2", "--idle-timeout", "0.5"});
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(connectLoopback(hislipPort(sim.resource())));
    for (int fd : idle) {
      EXPECT_TRUE(closedWithin(fd, 1500));
      close(fd);
    }
    VisaSession s(sim.resource());
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
  }
  {
    SimProcess sim({"--prologix", "--max-clients", "2", "--idle-timeout", "0.5"});
    const std::string& boards = sim.gpibBoards();  // 0=prologix:tcp:127.0.0.1:<port>
    const auto port = static_cast<std::uint16_t>(std::stoi(boards.substr(boards.rfind(':') + 1)));
    std::vector<int> idle;
    for (int i = 0; i < 2; ++i) idle.push_back(connectLoopback(port));
    for (int fd : idle) {
      EXPECT_TRUE(closedWithin(fd, 1500));
      close(fd);
    }
    VisaSession s(sim.resource());
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
  }
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A Prologix client that asks and never reads stops being read, so it
// cannot grow the simulator: what it manages to send stays within the cap
// and the kernel's buffers, and the process stays small.
TEST(PrologixOutput, AClientThatNeverReadsIsNoLongerRead) {
  SimProcess sim({"--prologix"});
  const std::string& boards = sim.gpibBoards();
  const int fd =
      connectLoopback(static_cast<std::uint16_t>(std::stoi(boards.substr(boards.rfind(':') + 1))));
  ASSERT_GE(fd, 0);
  std::string burst;
  for (int i = 0; i < 4096; ++i) burst += "++ver\n";
  std::size_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end && sent < (256u << 20)) {
    const ssize_t n = send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 500) == 0) break;  // not taken for half a second: no longer read
  }
  EXPECT_LT(sent, 64u << 20) << "the simulator kept reading";
  EXPECT_LT(residentKiB(sim.pid()), 128 * 1024);
  close(fd);
}

std::string fileText(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// What the simulator has written on its standard error once `want` is in it.
std::string stderrUntil(const SimProcess& sim, const std::string& want) {
  return readUntil(sim.stderrFd(),
                   [&](const std::string& got) { return got.find(want) != std::string::npos; })
      .first;
}

// --require-encryption: the bundled VISA gets in with a credential (the
// kept certificate pinned by the fingerprint printed), is told without
// one that encryption and credentials are needed, and a HiSLIP 1.1 client
// is refused with FatalError 5; the log says so, and never the secret.
TEST(SecureSim, RequireEncryptionServesOnlyAuthenticatedSessions) {
  char pattern[] = "/tmp/kelox_secure_sim_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);  // where the certificate is kept
  const std::string users = dir + "/users", store = dir + "/credentials";
  ASSERT_EQ(std::system(("printf 'wonderland\\n' | " KELOX_SIM_PATH " --add-user alice --users " +
                         users + " 2>/dev/null")
                            .c_str()),
            0);
  struct stat st {};
  ASSERT_EQ(::stat(users.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fileText(users).find("wonderland"), std::string::npos);

  std::string fingerprint;
  {
    SimProcess sim(
        {"--hislip", "--port", "0", "--require-encryption", "--users", users, "--verbose"}, true);
    const std::string started = stderrUntil(sim, "\n");
    const std::size_t at = started.find("fingerprint SHA256:");
    ASSERT_NE(at, std::string::npos) << started;
    fingerprint = started.substr(at + 12, 7 + 64);
    EXPECT_NE(started.find(dir + "/kelox/hislip-cert.pem (made now)"), std::string::npos);
    ASSERT_EQ(::stat((dir + "/kelox/hislip-key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::ofstream(store) << "[lab]\nuser = alice\nsecret = wonderland\nfingerprint = "
                         << fingerprint << "\n";
    ::chmod(store.c_str(), 0600);
    ::setenv("KELOX_VISA_CREDENTIALS", store.c_str(), 1);
    const std::string secure = "TCPIP0::lab@" + sim.resource().substr(8);
    {
      VisaSession s(secure);
      ASSERT_STATUS(VI_SUCCESS, s.openStatus);
      EXPECT_EQ(query(s, "USET?\n"), "USET 0.000\n");
      EXPECT_EQ(s.getText(VI_ATTR_TCPIP_SASL_MECHANISM), "SCRAM-SHA-256-PLUS");
    }
    VisaSession plain(sim.resource());
    EXPECT_STATUS(VI_ERROR_NPERMISSION, plain.openStatus);

    const int fd = connectLoopback(hislipPort(sim.resource()));
    const auto hello =
        hislip::message(hislip::Type::initialize, 0,
                        hislip::initializeParameter(hislip::version11, 0x5445), "hislip0");
    writeAll(fd, std::string_view(reinterpret_cast<const char*>(hello.data()), hello.size()));
    const auto [answer, closed] = readUntil(fd, [](const std::string&) { return false; });
    close(fd);
    EXPECT_TRUE(closed);
    ASSERT_GE(answer.size(), hislip::headerSize);
    EXPECT_EQ(answer[2], char(hislip::Type::fatalError));
    EXPECT_EQ(answer[3], char(hislip::Fatal::secureConnectionFailed));

    const std::string log = stderrUntil(sim, "refused a HiSLIP 1.1 client");
    EXPECT_NE(log.find("authenticated 'alice' with SCRAM-SHA-256-PLUS"), std::string::npos) << log;
    EXPECT_NE(log.find("refused a HiSLIP 1.1 client"), std::string::npos) << log;
    EXPECT_EQ(log.find("wonderland"), std::string::npos);
  }
  // The kept certificate is the next start's too.
  {
    SimProcess sim({"--hislip", "--port", "0", "--tls"}, true);
    const std::string started = stderrUntil(sim, "\n");
    EXPECT_NE(started.find(fingerprint), std::string::npos) << started;
    EXPECT_EQ(started.find("(made now)"), std::string::npos);
  }
  ::unsetenv("KELOX_VISA_CREDENTIALS");
  ::unsetenv("XDG_CONFIG_HOME");
  std::system(("rm -rf " + dir).c_str());
}

// The secure options that cannot work are refused before anything is served.
TEST(SecureSim, OptionsThatCannotWorkAreRefused) {
  char pattern[] = "/tmp/kelox_secure_options_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const std::string open = dir + "/open-users";
  std::ofstream(open) << "# nobody\n";
  ::chmod(open.c_str(), 0644);
  struct Row {
    std::vector<std::string> args;
    int status;
  };
  const Row rows[] = {
      {{"--hislip", "--require-encryption"}, 2},                   // nobody could authenticate
      {{"--require-encryption", "--anonymous"}, 2},                // no HiSLIP
      {{"--hislip", "--users", open}, 2},                          // no TLS
      {{"--hislip", "--tls", "--cert", open}, 2},                  // a certificate without its key
      {{"--hislip", "--port", "0", "--tls", "--users", open}, 1},  // a file others may read
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    EXPECT_EQ(runToEnd(row.args).first, row.status);
  }
  ::unsetenv("XDG_CONFIG_HOME");
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace kelox::test
