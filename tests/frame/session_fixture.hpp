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

#include "support/driver_session.hpp"

namespace kelox::test {

// A session with nothing exchanged yet.
using SessionTest = DriverSession<>;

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
