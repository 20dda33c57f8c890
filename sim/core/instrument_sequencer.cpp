// The sequencer's run: control keywords, stepping and what each step function does.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "instrument.hpp"
#include "keyword_tables.hpp"

namespace kelox::sim {

namespace {

enum Control { go = 0, start = 1, stop = 2, step = 3, hold = 4 };

int passes(const Settings& s) { return s.repetition + 1; }

// The setup memory named by the two digits of Rnn and Snn.
int memoryOf(std::string_view function) { return (function[1] - '0') * 10 + (function[2] - '0'); }

}  // namespace

Error Instrument::sequenceControl(int keyword) {
  Sequencer& q = sequencer;
  switch (keyword) {
    case go:
      if (q.state == RunState::ready)
        startRun(false);
      else
        q.state = RunState::running;
      break;
    case start:
      startRun(false);
      break;
    case stop:
      q.state = RunState::ready;
      q.storage = q.pass = q.position = 0;
      q.ramp = Sequencer::Ramp::none;
      break;
    case step:
      if (q.state == RunState::ready)
        startRun(true);
      else
        nextStep();
      break;
    case hold:
      if (q.state == RunState::ready) return Error::notNow;
      q.state = RunState::halted;
      break;
    default:
      return Error::badSyntax;
  }
  settle();
  return Error::none;
}

void Instrument::startRun(bool halted) {
  Sequencer& q = sequencer;
  q.state = halted ? RunState::halted : RunState::running;
  q.pass = 1;
  q.position = 1;
  q.storage = settings.seqStart;
  beginStep();
}

// The step's set points go in at its start, held inside the limit windows.
void Instrument::beginStep() {
  Sequencer& q = sequencer;
  const SequenceStep& st = q.steps.at(q.storage - 1);
  const std::string_view f = seqFunctionKeywords.at(st.function);
  q.ramp = Sequencer::Ramp::none;
  q.stepSeconds = f == "CLR" ? settings.defaultTime : st.seconds;
  q.remaining = q.stepSeconds;
  const double volts = clampVolts(st.volts), amps = clampAmps(st.amperes);

  if (f == "CLR") return;  // an empty step holds the output for the default time
  if (f.size() == 3 && f[0] == 'R' && f[1] != 'U' && f[1] != 'I') {
    // Rnn recalls setup nn; the run keeps its own range, repetition and time.
    const Settings run = settings;
    settings = memories.at(memoryOf(f) - 1);
    settings.seqStart = run.seqStart;
    settings.seqStop = run.seqStop;
    settings.repetition = run.repetition;
    settings.defaultTime = run.defaultTime;
    return;
  }
  if (f == "RU") {
    q.ramp = Sequencer::Ramp::volts;
    q.rampFrom = settings.uset;
    q.rampTo = volts;
    settings.iset = amps;
    return;
  }
  if (f == "RI") {
    q.ramp = Sequencer::Ramp::amperes;
    q.rampFrom = settings.iset;
    q.rampTo = amps;
    settings.uset = volts;
    return;
  }
  settings.uset = volts;
  settings.iset = amps;
  if (f == "SOFF" || f == "S_ON")
    settings.sset = f == "S_ON";
  else if (f.starts_with("AU"))
    settings.analog[0] = f == "AUOF" ? 0 : f == "AUON" ? 1 : 2;
  else if (f.starts_with("AI"))
    settings.analog[1] = f == "AIOF" ? 0 : f == "AION" ? 1 : 2;
  else if (f[0] == 'S' && f.size() == 3)
    memories.at(memoryOf(f) - 1) = settings;
}

void Instrument::applyRamp() {
  Sequencer& q = sequencer;
  if (q.ramp == Sequencer::Ramp::none) return;
  const double done =
      q.stepSeconds > 0.0 ? std::clamp(1.0 - q.remaining / q.stepSeconds, 0.0, 1.0) : 1.0;
  const double value = q.rampFrom + (q.rampTo - q.rampFrom) * done;
  if (q.ramp == Sequencer::Ramp::volts)
    settings.uset = clampVolts(value);
  else
    settings.iset = clampAmps(value);
}

void Instrument::endStep() {
  Sequencer& q = sequencer;
  q.remaining = 0.0;
  applyRamp();  // a ramp ends on its target
  q.ramp = Sequencer::Ramp::none;
}

void Instrument::nextStep() {
  Sequencer& q = sequencer;
  endStep();
  settle();  // the step's last value is a sample too, however the time was cut up
  const int length = settings.seqStop - settings.seqStart + 1;
  if (q.position < length) {
    ++q.position;
    ++q.storage;
  } else if (q.pass < passes(settings)) {
    ++q.pass;
    q.position = 1;
    q.storage = settings.seqStart;
  } else {
    q.state = RunState::ready;
    q.storage = q.pass = q.position = 0;
    event_[2] |= ercSequenceDone;
    return;
  }
  beginStep();
}

bool Instrument::PassMark::sameStateAs(const PassMark& o) const {
  return !protectionPending && !o.protectionPending && settings == o.settings &&
         memories == o.memories && outputOn == o.outputOn && ovpTripped == o.ovpTripped &&
         ocpTripped == o.ocpTripped && capture == o.capture && events == o.events &&
         conditionA == o.conditionA && conditionB == o.conditionB && ramp == o.ramp &&
         rampFrom == o.rampFrom && rampTo == o.rampTo && stepSeconds == o.stepSeconds;
}

// Called at the start of each pass while advance() runs. A pass that starts
// from exactly the state the one before it started from repeats it step for
// step (the steps depend on nothing else), so as many whole passes as fit in
// the time left are done at once: the clock and the pass number move on.
std::optional<Instrument::PassMark> Instrument::skipRepeatedPasses(
    const std::optional<PassMark>& previous, double& seconds) {
  const auto mark = [this] {
    return PassMark{.clock = clock_,
                    .pass = sequencer.pass,
                    .settings = settings,
                    .memories = memories,
                    .outputOn = outputOn,
                    .ovpTripped = ovp.tripped,
                    .ocpTripped = ocp.tripped,
                    .protectionPending = ovp.pending || ocp.pending,
                    .capture = capture,
                    .events = event_,
                    .conditionA = lastConditionA_,
                    .conditionB = lastConditionB_,
                    .ramp = sequencer.ramp,
                    .rampFrom = sequencer.rampFrom,
                    .rampTo = sequencer.rampTo,
                    .stepSeconds = sequencer.stepSeconds};
  };
  PassMark now = mark();
  if (!previous || previous->pass + 1 != now.pass || !now.sameStateAs(*previous)) return now;
  const double length = now.clock - previous->clock;
  if (!(length > 0.0)) return now;
  const long left = passes(settings) - sequencer.pass;  // passes after this one
  const long whole = std::min(left, static_cast<long>(std::floor(seconds / length)));
  if (whole <= 0) return now;
  clock_ += static_cast<double>(whole) * length;
  seconds = std::max(0.0, seconds - static_cast<double>(whole) * length);
  sequencer.pass += static_cast<int>(whole);
  return mark();
}

}  // namespace kelox::sim
