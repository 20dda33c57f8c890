// The sequencer's run: control keywords, stepping and what each step function does.
#include <algorithm>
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

}  // namespace kelox::sim
