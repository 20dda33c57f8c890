// One simulated supply and one client talking to it, no transport between.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/simulator.hpp"

namespace kelox::sim::test {

class SimTest : public ::testing::Test {
 protected:
  Simulator sim;
  Client client{sim};

  // The exact reply bytes of a line ("" when it gets none).
  std::string ask(std::string_view line) { return client.reply(line); }

  // Sends lines that must not answer.
  void send(std::initializer_list<std::string_view> lines) {
    for (auto line : lines) EXPECT_EQ(ask(line), "") << line;
  }

  // Reads and clears the event status register.
  std::string esr() { return ask("*ESR?"); }
  // Reads and clears the error number.
  std::string error() { return ask("ERROR?"); }
  // Both, as "<esr>/<error number>": the status a bad line leaves.
  std::string status() {
    std::string e = esr(), n = error();
    e.pop_back();
    return e + "/" + n.substr(6, n.size() - 7);
  }
  void advance(double seconds) { sim.instrument.advance(seconds); }
};

}  // namespace kelox::sim::test
