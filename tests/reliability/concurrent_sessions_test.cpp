// Separate sessions driven from separate threads at once, each against its
// own scripted instrument with replies of its own: every result must be that
// session's, and every line must reach that session's instrument. Build with
// -DKELOX_SANITIZE=thread to have data races reported.
#include <gtest/gtest.h>
#include <kelox_32.h>
#include <visa.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_session.hpp"
#include "support/fake_instrument.hpp"

namespace kelox::reliability {

using namespace kelox::test;
namespace {

constexpr int threadCount = 8;
constexpr int callsPerThread = 300;

struct Worker {
  test::FakeInstrument fake;
  std::vector<std::string> expectedLines;  // what this session must have sent
  std::vector<std::string> failures;
};

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

void fail(Worker& w, int call, const std::string& what, ViStatus status) {
  w.failures.push_back("call " + std::to_string(call) + ": " + what + " status " +
                       hexStatus(status));
}

// The replies tell the sessions apart: session n measures n + 0.25 volts and
// runs in the output mode n % 5.
void scriptInstrument(Worker& w, int n) {
  constexpr const char* modes[] = {"OFF", "CV", "CC", "OL", "CP"};
  w.fake.esr(0);
  w.fake.on("UOUT?", "UOUT " + fixed(n + 0.25, 3) + "\n");
  w.fake.on("MODE?", std::string("MODE ") + modes[n % 5] + "\n");
  w.fake.on("T_MODE?", n % 2 == 0 ? "T_MODE OFF,SEQ\n" : "T_MODE AIX,OUT\n");
  w.fake.on("IDN-RAW?", "RAW " + std::to_string(n) + "\n");
}

void drive(Worker& w, int n) {
  OpenSession s(w.fake.resource());
  if (s.status() < VI_SUCCESS) return fail(w, -1, "init", s.status());
  // Checking on for half the sessions: then every set also asks "*ESR?".
  const bool checking = n % 2 == 0;
  if (checking) kelox_errorCheckState(s.vi(), VI_TRUE);

  for (int call = 0; call < callsPerThread; ++call) {
    switch (call % 5) {
      case 0: {
        const double volts = n + (call % 100) * 0.01;
        const ViStatus st = kelox_SetVoltageValue(s.vi(), volts);
        if (st != VI_SUCCESS) fail(w, call, "SetVoltageValue", st);
        w.expectedLines.push_back("USET " + fixed(volts, 6));
        break;
      }
      case 1: {
        ViReal64 v = -1.0;
        const ViStatus st = kelox_measOutVolt(s.vi(), &v);
        if (st != VI_SUCCESS || std::fabs(v - (n + 0.25)) > 1e-9)
          fail(w, call, "measOutVolt " + fixed(v, 3), st);
        w.expectedLines.push_back("UOUT?");
        break;
      }
      case 2: {
        ViInt32 mode = -1;
        const ViStatus st = kelox_GetOutputMode(s.vi(), &mode);
        if (st != VI_SUCCESS || mode != n % 5)
          fail(w, call, "GetOutputMode " + std::to_string(mode), st);
        w.expectedLines.push_back("MODE?");
        break;
      }
      case 3: {
        ViInt32 a = -1, b = -1;
        const ViStatus st = kelox_GetTriggerMode(s.vi(), &a, &b);
        const bool right = n % 2 == 0 ? (a == 0 && b == 3) : (a == 6 && b == 1);
        if (st != VI_SUCCESS || !right) fail(w, call, "GetTriggerMode", st);
        w.expectedLines.push_back("T_MODE?");
        break;
      }
      case 4: {
        char buffer[64] = {};
        ViInt32 count = 0;
        ViStatus st = kelox_writeInstrData(s.vi(), "IDN-RAW?");
        if (st >= VI_SUCCESS) st = kelox_readInstrData(s.vi(), sizeof buffer - 1, buffer, &count);
        if (st < VI_SUCCESS || std::string(buffer, count) != "RAW " + std::to_string(n) + "\n") {
          fail(w, call, "raw read '" + std::string(buffer, count) + "'", st);
        }
        w.expectedLines.push_back("IDN-RAW?");
        break;
      }
    }
    // Gets with checking on ask "*ESR?" twice (typed) or once (keyword); sets once.
    if (checking) {
      const int esrs = call % 5 == 0 ? 1 : call % 5 == 1 ? 2 : call % 5 == 4 ? 0 : 1;
      for (int i = 0; i < esrs; ++i) w.expectedLines.push_back("*ESR?");
    }
  }
}

TEST(ConcurrentSessions, EachThreadGetsOnlyItsOwnReplies) {
  std::vector<std::unique_ptr<Worker>> workers;
  for (int n = 0; n < threadCount; ++n) {
    workers.push_back(std::make_unique<Worker>());
    scriptInstrument(*workers.back(), n);
  }
  std::vector<std::thread> threads;
  for (int n = 0; n < threadCount; ++n) threads.emplace_back(drive, std::ref(*workers[n]), n);
  for (auto& t : threads) t.join();

  for (int n = 0; n < threadCount; ++n) {
    Worker& w = *workers[n];
    SCOPED_TRACE("session " + std::to_string(n));
    EXPECT_TRUE(w.failures.empty())
        << w.failures.size() << " failures, first: " << w.failures.front();
    EXPECT_EQ(w.fake.waitLines(w.expectedLines.size()), w.expectedLines);
  }
}

}  // namespace
}  // namespace kelox::reliability
