// Soak: many session cycles, many calls on one session, and a simulator
// facing many connections and hostile input. Short by default; KELOX_SOAK=long
// runs the long form (10,000 cycles, 100,000 calls, 1,000 connections).
#include <gtest/gtest.h>
#include <kelox_32.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <visa.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_session.hpp"
#include "reliability/process_stats.hpp"
#include "support/fake_instrument.hpp"
#include "support/raw_client.hpp"
#include "support/sim_process.hpp"

namespace kelox::reliability {

using namespace kelox::test;

using kelox::test::SimProcess;
namespace {

bool longForm() {
  const char* soak = std::getenv("KELOX_SOAK");
  return soak != nullptr && std::string(soak) == "long";
}

int pick(int shortCount, int longCount) { return longForm() ? longCount : shortCount; }

// The figures of a soak, on a line of their own for tools/reliability.sh.
template <typename... Args>
void report(const char* format, Args... args) {
  std::printf("[ soak     ] ");
  std::printf(format, args...);
  std::printf("\n");
}

// Resident memory also grows for reasons of the allocator; under the
// sanitizers (quarantine, shadow memory) it says nothing, and leaks are
// reported by the leak checker instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool rssMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool rssMeaningful = false;
#else
constexpr bool rssMeaningful = true;
#endif
#else
constexpr bool rssMeaningful = true;
#endif
constexpr long rssGrowthBoundKb = 16 * 1024;

constexpr const char* simManufacturer = "TARVELL-OSTRANIK";

// A loopback port that nobody listens on (bound once, then released).
std::string nobodyListening() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return "TCPIP0::127.0.0.1::" + std::to_string(ntohs(a.sin_port)) + "::SOCKET";
}

TEST(Soak, InitCloseCyclesLeaveNoDescriptorsOrMemoryBehind) {
  test::FakeInstrument good, wrongMaker;
  good.on("*IDN?", "*IDN TARVELL-OSTRANIK,PSU 60-180,SIM000001,1.00-SIM\n");
  wrongMaker.on("*IDN?", "*IDN OTHER-WORKS,PSU 60-180,X1,2.0\n");
  const std::string nobody = nobodyListening();

  // Four kinds in turn: with and without identification, a wrong
  // manufacturer, and nothing listening.
  const auto cycle = [&](int i) {
    ViSession vi = 42;
    ViStatus status = VI_SUCCESS;
    switch (i % 4) {
      case 0:
      case 1:
        status =
            kelox_init(good.resource().c_str(), i % 4 == 0 ? VI_TRUE : VI_FALSE, VI_FALSE, &vi);
        if (status != VI_SUCCESS) return "init " + hexStatus(status);
        status = kelox_close(vi);
        if (status != VI_SUCCESS) return "close " + hexStatus(status);
        break;
      case 2:
        status = kelox_init(wrongMaker.resource().c_str(), VI_TRUE, VI_FALSE, &vi);
        if (status != VI_ERROR_FAIL_ID_QUERY || vi != VI_NULL)
          return "wrong maker " + hexStatus(status);
        break;
      case 3:
        status = kelox_init(nobody.c_str(), VI_TRUE, VI_FALSE, &vi);
        if (status >= VI_SUCCESS || vi != VI_NULL) return "nobody " + hexStatus(status);
        break;
    }
    if (i % 100 == 0) {
      good.clearLines();
      wrongMaker.clearLines();
    }
    return std::string();
  };

  // The fakes live in this process: count only once they have seen the last
  // connection close.
  const auto settledFdCount = [&] {
    for (int i = 0; i < 200 && (good.connected() || wrongMaker.connected()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return openFdCount();
  };

  for (int i = 0; i < 40; ++i) ASSERT_EQ(cycle(i), "") << "warm-up cycle " << i;
  const int fds = settledFdCount();
  const long rss = residentKb();
  const int cycles = pick(300, 10000);
  for (int i = 0; i < cycles; ++i) ASSERT_EQ(cycle(i), "") << "cycle " << i;

  const int fdsAfter = settledFdCount();
  const long rssAfter = residentKb();
  report("%d init/close cycles: open descriptors %d -> %d, VmRSS %ld -> %ld kB", cycles, fds,
         fdsAfter, rss, rssAfter);
  EXPECT_EQ(fdsAfter, fds);
  if (rssMeaningful) {
    EXPECT_LT(rssAfter - rss, rssGrowthBoundKb) << "VmRSS from " << rss << " kB";
  }
}

TEST(Soak, OneSessionMakesManyMixedCallsWithoutAnError) {
  SimProcess sim;
  OpenSession s(sim.resource(), VI_TRUE, VI_TRUE);  // state checking on
  ASSERT_EQ(s.status(), VI_SUCCESS);
  const ViSession vi = s.vi();
  const int calls = pick(2000, 100000);

  double volts = 0.0;
  ViInt32 trigger1 = 0, trigger2 = 0;
  for (int i = 0; i < calls; ++i) {
    ViStatus status = VI_SUCCESS;
    switch (i % 6) {
      case 0:
        volts = (i / 6 % 600) * 0.1;
        status = kelox_SetVoltageValue(vi, volts);
        break;
      case 1: {
        ViReal64 v = -1.0;
        status = kelox_GetVoltageValue(vi, &v);
        ASSERT_NEAR(v, volts, 0.0005) << "call " << i;
        break;
      }
      case 2:
        status = kelox_SetCurrentValue(vi, (i / 6 % 180) * 1.0);
        break;
      case 3: {
        ViReal64 v = -1.0;
        status = kelox_measOutVolt(vi, &v);
        ASSERT_TRUE(std::isfinite(v) && v >= 0.0) << "call " << i << ": " << v;
        break;
      }
      case 4: {
        trigger1 = i / 6 % 9;
        trigger2 = i / 54 % 9;
        status = kelox_ConfigureTriggerMode(vi, trigger1, trigger2);
        if (status != VI_SUCCESS) break;
        ViInt32 a = -1, b = -1;
        status = kelox_GetTriggerMode(vi, &a, &b);
        ASSERT_EQ(a, trigger1) << "call " << i;
        ASSERT_EQ(b, trigger2) << "call " << i;
        break;
      }
      case 5: {
        ViInt32 mode = -1;
        status = kelox_GetOutputMode(vi, &mode);
        ASSERT_TRUE(mode >= 0 && mode <= 4) << "call " << i << ": " << mode;
        break;
      }
    }
    ASSERT_EQ(hexStatus(status), hexStatus(VI_SUCCESS)) << "call " << i;
  }
  report("%d mixed calls on one session against kelox-sim: no error", calls);
}

// "*IDN?" on a connection of its own, answered with the manufacturer.
bool answersIdentification(std::uint16_t port) {
  test::RawClient c = test::RawClient::tcp(port);
  c.send("*IDN?\n");
  return c.readLine().find(simManufacturer) != std::string::npos;
}

// Sends "*IDN?" on an open connection and reads lines (bounded) until the
// identification comes; earlier lines may answer what came before.
bool answersIdentificationOn(test::RawClient& c) {
  c.send("\n*IDN?\n");
  for (int i = 0; i < 50; ++i) {
    const std::string line = c.readLine();
    if (line.empty()) return false;  // nothing within 5 s, or closed
    if (line.find(simManufacturer) != std::string::npos) return true;
  }
  return false;
}

TEST(Soak, SimulatorSurvivesManyConnectionsLongLinesAndNoise) {
  SimProcess sim;
  const int connections = pick(100, 1000);

  for (int i = 0; i < connections; ++i)
    ASSERT_TRUE(answersIdentification(sim.port())) << "connection " << i;

  // Some at once: a tenth of them, 16 at a time (the simulator serves 64).
  for (int round = 0; round < connections / 160 + 1; ++round) {
    std::vector<std::thread> threads;
    std::vector<int> answered(16, 0);
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] { answered[t] = answersIdentification(sim.port()); });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 16; ++t) EXPECT_TRUE(answered[t]) << "round " << round << " client " << t;
  }

  // A 1 MB line without a line feed: the others are still served, and so is
  // this connection once its line ends.
  test::RawClient longLine = test::RawClient::tcp(sim.port());
  longLine.send(std::string(1 << 20, 'A'));
  EXPECT_TRUE(answersIdentification(sim.port()));
  EXPECT_TRUE(answersIdentificationOn(longLine));

  // Random bytes, NUL and line feeds included.
  std::mt19937 random(20261222);
  std::string noise(256 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  test::RawClient noisy = test::RawClient::tcp(sim.port());
  noisy.send(noise);
  EXPECT_TRUE(answersIdentificationOn(noisy));
  EXPECT_TRUE(answersIdentification(sim.port()));
  EXPECT_TRUE(sim.running());
  report(
      "kelox-sim: %d connections one by one, %d at once, a 1 MB line, %zu random bytes; "
      "still answering",
      connections, 16 * (connections / 160 + 1), noise.size());
}

}  // namespace
}  // namespace kelox::reliability
