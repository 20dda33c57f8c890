// A driver session on the scripted fake instrument for the driver's tests:
// opened through the real bundled VISA without identification check or reset
// (state checking off, nothing exchanged), closed after the test.
#pragma once

#include <gtest/gtest.h>
#include <kelox_32.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fake_instrument.hpp"

namespace kelox::test {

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

// One case of a table: a driver call, the status it returns and exactly the
// lines it sends.
struct Exchange {
  const char* name;
  std::function<ViStatus(ViSession)> call;
  ViStatus status;
  Lines lines;
};
inline void PrintTo(const Exchange& c, std::ostream* os) { *os << c.name; }

// A reply line longer than any reply the driver takes a value from.
inline std::string oversizedReply(const std::string& start) {
  return start + std::string(2100, '7') + "\n";
}

}  // namespace kelox::test
