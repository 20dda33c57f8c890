/*
 * Pairs a simulator process with a driver session for each flow test and runs the same tests over
 * every listed transport. Opening starts the simulator first and then connects to the resource it
 * reports; closing goes the other way round. The helpers use that open session, so they need a
 * successful open before them.
 */
#include "flows/flow_fixture.hpp"

#include <cstdlib>

namespace kelox::flows {

void FlowTest::open(const std::vector<std::string>& options) {
  // SetUp has already opened once, so a test that calls open again must first give up that session
  // and simulator.
  close();
  std::vector<std::string> all = GetParam().options;
  all.insert(all.end(), options.begin(), options.end());
  sim = std::make_unique<SimProcess>(all);
  // Its simulator options equal those of gpib_prologix_tcp, so only the name tells them apart.
  if (GetParam().name == "gpib_linux") {
    // Board 0 as linux-gpib's, through the double of its library in front of
    // the simulator's bus.
    const std::string& boards = sim->gpibBoards();
    // Keeps what follows the last colon: "host:1234" gives "1234".
    setenv("KELOX_GPIB_DOUBLE_PORT", boards.substr(boards.rfind(':') + 1).c_str(), 1);
    setenv("KELOX_VISA_LIBGPIB", KELOX_GPIB_DOUBLE_PATH, 1);
    unsetenv("KELOX_VISA_GPIB_BOARDS");
  }
  ASSERT_STATUS(VI_SUCCESS, kelox_init(sim->resource().c_str(), VI_TRUE, VI_TRUE, &vi));
}

void FlowTest::close() {
  // EXPECT rather than ASSERT, so a failed close still clears vi and ends the simulator.
  if (vi != VI_NULL) EXPECT_STATUS(VI_SUCCESS, kelox_close(vi));
  vi = VI_NULL;
  sim.reset();
}

void FlowTest::advance(double seconds) {
  char line[64];
  // Three decimals make a millisecond the smallest step: 0.4 is sent as "SIM:ADVANCE 0.400".
  std::snprintf(line, sizeof line, "SIM:ADVANCE %.3f", seconds);
  ASSERT_STATUS(VI_SUCCESS, kelox_writeInstrData(vi, line));
}

void FlowTest::load(double ohms) {
  char line[64];
  std::snprintf(line, sizeof line, "SIM:LOAD %.3f", ohms);
  ASSERT_STATUS(VI_SUCCESS, kelox_writeInstrData(vi, line));
}

ViInt32 FlowTest::errorNumber() {
  // Starts at -1 so that a failed query is not mistaken for 0, no error.
  ViInt32 number = -1;
  ViChar unused[256];
  EXPECT_STATUS(VI_SUCCESS, kelox_error_query(vi, &number, unused));
  return number;
}

namespace {

// Every flow runs over each transport; over USB inside the USB test
// machine only (tools/usb-vm.sh), where the kernel's usbtmc driver is.
std::vector<Transport> transports() {
  std::vector<Transport> all{Transport{"tcp", {"--port", "0"}},
                             Transport{"pty", {"--pty"}},
                             Transport{"vxi11", {"--vxi11"}},
                             Transport{"gpib_prologix_tcp", {"--prologix"}},
                             Transport{"gpib_prologix_pty", {"--prologix", "--pty"}},
                             Transport{"gpib_linux", {"--prologix"}},
                             Transport{"hislip", {"--hislip"}}};
  if (auto usb = SimProcess::usbOptions(); !usb.empty()) all.push_back(Transport{"usb", usb});
  return all;
}

}  // namespace

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Transports, FlowTest, testing::ValuesIn(transports()),
                         [](const testing::TestParamInfo<Transport>& info) {
                           return info.param.name;
                         });

}  // namespace kelox::flows
