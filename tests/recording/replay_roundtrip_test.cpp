// From the recorder to the replay device: the driver's session with
// kelox-sim recorded over a raw socket and over VXI-11 gives the same lines
// and replies, and the socket recording, replayed to the messages the
// VXI-11 session wrote, answers each as the simulator did, without a
// mismatch.
#include <gtest/gtest.h>
#include <kelox_32.h>
#include <kelox_visa_io.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "recording/recording_reader.hpp"
#include "replay/replay_device.hpp"
#include "support/manual_executor.hpp"
#include "support/sim_process.hpp"

namespace kelox::test {
namespace {

namespace rec = kelox::recording;
namespace srv = kelox::server;
using namespace std::chrono_literals;

// The driver's session, recorded into path: init with reset, a set checked
// by the instrument, reads, a refused set and the error query.
void recordDriverSession(const std::string& resource, const std::string& path) {
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(rm, KELOX_ATTR_RECORD, reinterpret_cast<ViAttrState>(path.c_str())),
            VI_SUCCESS);
  ViSession vi = VI_NULL;
  ASSERT_EQ(kelox_init(resource.c_str(), VI_TRUE, VI_TRUE, &vi), VI_SUCCESS);
  viSetAttribute(rm, KELOX_ATTR_RECORD, 0);
  viClose(rm);
  EXPECT_EQ(kelox_ConfigureVoltage(vi, 12.0, 0.0, 30.0), VI_SUCCESS);
  ViReal64 volts = 0;
  EXPECT_EQ(kelox_GetVoltageValue(vi, &volts), VI_SUCCESS);
  EXPECT_EQ(kelox_SetVoltageValue(vi, 40.0), KELOX_ERROR_INSTRUMENT_ERROR);
  ViInt32 error = 0;
  EXPECT_EQ(kelox_error_query(vi, &error, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(kelox_close(vi), VI_SUCCESS);
}

rec::Recording readBack(const std::string& path) {
  std::string error;
  const auto r = rec::readFile(path, &error);
  EXPECT_TRUE(r.has_value()) << error;
  EXPECT_FALSE(r->damaged()) << r->firstDamage();
  return *r;
}

std::string tempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/kelox_roundtrip_" + std::to_string(getpid()) + "_" +
         name;
}

TEST(RecordingRoundTrip, ASocketRecordingReplaysToTheDriversVxi11Messages) {
  const std::string socketPath = tempPath("socket.jsonl"), vxi11Path = tempPath("vxi11.jsonl");
  ::unlink(socketPath.c_str());
  ::unlink(vxi11Path.c_str());
  {
    SimProcess sim;
    recordDriverSession(sim.resource(), socketPath);
  }
  {
    SimProcess sim({"--vxi11"});
    recordDriverSession(sim.resource(), vxi11Path);
  }
  const rec::Recording socketRecording = readBack(socketPath), vxi11Recording = readBack(vxi11Path);
  const auto overSocket = sim::replay::buildScript(socketRecording);
  const auto overVxi11 = sim::replay::buildScript(vxi11Recording);
  ASSERT_EQ(overSocket.sessions.size(), 1u);
  ASSERT_EQ(overVxi11.sessions.size(), 1u);
  const auto& a = overSocket.sessions[0].steps;
  const auto& b = overVxi11.sessions[0].steps;
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].line, b[i].line) << i;
    EXPECT_EQ(a[i].replies, b[i].replies) << a[i].line;
  }

  // The VXI-11 session's messages, each with END, to the socket recording.
  std::vector<std::string> reports;
  sim::replay::ReplayDevice device(
      overSocket, {false, false, [&](const std::string& t) { reports.push_back(t); }});
  ManualExecutor loop;
  auto session = device.open(loop, [](std::uint8_t) {});
  for (const rec::RecordedSession& s : rec::sessionsOf(vxi11Recording)) {
    for (const rec::Record* r : s.records) {
      if (!r->sent.empty()) {
        bool written = false;
        session->write(r->sent, r->sentEnd, srv::Clock::now() + 1s,
                       [&](srv::Outcome) { written = true; });
        ASSERT_TRUE(loop.runUntil([&] { return written; }));
      }
      if (!r->got.empty()) {
        std::optional<srv::ReadResult> got;
        session->read(4096, '\n', srv::Clock::now() + 1s,
                      [&](srv::ReadResult x) { got = std::move(x); });
        ASSERT_TRUE(loop.runUntil([&] { return got.has_value(); }, 2s));
        EXPECT_EQ(got->bytes, r->got) << "exchange " << r->exchange;
        EXPECT_TRUE(got->end);
      }
    }
  }
  session.reset();
  EXPECT_EQ(device.finish(), 0);
  EXPECT_TRUE(reports.empty()) << reports.front();
  ::unlink(socketPath.c_str());
  ::unlink(vxi11Path.c_str());
}

}  // namespace
}  // namespace kelox::test
