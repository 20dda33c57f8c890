// A fake instrument and a driver session opened to it through the bundled
// VISA, without identification check or reset: state checking is off and
// kelox_init has exchanged nothing.
#pragma once

#include <gtest/gtest.h>
#include <kelox_32.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_instrument.hpp"

namespace kelox::test {

using Lines = std::vector<std::string>;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    ASSERT_NE(vi, static_cast<ViSession>(VI_NULL));
  }
  void TearDown() override {
    if (vi != VI_NULL) kelox_close(vi);
  }
  // Switches the "*ESR?" after every exchange on, answered with esrValue.
  void checkStatusWith(int esrValue) {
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

}  // namespace kelox::test

namespace kelox::test {

// The fake notices a closed connection on its own thread: wait (bounded)
// until it has.
inline bool disconnectedSoon(const FakeInstrument& fake) {
  for (int i = 0; i < 200 && fake.connected(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !fake.connected();
}

}  // namespace kelox::test
