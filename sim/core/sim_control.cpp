// "SIM:" control lines: the simulator's own switches, never the instrument's.
// They leave the event status alone; only their queries answer, and no fault
// applies to those answers.
#include <array>
#include <string>

#include "command_line.hpp"
#include "command_table.hpp"
#include "number_text.hpp"
#include "simulator.hpp"

namespace kelox::sim {

namespace {

constexpr double maxAdvanceSeconds = 1e6;

// The working set of one line. The references reach the shared simulator and the calling client's
// own countdown, so a setter changes them in place, while out gathers what control returns.
struct Control {
  Simulator& sim;
  long& dropCountdown;
  Outcome out;
};

using ControlFn = bool (*)(Control&, std::string_view value);

// A value that readSwitch cannot read leaves target as it was and returns false, which control
// turns into a refusal note.
bool setSwitch(bool& target, std::string_view value) {
  const auto on = readSwitch(value);
  if (on) target = *on;
  return on.has_value();
}

// A null set makes a name read-only, as TIME is, and a null query makes it write-only, as DROP and
// ERROR are. control tests for null before it calls either one.
struct ControlCommand {
  std::string_view name;
  ControlFn set;
  std::string (*query)(Simulator&);
};

const std::array<ControlCommand, 13> controlCommands{{
    {"DELAY",
     [](Control& c, std::string_view v) {
       long ms = 0;
       if (readIntegerIn(v, 0, 600000, ms) != Error::none) return false;
       // Reached only once the value has been read, so a refused line keeps the old delay. The
       // 600000 limit also lets the cast to int keep the value.
       c.sim.faults.delayMs = static_cast<int>(ms);
       return true;
     },
     [](Simulator& s) { return std::to_string(s.faults.delayMs); }},
    {"SILENT", [](Control& c, std::string_view v) { return setSwitch(c.sim.faults.silent, v); },
     [](Simulator& s) { return std::string(s.faults.silent ? "ON" : "OFF"); }},
    {"GARBAGE", [](Control& c, std::string_view v) { return setSwitch(c.sim.faults.garbage, v); },
     [](Simulator& s) { return std::string(s.faults.garbage ? "ON" : "OFF"); }},
    {"DROP",
     [](Control& c, std::string_view v) {
       if (v == "OFF") {
         c.dropCountdown = -1;
         return true;
       }
       long n = 0;
       if (readIntegerIn(v, 0, 1'000'000'000, n) != Error::none) return false;
       // DROP 0 closes after this very line, through the outcome, and leaves the countdown off at
       // -1. DROP 3 stores 3 and does not ask for a drop itself.
       if (n == 0) c.out.drop = true;
       c.dropCountdown = n == 0 ? -1 : n;
       return true;
     },
     nullptr},
    {"ERROR",
     [](Control& c, std::string_view v) {
       long bits = 0;
       if (readIntegerIn(v, 0, 255, bits) != Error::none) return false;
       c.sim.faults.errorBits = static_cast<std::uint8_t>(bits);
       return true;
     },
     nullptr},
    {"LOAD",
     [](Control& c, std::string_view v) {
       double ohms = 0.0;
       if (readRealIn(v, 0.001, 1e9, ohms) != Error::none) return false;
       c.sim.instrument.setLoadOhms(ohms);
       return true;
     },
     [](Simulator& s) { return formatFixed(s.instrument.loadOhms(), 3); }},
    {"ADVANCE",
     [](Control& c, std::string_view v) {
       double seconds = 0.0;
       if (readRealIn(v, 0.0, maxAdvanceSeconds, seconds) != Error::none) return false;
       c.sim.instrument.advance(seconds);
       return true;
     },
     nullptr},
    {"SRQ",
     [](Control& c, std::string_view v) {
       if (!v.empty()) return false;
       c.sim.serviceRequest = true;
       return true;
     },
     nullptr},
    {"NOSHORT",
     [](Control& c, std::string_view v) { return setSwitch(c.sim.faults.noShortPacket, v); },
     [](Simulator& s) { return std::string(s.faults.noShortPacket ? "ON" : "OFF"); }},
    {"BADTAG", [](Control& c, std::string_view v) { return setSwitch(c.sim.faults.wrongTag, v); },
     [](Simulator& s) { return std::string(s.faults.wrongTag ? "ON" : "OFF"); }},
    {"STALL", [](Control& c, std::string_view v) { return setSwitch(c.sim.faults.stall, v); },
     [](Simulator& s) { return std::string(s.faults.stall ? "ON" : "OFF"); }},
    {"TIME", nullptr, [](Simulator& s) { return formatFixed(s.instrument.now(), 3); }},
    {"RESET",
     [](Control& c, std::string_view v) {
       if (!v.empty()) return false;
       // These are the default faults, which can differ from the ones the simulator was started
       // with; only the load returns to its start value. A pending serviceRequest stays.
       c.sim.faults = Faults{};
       c.sim.instrument.setLoadOhms(c.sim.startLoadOhms);
       c.dropCountdown = -1;
       return true;
     },
     nullptr},
}};

}  // namespace

Outcome Client::control(std::string_view body) {
  const CommandLine c = splitCommandLine(body);
  Control ctl{sim_, dropCountdown_, {}};
  for (const ControlCommand& cmd : controlCommands) {
    if (cmd.name != c.header) continue;
    // A query must come without a value. With a delay of 250, the DELAY query replies "SIM:DELAY
    // 250" and a line feed.
    if (c.query && cmd.query && c.value.empty()) {
      ctl.out.reply = "SIM:" + c.header + " " + cmd.query(sim_) + "\n";
      return ctl.out;
    }
    if (!c.query && cmd.set && cmd.set(ctl, c.value)) return ctl.out;
    // Names are unique in the table, so a match that cannot be served ends the search: a query of
    // DROP, a set of TIME or a value the setter rejected. All of these, and unknown names, end in
    // the note with no reply.
    break;
  }
  ctl.out.note = "refused control line: SIM:" + std::string(body);
  return ctl.out;
}

}  // namespace kelox::sim
