// The replay device, driven directly through the device interface on a
// manual executor: recordings made over one interface replayed as another
// would send them, mismatches reported in words and answered as unknown
// lines, the replay back in step after them, timing, lenient answers from
// the simulated supply behind the replay, control lines, status bytes,
// service requests and clears.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/rack.hpp"
#include "device/sim_device.hpp"
#include "recording/recording_format.hpp"
#include "recording/recording_reader.hpp"
#include "replay/replay_device.hpp"
#include "replay/script.hpp"
#include "server/log.hpp"
#include "support/manual_executor.hpp"

namespace kelox::test {
namespace {

namespace rec = kelox::recording;
namespace srv = kelox::server;
using kelox::sim::replay::ReplayDevice;
using kelox::sim::replay::ReplayOptions;
using kelox::sim::replay::Script;
using namespace std::chrono_literals;

// A recording written the way the recorder writes one.
class Recorded {
 public:
  Recorded& open(const std::string& resource = "TCPIP0::127.0.0.1::5025::SOCKET", long code = 0) {
    ++session_;
    n_ = 0;
    return call("open", code == 0 ? "VI_SUCCESS" : "VI_ERROR_RSRC_NFOUND", code,
                ",\"rsrc\":\"" + resource + "\"");
  }
  Recorded& write(const std::string& bytes, bool end = false) {
    return call("write", "VI_SUCCESS", 0, bytesField("sent", bytes, end));
  }
  Recorded& read(const std::string& bytes, bool end = false,
                 const std::string& status = "VI_SUCCESS_TERM_CHAR", long us = 40) {
    const long code = status == "VI_ERROR_TMO" ? -1073807339L
                      : status == "VI_SUCCESS" ? 0
                                               : 1073676293L;
    return call("read", status, code, bytesField("got", bytes, end), us);
  }
  Recorded& query(const std::string& sent, const std::string& got, long us = 40) {
    return call("queryf", "VI_SUCCESS", 0,
                bytesField("sent", sent, false) + bytesField("got", got, false), us);
  }
  Recorded& statusByte(int value) {
    return call("stb", "VI_SUCCESS", 0, ",\"stb\":" + std::to_string(value));
  }
  Recorded& trigger() { return call("trigger", "VI_SUCCESS", 0, ""); }
  Recorded& clear() { return call("clear", "VI_SUCCESS", 0, ""); }
  Recorded& serviceRequest() {
    text_ += "{\"kind\":\"event\",\"pid\":7,\"s\":" + std::to_string(session_) +
             ",\"n\":" + std::to_string(++n_) + ",\"event\":\"service_request\"}\n";
    return *this;
  }
  Script script() const {
    std::istringstream in(text_);
    const rec::Recording r = rec::read(in);
    EXPECT_FALSE(r.damaged()) << r.firstDamage();
    return kelox::sim::replay::buildScript(r);
  }

 private:
  static std::string bytesField(const std::string& name, const std::string& bytes, bool end) {
    std::string f = ",\"" + name + "\":\"";
    rec::appendJsonBytes(f, bytes.data(), bytes.size());
    return f + "\",\"" + name + "_end\":" + (end ? "true" : "false");
  }
  Recorded& call(const std::string& op, const std::string& status, long code,
                 const std::string& more, long us = 20) {
    text_ += "{\"kind\":\"call\",\"pid\":7,\"s\":" + std::to_string(session_) +
             ",\"n\":" + std::to_string(++n_) + ",\"op\":\"" + op +
             "\",\"us\":" + std::to_string(us) + ",\"status\":\"" + status +
             "\",\"code\":" + std::to_string(code) + more + "}\n";
    return *this;
  }
  std::string text_;
  int session_ = 0, n_ = 0;
};

// The driver's checked set and a get over a raw socket: the line and
// "*ESR?" in one write.
Recorded socketSetAndGet() {
  Recorded r;
  r.open()
      .query("*IDN?\n", "*IDN MAKER,PSU 1,SN7,1.0\n")
      .write("USET 12.000000\n*ESR?\n")
      .read("0\n")
      .write("UOUT?\n")
      .read("UOUT 11.998\n", false, "VI_SUCCESS_TERM_CHAR", 80000);
  return r;
}

// One client of the device, run on its own manual executor.
class Client {
 public:
  explicit Client(ReplayDevice& device) {
    session_ = device.open(loop_, [this](std::uint8_t stb) { serviceRequests.push_back(stb); });
  }

  srv::Outcome write(const std::string& bytes, bool end = true) {
    std::optional<srv::Outcome> got;
    session_->write(bytes, end, srv::Clock::now() + 1s, [&](srv::Outcome o) { got = o; });
    EXPECT_TRUE(loop_.runUntil([&] { return got.has_value(); }));
    return got.value_or(srv::Outcome::ioError);
  }
  srv::ReadResult read(std::chrono::milliseconds wait = 100ms, std::size_t max = 1024,
                       int termChar = '\n') {
    std::optional<srv::ReadResult> got;
    session_->read(max, termChar, srv::Clock::now() + wait,
                   [&](srv::ReadResult r) { got = std::move(r); });
    EXPECT_TRUE(loop_.runUntil([&] { return got.has_value(); }, wait + 1s));
    return got.value_or(srv::ReadResult{.outcome = srv::Outcome::ioError});
  }
  // The reply to a query line, or "(timed out)".
  std::string ask(const std::string& line) {
    write(line + "\n");
    const srv::ReadResult r = read();
    return r.outcome == srv::Outcome::ok ? r.bytes : "(timed out)";
  }
  std::uint8_t statusByte() {
    std::optional<std::uint8_t> got;
    session_->readStatusByte(srv::Clock::now() + 1s,
                             [&](srv::Outcome, std::uint8_t b) { got = b; });
    EXPECT_TRUE(loop_.runUntil([&] { return got.has_value(); }));
    return got.value_or(0xFF);
  }
  void run() { loop_.runDue(); }
  void close() { session_.reset(); }
  srv::DeviceSession& session() { return *session_; }
  ManualExecutor& loop() { return loop_; }

  std::vector<std::uint8_t> serviceRequests;

 private:
  ManualExecutor loop_;
  std::unique_ptr<srv::DeviceSession> session_;
};

struct Reports {
  std::vector<std::string> lines;
  ReplayOptions options(bool lenient = false, bool timing = false, srv::Device* model = nullptr) {
    return {timing, lenient, [this](const std::string& text) { lines.push_back(text); }, model};
  }
};

// The simulated supply behind a replay, its clock stopped. Its sessions run
// on the replay's loops; its own loop (event timers) is never run here.
struct Model {
  kelox::sim::Supply supply{{}, kelox::sim::defaultLoadOhms, 0.0};
  srv::Log log{false};
  ManualExecutor loop;
  kelox::sim::SimDevice device{supply, loop, 4096, log, ""};
};

TEST(ReplayScript, LinesAndRepliesAreTheSameWhicheverInterfaceCarriedThem) {
  Recorded overVxi11;  // two messages with END, the second without a line feed
  overVxi11.open("TCPIP0::127.0.0.1::inst0::INSTR")
      .query("*IDN?\n", "*IDN MAKER,PSU 1,SN7,1.0\n")
      .write("USET 12.000000\n", true)
      .write("*ESR?", true)
      .read("0", true, "VI_SUCCESS")
      .write("UOUT?\r\n", true)
      .read("UOUT 11.998\n", true, "VI_SUCCESS", 80000);
  for (const Script& script : {socketSetAndGet().script(), overVxi11.script()}) {
    ASSERT_EQ(script.sessions.size(), 1u);
    const auto& steps = script.sessions[0].steps;
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].line, "*IDN?");
    EXPECT_EQ(steps[1].line, "USET 12.000000");
    EXPECT_TRUE(steps[1].replies.empty());
    EXPECT_EQ(steps[2].line, "*ESR?");
    ASSERT_EQ(steps[2].replies.size(), 1u);
    EXPECT_EQ(steps[2].replies[0].substr(0, 1), "0");
    EXPECT_EQ(steps[3].line, "UOUT?");
    EXPECT_EQ(steps[3].replies, std::vector<std::string>{"UOUT 11.998\n"});
    EXPECT_EQ(steps[3].delayMicros, 80000);
    EXPECT_EQ(script.identity, "*IDN MAKER,PSU 1,SN7,1.0");
  }
  const Script socketScript = socketSetAndGet().script();
  const auto& socket = socketScript.sessions[0].steps;
  EXPECT_EQ(socket[2].exchange, 3);  // the set's write, its second line
  EXPECT_EQ(socket[2].part, 2);
}

TEST(ReplayScript, RepliesGoToTheQueriesThatGotThemAndEventsStayInPlace) {
  Recorded r;
  r.open()
      .write("A?\nB?\n")
      .read("A 1\n")
      .read("B 2\n")
      .write("SILENT?\n")
      .read("", false, "VI_ERROR_TMO")  // that query got no reply
      .write("C?\n")
      .read("C 3\n")
      .write("D?\n")
      .clear()  // dropped the reply to D?
      .trigger()
      .serviceRequest()
      .statusByte(0x50);
  r.open("TCPIP0::127.0.0.1::1::SOCKET", -1);  // an open that failed
  const Script script = r.script();
  ASSERT_EQ(script.sessions.size(), 1u) << "the failed open is left out";
  const auto& s = script.sessions[0];
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const auto& step : s.steps) got.push_back({step.line, step.replies});
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"A?", {"A 1\n"}}, {"B?", {"B 2\n"}}, {"SILENT?", {}},
      {"C?", {"C 3\n"}}, {"D?", {}},        {"*TRG", {}}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(s.steps.back().serviceRequests, 1);
  EXPECT_EQ(s.statusBytes, std::vector<int>{0x50});
}

TEST(ReplayDevice, ASocketRecordingReplaysOverMessagesWithEnd) {
  Reports reports;
  ReplayDevice device(socketSetAndGet().script(), reports.options());
  Client c(device);
  EXPECT_EQ(c.ask("*IDN?"), "*IDN MAKER,PSU 1,SN7,1.0\n");
  EXPECT_EQ(c.write("USET 12.000000\n"), srv::Outcome::ok);
  c.write("*ESR?", true);  // END ends the line
  const srv::ReadResult esr = c.read();
  EXPECT_EQ(esr.bytes, "0\n");
  EXPECT_TRUE(esr.end);
  EXPECT_TRUE(esr.termChar);
  // A reply read in pieces: the count, then the rest with END.
  c.write("UOUT?\n");
  const srv::ReadResult part = c.read(100ms, 4);
  EXPECT_EQ(part.bytes, "UOUT");
  EXPECT_FALSE(part.end);
  EXPECT_EQ(c.read().bytes, " 11.998\n");
  c.close();
  EXPECT_EQ(device.finish(), 0);
  EXPECT_TRUE(reports.lines.empty()) << reports.lines.front();
  const srv::Identity id = device.identity();
  EXPECT_EQ(id.manufacturer + "|" + id.model + "|" + id.serialNumber + "|" + id.firmwareRevision,
            "MAKER|PSU 1|SN7|1.0");
}

TEST(ReplayDevice, AMismatchIsNamedAnsweredAsAnUnknownLineAndTheReplayGetsBackInStep) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // what the client sends after *IDN?
    std::vector<std::string> answers;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"a changed set point takes the recorded line's place",
       {"USET 13.000000", "*ESR?", "UOUT?"},
       {"", "32\n", "UOUT 11.998\n"},
       "replay: mismatch: session 1, exchange 3: expected \"USET 12.000000\", received \"USET "
       "13.000000\""},
      {"a line put in leaves the recorded one expected",
       {"OUTP ON", "USET 12.000000", "*ESR?", "UOUT?"},
       {"", "", "32\n", "UOUT 11.998\n"},
       "replay: mismatch: session 1, exchange 3: expected \"USET 12.000000\", received \"OUTP "
       "ON\""},
      {"a line left out is skipped",
       {"*ESR?", "UOUT?"},
       {"0\n", "UOUT 11.998\n"},
       "replay: mismatch: session 1, exchange 3: expected \"USET 12.000000\", received \"*ESR?\", "
       "recorded 1 line "
       "later (left out)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Reports reports;
    ReplayDevice device(socketSetAndGet().script(), reports.options());
    Client c(device);
    c.ask("*IDN?");
    for (std::size_t i = 0; i < k.lines.size(); ++i) {
      if (k.answers[i].empty()) {
        c.write(k.lines[i] + "\n");
      } else {
        EXPECT_EQ(c.ask(k.lines[i]), k.answers[i]) << k.lines[i];
      }
    }
    c.close();
    EXPECT_EQ(device.finish(), 1);
    ASSERT_EQ(reports.lines.size(), 1u) << reports.lines.back();
    EXPECT_EQ(reports.lines[0], k.report);
  }
}

TEST(ReplayDevice, ClientsThatStopEarlyComeExtraOrNeverComeAreMismatches) {
  Reports reports;
  Recorded two = socketSetAndGet();
  two.open().write("OUTP OFF\n");
  ReplayDevice device(two.script(), reports.options());
  {
    // A connection that says nothing takes no recorded session, though its
    // server reads from the start (as a raw socket's does).
    Client probe(device);
    EXPECT_EQ(probe.read(10ms).outcome, srv::Outcome::timedOut);
  }
  {
    Client c(device);
    c.ask("*IDN?");
    c.write("USET 12.000000\n");
  }
  {
    Client second(device);
    EXPECT_EQ(second.ask("*IDN?"), "(timed out)");  // the second session wrote no query
  }
  {
    Client third(device);
    third.write("OUTP OFF\n");
  }
  EXPECT_EQ(device.finish(), 4);
  const std::vector<std::string> expected = {
      "replay: mismatch: session 1, exchange 3 (its line 2): the client went; the recording goes "
      "on with \"*ESR?\" "
      "(2 recorded lines not sent)",
      "replay: mismatch: session 2, exchange 2: expected \"OUTP OFF\", received \"*IDN?\"",
      "replay: mismatch: session 2, exchange 2: the client went; the recording goes on with \"OUTP "
      "OFF\" (1 recorded "
      "line not sent)",
      "replay: mismatch: a client beyond the recording's 2 sessions sent \"OUTP OFF\"",
  };
  EXPECT_EQ(reports.lines, expected);
}

TEST(ReplayDevice, WithTimingARepliesComesAsLateAsItWasRecorded) {
  Reports reports;
  ReplayDevice device(socketSetAndGet().script(), reports.options(false, true));
  Client c(device);
  c.ask("*IDN?");
  c.write("USET 12.000000\n*ESR?\n");
  c.read();
  c.write("UOUT?\n");
  EXPECT_EQ(c.read(20ms).outcome, srv::Outcome::timedOut) << "recorded 80 ms late";
  EXPECT_EQ(c.read(1000ms).bytes, "UOUT 11.998\n");
  EXPECT_EQ(device.finish(), 0);
}

TEST(ReplayDevice, LenientAnswersRecordedQueriesAnywhereAndTheModelTheRest) {
  Recorded r;  // recorded on a supply whose range goes beyond the model's 60 V
  r.open()
      .write("USET 70.000000\n*ESR?\n")
      .read("0\n")
      .write("UOUT?\n")
      .read("UOUT 1.000\n")
      .write("UOUT?\n")
      .read("UOUT 2.000\n");
  Reports reports;
  Model model;
  ReplayDevice device(r.script(), reports.options(true, false, &model.device));
  Client c(device);
  c.write("USET 70.000000\n");  // recorded: followed by the model, which refuses it
  EXPECT_EQ(c.ask("*ESR?"), "0\n") << "the recording's account, not the model's refusal";
  EXPECT_EQ(c.ask("USET 5"), "(timed out)");  // a set: to the model, no reply
  EXPECT_EQ(c.ask("USET?"), "USET 5.000\n");  // not recorded: the model, which took the set
  EXPECT_EQ(c.ask("UOUT?"), "UOUT 1.000\n");
  EXPECT_EQ(c.ask("UOUT?"), "UOUT 2.000\n");
  EXPECT_EQ(c.ask("UOUT?"), "UOUT 2.000\n") << "the last recorded reply again";
  EXPECT_EQ(c.ask("BOGUS?"), "(timed out)");
  EXPECT_EQ(c.ask("ISET 500"), "(timed out)");
  EXPECT_EQ(c.ask("*ESR?"), "48\n")
      << "the model's command error for the unknown line and execution error for the range";
  c.close();
  EXPECT_EQ(device.finish(), 0);
  EXPECT_TRUE(reports.lines.empty());
}

TEST(ReplayDevice, ControlLinesGoToTheModelAndAreNoPartOfTheReplay) {
  Recorded r;
  r.open().write("SIM:DELAY 0\n").write("SIM:TIME?\n").read("SIM:TIME 0.000\n");  // a control link
  r.open();  // opened and closed without a word
  r.open()
      .query("*IDN?\n", "*IDN MAKER,PSU 1,SN7,1.0\n")
      .write("SIM:LOAD 5\n")
      .write("USET 12.000000\n*ESR?\n")
      .read("0\n");
  const Script script = r.script();
  ASSERT_EQ(script.sessions.size(), 1u) << "only the instrument's session";
  std::vector<std::string> lines;
  for (const auto& step : script.sessions[0].steps) lines.push_back(step.line);
  EXPECT_EQ(lines, (std::vector<std::string>{"*IDN?", "USET 12.000000", "*ESR?"}));

  Reports reports;
  Model model;
  ReplayDevice device(script, reports.options(false, false, &model.device));
  {
    Client control(device);
    EXPECT_EQ(control.ask("SIM:TIME?"), "SIM:TIME 0.000\n") << "the model's answer";
  }
  Client c(device);
  EXPECT_EQ(c.ask("*IDN?"), "*IDN MAKER,PSU 1,SN7,1.0\n");
  c.write("sim:load 5\n");
  EXPECT_EQ(c.ask("USET 12.000000\n*ESR?"), "0\n");
  c.close();
  EXPECT_EQ(device.finish(), 0);
  EXPECT_TRUE(reports.lines.empty()) << reports.lines.front();
}

TEST(ReplayDevice, StatusBytesServiceRequestsAndClear) {
  Recorded r;
  r.open("TCPIP0::127.0.0.1::inst0::INSTR")
      .write("INIT\n", true)
      .serviceRequest()
      .statusByte(0x50)
      .write("DATA?\n", true)
      .read("DATA 1\n", true, "VI_SUCCESS");
  Reports reports;
  ReplayDevice device(r.script(), reports.options());
  Client c(device);
  c.write("INIT\n");
  c.run();
  EXPECT_EQ(c.serviceRequests, std::vector<std::uint8_t>{0x40});
  EXPECT_EQ(c.statusByte(), 0x50) << "the recorded status byte";
  EXPECT_EQ(c.statusByte(), 0x00) << "then as things stand: no reply waiting, the request reported";
  c.write("DATA?\n");
  c.run();
  EXPECT_EQ(c.statusByte(), 0x10) << "a reply waiting";
  // A clear drops the reply and ends a read under way.
  std::optional<srv::ReadResult> pending;
  c.session().clear(srv::Clock::now() + 1s, [](srv::Outcome) {});
  c.session().read(64, '\n', srv::Clock::now() + 1s,
                   [&](srv::ReadResult x) { pending = std::move(x); });
  c.session().clear(srv::Clock::now() + 1s, [](srv::Outcome) {});
  c.loop().runUntil([&] { return pending.has_value(); });
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->outcome, srv::Outcome::cleared);
  EXPECT_EQ(c.read(20ms).outcome, srv::Outcome::timedOut) << "the reply went with the clear";
  EXPECT_EQ(device.finish(), 0);
}

TEST(ReplayDevice, OverlongLinesAndAbandonedReadsAreSafe) {
  Reports reports;
  ReplayDevice device(socketSetAndGet().script(), reports.options());
  Client c(device);
  for (int i = 0; i < 3; ++i) c.write(std::string(rec::maxRecordedBytes / 2, 'x'), false);
  c.write("\n");
  ASSERT_EQ(reports.lines.size(), 1u);
  EXPECT_EQ(reports.lines[0].rfind(
                "replay: mismatch: a line longer than 1048576 bytes where session 1, exchange 2 "
                "expects \"*IDN?\"",
                0),
            0u)
      << reports.lines[0];
  EXPECT_EQ(c.ask("*IDN?"), "*IDN MAKER,PSU 1,SN7,1.0\n") << "the next line is served";
  // A session destroyed with a read under way: its completion never runs.
  bool called = false;
  c.session().read(64, '\n', srv::Clock::now() + 50ms, [&](srv::ReadResult) { called = true; });
  ManualExecutor& loop = c.loop();
  c.close();
  loop.runUntil([] { return false; }, 100ms);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kelox::test
