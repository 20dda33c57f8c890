// The simulator's fault switches, thrown by "SIM:" lines through the driver's
// own raw write, over the raw socket, VXI-11 and HiSLIP: each call under a fault ends in time with the error of the
// table, and once the fault is off the session gets its own replies again
// (the set point 12.5 V, never a late reply) unless the connection was closed.
#include <gtest/gtest.h>
#include <kelox_32.h>
#include <visa.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_session.hpp"
#include "support/sim_process.hpp"

namespace kelox::reliability {

using namespace kelox::test;

using kelox::test::SimProcess;
namespace {

enum class Call { set, typedGet, keywordGet, multiGet, rawRead };

ViStatus run(Call call, ViSession vi) {
  switch (call) {
    case Call::set:
      return kelox_SetVoltageValue(vi, 12.5);
    case Call::typedGet: {
      ViReal64 v = 0.0;
      return kelox_measOutVolt(vi, &v);
    }
    case Call::keywordGet: {
      ViInt32 mode = 0;
      return kelox_GetOutputMode(vi, &mode);
    }
    case Call::multiGet: {
      ViInt32 a = 0, b = 0;
      return kelox_GetTriggerMode(vi, &a, &b);
    }
    case Call::rawRead: {
      char buffer[256];
      ViInt32 count = 0;
      const ViStatus status = kelox_writeInstrData(vi, "UOUT?");
      if (status < VI_SUCCESS) return status;
      return kelox_readInstrData(vi, sizeof buffer, buffer, &count);
    }
  }
  return VI_ERROR_INV_SETUP;
}

struct SimFaultCase {
  const char* name;
  const char* faultOn;  // sent before the call
  bool checking;        // state checking on for the call
  Call call;
  ViStatus expected;
  const char* faultOff;  // sent after it ("" for none)
  bool connectionSurvives;
  bool replyArrivesLate = false;
  // Over VXI-11 and HiSLIP, where it differs: END outranks the termination character.
  std::optional<ViStatus> expectedOverVxi11 = std::nullopt;
};

const SimFaultCase simFaultCases[] = {
    {"DelayedReplyTimesOut", "SIM:DELAY 1000", false, Call::typedGet, VI_ERROR_TMO, "SIM:DELAY 0",
     true, true},
    {"SilentGetTimesOut", "SIM:SILENT ON", false, Call::keywordGet, VI_ERROR_TMO, "SIM:SILENT OFF",
     true},
    {"GarbageMultiFieldGet", "SIM:GARBAGE ON", false, Call::multiGet,
     VI_ERROR_INSTR_INTERPRETING_RESPONSE, "SIM:GARBAGE OFF", true},
    {"GarbageEventStatus", "SIM:GARBAGE ON", true, Call::set, VI_ERROR_INSTR_INTERPRETING_RESPONSE,
     "SIM:GARBAGE OFF", true},
    {"GarbageRawRead", "SIM:GARBAGE ON", false, Call::rawRead, VI_SUCCESS_TERM_CHAR,
     "SIM:GARBAGE OFF", true, false, VI_SUCCESS},
    {"ExecutionErrorBit", "SIM:ERROR 16", true, Call::set, KELOX_ERROR_INSTRUMENT_ERROR, "", true},
    {"DropAfterNextLine", "SIM:DROP 1", false, Call::typedGet, VI_SUCCESS, "", false},
    {"DropAtOnce", "SIM:DROP 0", false, Call::typedGet, VI_ERROR_CONN_LOST, "", false},
};

// Each case over the simulator's raw socket, VXI-11 and HiSLIP.
enum class Mode { socket, vxi11, hislip };
struct SimFaultRun {
  SimFaultCase c;
  Mode mode;
};

std::vector<SimFaultRun> simFaultRuns() {
  std::vector<SimFaultRun> runs;
  for (Mode mode : {Mode::socket, Mode::vxi11, Mode::hislip})
    for (const SimFaultCase& c : simFaultCases) runs.push_back({c, mode});
  return runs;
}

std::string runName(const SimFaultRun& run) {
  const char* const prefix[] = {"", "Vxi11_", "Hislip_"};
  return prefix[static_cast<int>(run.mode)] + std::string(run.c.name);
}

class SimFaults : public ::testing::TestWithParam<SimFaultRun> {};

TEST_P(SimFaults, EndInTimeAndTheSessionRecovers) {
  const SimFaultCase& c = GetParam().c;
  const Mode mode = GetParam().mode;
  const bool vxi11 = mode != Mode::socket;  // message-based: END on every reply
  SimProcess sim(mode == Mode::socket  ? std::vector<std::string>{}
                 : mode == Mode::vxi11 ? std::vector<std::string>{"--vxi11"}
                                       : std::vector<std::string>{"--hislip"});
  OpenSession s(sim.resource());
  ASSERT_EQ(s.status(), VI_SUCCESS);
  ASSERT_EQ(kelox_SetVoltageValue(s.vi(), 12.5), VI_SUCCESS);
  if (c.checking) {
    ASSERT_EQ(kelox_errorCheckState(s.vi(), VI_TRUE), VI_SUCCESS);
  }

  ASSERT_EQ(kelox_writeInstrData(s.vi(), c.faultOn), VI_SUCCESS);
  ViStatus status = VI_SUCCESS;
  const auto took = timed([&] { status = run(c.call, s.vi()); });
  const ViStatus expected = vxi11 && c.expectedOverVxi11 ? *c.expectedOverVxi11 : c.expected;
  EXPECT_EQ(hexStatus(status), hexStatus(expected));
  EXPECT_LT(took, std::chrono::milliseconds(shortTimeoutMs) + timeBoundMargin);

  // Let a delayed reply arrive first: it must not answer a later query.
  if (c.replyArrivesLate) std::this_thread::sleep_for(1500ms);
  if (*c.faultOff != '\0') {
    ASSERT_EQ(kelox_writeInstrData(s.vi(), c.faultOff), VI_SUCCESS);
  }
  ViReal64 volts = 0.0;
  const ViStatus next = kelox_GetVoltageValue(s.vi(), &volts);
  if (c.connectionSurvives) {
    EXPECT_EQ(hexStatus(next), hexStatus(VI_SUCCESS));
    EXPECT_DOUBLE_EQ(volts, 12.5) << "the next query got another reply";
  } else {
    EXPECT_LT(next, VI_SUCCESS) << hexStatus(next);
  }
  EXPECT_TRUE(sim.running());
}

INSTANTIATE_TEST_SUITE_P(Switches, SimFaults, ::testing::ValuesIn(simFaultRuns()),
                         [](const auto& info) {
                           return runName(info.param);
                         });

}  // namespace
}  // namespace kelox::reliability
