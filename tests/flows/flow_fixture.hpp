// The flows run against a real kelox-sim, over TCP, over its pseudo-terminal
// (ASRL), over VXI-11, over HiSLIP, as GPIB0::1::INSTR behind the simulator's Prologix
// adapter (TCP and pseudo-terminal) and (in the USB test machine) over USBTMC, through the real driver and the bundled VISA. Each
// test gets a fresh simulator, opened with identification check and reset,
// so state checking is on. The simulated clock stands still (--time-scale 0)
// unless a test moves it with advance(): trips and sequence steps happen at
// exact simulated times, never at the mercy of the machine's load.
#pragma once

#include <gtest/gtest.h>
#include <kelox_32.h>

#include <memory>
#include <string>
#include <vector>

#include "support/driver_session.hpp"
#include "support/sim_process.hpp"
#include "support/visa_status.hpp"

namespace kelox::flows {

using kelox::test::SimProcess;

struct Transport {
  std::string name;
  std::vector<std::string> options;  // how kelox-sim serves it
};

using kelox::test::hexStatus;

class FlowTest : public testing::TestWithParam<Transport> {
 protected:
  void SetUp() override { open({"--time-scale", "0"}); }
  void TearDown() override { close(); }

  // A fresh simulator with the transport's options and these, opened with
  // identification check and reset.
  void open(const std::vector<std::string>& options);
  void close();

  // Moves the simulated clock on (a control line of the simulator's own,
  // which answers nothing and leaves the event status alone).
  void advance(double seconds);
  // Sets the simulator's load resistor.
  void load(double ohms);

  // The instrument's last error number; reading it clears it.
  ViInt32 errorNumber();

  ViSession vi = VI_NULL;
  std::unique_ptr<SimProcess> sim;
};

}  // namespace kelox::flows
