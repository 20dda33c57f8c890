/*
 * Runs the lines a client sends against the shared Simulator and says what to send back.
 * handleLine passes "SIM:" lines to control and the rest to the instrument, then applies the
 * faults in force to the reply. Clients share the instrument and the faults, while each keeps its
 * own drop countdown.
 */
#include <utility>

#include "command_line.hpp"
#include "interpreter.hpp"
#include "simulator.hpp"

namespace kelox::sim {

Simulator::Simulator(Faults start, double startLoad) : faults(start), startLoadOhms(startLoad) {
  instrument.setLoadOhms(startLoad);
}

// Only bits that were off at the last call raise serviceRequest: with 1 seen and 3 now, 3 & ~1 = 2
// is new.
void Simulator::noteEnabledEvents() {
  const int now = instrument.enabledEvents();
  if (now & ~enabledEventsSeen_) serviceRequest = true;
  enabledEventsSeen_ = now;
}

namespace {

bool isControlLine(std::string_view line) {
  constexpr std::string_view prefix = "SIM:";
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c =
        line[i] >= 'a' && line[i] <= 'z' ? static_cast<char>(line[i] - 'a' + 'A') : line[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Client::Client(Simulator& sim) : sim_(sim), dropCountdown_(sim.faults.dropAfter) {}

// True on the Nth counted line: a count of 2 gives false, then true, then false again. A count of
// 0 or less stays put and drops nothing.
bool Client::countDown() {
  if (dropCountdown_ <= 0) return false;
  return --dropCountdown_ == 0;
}

Outcome Client::handleLine(std::string_view line) {
  const std::string_view trimmed = trimBlanks(line);
  if (trimmed.empty()) return {};
  if (isControlLine(trimmed)) {
    const bool last = countDown();
    Outcome out = control(trimmed.substr(4));
    out.drop = out.drop || last;
    sim_.noteEnabledEvents();  // SIM:ADVANCE may run the clock into one
    return out;
  }
  const bool last = countDown();

  Instrument& in = sim_.instrument;
  std::optional<std::string> reply = execute(in, trimmed);
  // exchange empties errorBits, so an injected error hits one instrument line. Coming after
  // execute, it replaces that line's own last error.
  if (const std::uint8_t bits = std::exchange(sim_.faults.errorBits, 0))
    in.reportBits(bits, Error::simulated);
  sim_.noteEnabledEvents();

  Outcome out;
  out.drop = last;
  // A silent query has still run, so an event register it reads is cleared all the same.
  if (!reply || sim_.faults.silent) return out;
  out.reply = sim_.faults.garbage ? std::string(garbageReply) : std::move(*reply);
  out.reply += '\n';
  out.delayMs = sim_.faults.delayMs;
  return out;
}

Outcome Client::handleOverlongLine() {
  sim_.instrument.report(Error::lineTooLong);
  return Outcome{.drop = countDown()};
}

}  // namespace kelox::sim
