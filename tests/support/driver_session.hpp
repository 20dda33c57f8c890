// The driver-session fixtures of every test:
// - DriverSession<Base>: a driver session on the scripted fake instrument,
//   opened through the real bundled VISA without identification check or
//   reset (state checking off, nothing exchanged), closed after the test;
// - OpenSession: a driver session on any resource (the fake, the simulator)
//   with a short time-out, closed on destruction;
// and what tests of driver calls share: statuses printed as hexadecimal,
// tables of exchanges, time bounds.
#pragma once

#include <gtest/gtest.h>
#include <kelox_32.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_instrument.hpp"
#include "support/visa_status.hpp"

namespace kelox::test {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

template <typename Base = ::testing::Test>
class DriverSession : public Base {
 protected:
  void SetUp() override {
    ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    ASSERT_NE(vi, static_cast<ViSession>(VI_NULL));
  }
  void TearDown() override {
    if (vi != VI_NULL) kelox_close(vi);
  }
  // "*ESR?" after every exchange, answered with esrValue.
  void checkState(int esrValue = 0) {
    fake.esr(esrValue);
    ASSERT_EQ(kelox_errorCheckState(vi, VI_TRUE), VI_SUCCESS);
  }
  // Shortens the VISA time-out so that tests of a silent instrument are quick.
  void shortTimeout(ViUInt32 ms = 200) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, ms), VI_SUCCESS);
  }

  FakeInstrument fake;
  ViSession vi = VI_NULL;
};

// A session with nothing exchanged yet.
using SessionTest = DriverSession<>;
template <typename Case>
using SessionTestWith = DriverSession<::testing::TestWithParam<Case>>;

// Short enough to keep the tests quick, long enough that a loaded machine
// does not turn a slow-but-good reply into a time-out.
inline constexpr ViUInt32 shortTimeoutMs = 500;
// Every call must end within its time-out plus this; generous on purpose,
// it bounds hangs, it does not measure speed.
inline constexpr auto timeBoundMargin = 3s;

class OpenSession {
 public:
  // Opens (identification and reset as asked); status() tells how it went.
  explicit OpenSession(const std::string& resource, ViBoolean idQuery = VI_FALSE,
                       ViBoolean reset = VI_FALSE) {
    status_ = kelox_init(resource.c_str(), idQuery, reset, &vi_);
    if (status_ >= VI_SUCCESS) setTimeout(shortTimeoutMs);
  }
  ~OpenSession() { close(); }
  OpenSession(const OpenSession&) = delete;
  OpenSession& operator=(const OpenSession&) = delete;

  ViSession vi() const { return vi_; }
  ViStatus status() const { return status_; }
  void setTimeout(ViUInt32 ms) { EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, ms), VI_SUCCESS); }
  void close() {
    if (vi_ != VI_NULL) {
      EXPECT_GE(kelox_close(vi_), VI_SUCCESS);
    }
    vi_ = VI_NULL;
  }

 private:
  ViSession vi_ = VI_NULL;
  ViStatus status_ = VI_SUCCESS;
};

// Runs f and returns how long it took.
template <typename F>
std::chrono::milliseconds timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// The fake notices a closed connection on its own thread: wait (bounded)
// until it has.
inline bool disconnectedSoon(const FakeInstrument& fake) {
  for (int i = 0; i < 200 && fake.connected(); ++i) std::this_thread::sleep_for(10ms);
  return !fake.connected();
}

// One case of a table: a driver call, the status it returns and exactly the
// lines it sends.
struct Exchange {
  const char* name;
  std::function<ViStatus(ViSession)> call;
  ViStatus status;
  Lines lines;
};
inline void PrintTo(const Exchange& c, std::ostream* os) { *os << c.name; }

// A table of exchanges run one case a test: the call's status and the lines
// it sent (none where it was refused).
class ExchangeTest : public SessionTestWith<Exchange> {
 protected:
  void expectExchange() {
    const Exchange& e = GetParam();
    EXPECT_EQ(e.call(vi), e.status);
    EXPECT_EQ(fake.lines(), e.lines);
  }
};

// Test names from the cases' name fields.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// Cases print as their names in failure messages.
template <typename Case>
requires requires(const Case& c) { std::string{c.name}; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Marks an output the call must not write.
inline constexpr ViInt32 untouched = -77;

// A reply line longer than any reply the driver takes a value from.
inline std::string oversizedReply(const std::string& start) {
  return start + std::string(2100, '7') + "\n";
}

}  // namespace kelox::test
