#include "instrument.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace kelox::sim {

namespace {
// Simulated times are sums of decimals; compare them with a little slack.
constexpr double timeSlack = 1e-9;
// A protection level crossed in the middle of a ramp is found to within this.
constexpr double crossingPrecision = 1e-9;
}  // namespace

Instrument::Instrument() { settle(); }

void Instrument::setLoadOhms(double ohms) {
  ohms_ = ohms;
  settle();
}

void Instrument::report(Error e) { reportBits(esrBitOf(e), e); }

void Instrument::reportBits(std::uint8_t bits, Error e) {
  esr_ |= bits;
  lastError_ = e;
}

std::uint8_t Instrument::takeEsr() { return std::exchange(esr_, 0); }
Error Instrument::takeError() { return std::exchange(lastError_, Error::none); }

void Instrument::clearStatus() {
  esr_ = 0;
  lastError_ = Error::none;
  event_ = {0, 0, 0};
}

int Instrument::takeEvent(int group) { return std::exchange(event_.at(group), 0); }

int Instrument::enabledEvents() const {
  int summary = 0;
  for (int group = 0; group < 3; ++group) summary |= (event_[group] & enable[group]) << (8 * group);
  return summary;
}

double Instrument::secondsToNextEvent() const {
  double next = std::numeric_limits<double>::infinity();
  if (sequencer.state == RunState::running) {
    next = std::min(next, std::max(sequencer.remaining, 0.0));
    next = std::min(next, secondsToRampCrossing());
  }
  for (const Protection* p : {&ovp, &ocp})
    if (p->pending) next = std::min(next, std::max(p->dueAt - clock_, 0.0));
  return next;
}

// The output moves monotonically along a ramp (the load model is monotone in
// each set point), so what a ramp does is seen at the step's two ends (the
// min/max extremes, the register events), except one moment in between: the
// output first going over a protection level, where the protection's delay
// starts. That moment is found by bisection; no ramp is sampled tick by tick.
double Instrument::secondsToRampCrossing() const {
  const Sequencer& q = sequencer;
  const double never = std::numeric_limits<double>::infinity();
  if (q.ramp == Sequencer::Ramp::none || !outputOn || !(q.remaining > 0.0)) return never;
  const Settings& s = settings;
  const auto exceedsAfter = [&](double after) {  // a protection not yet pending would be
    const double done = q.stepSeconds > 0.0
                            ? std::clamp(1.0 - (q.remaining - after) / q.stepSeconds, 0.0, 1.0)
                            : 1.0;
    const double value = q.rampFrom + (q.rampTo - q.rampFrom) * done;
    const bool volts = q.ramp == Sequencer::Ramp::volts;
    const Measurement m = measureIntoResistor(true, volts ? clampVolts(value) : s.uset,
                                              volts ? s.iset : clampAmps(value), s.pset, ohms_);
    return (s.ovpOn && !ovp.pending && m.volts > s.ovpLevel) ||
           (s.ocpOn && !ocp.pending && m.amperes > s.ocpLevel);
  };
  if (exceedsAfter(0.0) || !exceedsAfter(q.remaining)) return never;
  double below = 0.0, above = q.remaining;
  while (above - below > crossingPrecision) {
    const double mid = (below + above) / 2;
    (exceedsAfter(mid) ? above : below) = mid;
  }
  return std::max(above, crossingPrecision);
}

void Instrument::advance(double seconds) {
  if (!(seconds > 0.0)) return;
  std::optional<PassMark> passStart;  // where the present pass of a run began
  // The guard is a last resort only: repeated passes are jumped over, so a
  // run costs a few passes of steps, each one or two stretches.
  for (long guard = 0; seconds > 0.0 && guard < 50'000'000; ++guard) {
    const double h = std::min(seconds, secondsToNextEvent());
    clock_ += h;
    seconds -= h;
    ++stretches_;
    bool newPass = false;
    if (sequencer.state == RunState::running) {
      sequencer.remaining -= h;
      if (sequencer.remaining <= timeSlack) {
        const int pass = sequencer.pass;
        nextStep();
        newPass = sequencer.state == RunState::running && sequencer.pass != pass;
      } else {
        applyRamp();
      }
    }
    settle();
    if (newPass) passStart = skipRepeatedPasses(passStart, seconds);
  }
}

double Instrument::clampVolts(double v) const {
  return std::clamp(v, settings.ulLow, settings.ulHigh);
}
double Instrument::clampAmps(double a) const {
  return std::clamp(a, settings.ilLow, settings.ilHigh);
}

void Instrument::watch(Protection& p, bool exceeded, double delay) {
  if (!exceeded) {
    p.pending = false;
    return;
  }
  if (!p.pending) {
    p.pending = true;
    p.dueAt = clock_ + delay;
  }
  if (clock_ + timeSlack >= p.dueAt) trip(p);
}

void Instrument::trip(Protection& p) {
  p.pending = false;
  p.tripped = true;
  outputOn = false;
  event_[2] |= ercProtectionTripped;
}

void Instrument::settle() {
  const Settings& s = settings;
  measured_ = measureIntoResistor(outputOn, s.uset, s.iset, s.pset, ohms_);
  // After one trip the output is off, so the other cannot trip on the same values.
  watch(ovp, outputOn && s.ovpOn && measured_.volts > s.ovpLevel, s.ovpDelay);
  watch(ocp, outputOn && s.ocpOn && measured_.amperes > s.ocpLevel, s.ocpDelay);
  if (!outputOn) {
    measured_ = Measurement{};
    ovp.pending = ocp.pending = false;
  }
  if (capture.on) {
    const Measurement& m = measured_;
    if (!capture.any) {
      capture.voltsMin = capture.voltsMax = m.volts;
      capture.ampsMin = capture.ampsMax = m.amperes;
      capture.any = true;
    } else {
      capture.voltsMin = std::min(capture.voltsMin, m.volts);
      capture.voltsMax = std::max(capture.voltsMax, m.volts);
      capture.ampsMin = std::min(capture.ampsMin, m.amperes);
      capture.ampsMax = std::max(capture.ampsMax, m.amperes);
    }
  }
  // Event registers latch the condition bits that came on.
  const int a = conditionA(), b = conditionB();
  event_[0] |= a & ~lastConditionA_;
  event_[1] |= b & ~lastConditionB_;
  lastConditionA_ = a;
  lastConditionB_ = b;
}

int Instrument::conditionA() const {
  int bits = 0;
  switch (measured_.mode) {
    case OutputMode::cv:
      bits |= craConstantVoltage;
      break;
    case OutputMode::cc:
      bits |= craConstantCurrent;
      break;
    case OutputMode::cp:
      bits |= craConstantPower;
      break;
    default:
      break;
  }
  if (ocp.tripped) bits |= craOcpTripped;
  if (ovp.tripped) bits |= craOvpTripped;
  if (outputOn) bits |= craOutputOn;
  if (settings.sink) bits |= craSinkOn;
  return bits;
}

int Instrument::conditionB() const {
  int bits = 0;
  const auto& t = settings.thresholds;
  if (outputOn) {
    if (measured_.volts < t[0]) bits |= crbVoltsBelow;
    if (measured_.volts > t[1]) bits |= crbVoltsAbove;
    if (measured_.amperes < t[2]) bits |= crbAmpsBelow;
    if (measured_.amperes > t[3]) bits |= crbAmpsAbove;
  }
  if (sequencer.state == RunState::running) bits |= crbSequenceRunning;
  if (sequencer.state == RunState::halted) bits |= crbSequenceHalted;
  if (capture.on) bits |= crbMinMaxOn;
  if (settings.sset) bits |= crbSsetOn;
  return bits;
}

void Instrument::setOutput(bool on) {
  // Switching on re-arms a tripped protection; it trips again if the cause remains.
  if (on) ovp.tripped = ocp.tripped = false;
  outputOn = on;
  settle();
}

void Instrument::reset() {
  settings = Settings{};
  outputOn = false;
  ovp = ocp = Protection{};
  sequencer.state = RunState::ready;
  sequencer.storage = sequencer.pass = sequencer.position = 0;
  sequencer.ramp = Sequencer::Ramp::none;
  capture = MinMaxCapture{};
  event_[2] |= ercReset;
  settle();
}

void Instrument::save(int memory) {
  memories.at(memory - 1) = settings;
  event_[2] |= ercSetupSaved;
}

void Instrument::recall(int memory) {
  settings = memories.at(memory - 1);
  event_[2] |= ercSetupRecalled;
  settle();
}

void Instrument::minMaxState(bool on) {
  if (on && !capture.on) capture.any = false;  // switching on starts a new record
  capture.on = on;
  settle();
}

void Instrument::minMaxReset() {
  capture.any = false;
  capture.voltsMin = capture.voltsMax = capture.ampsMin = capture.ampsMax = 0.0;
  event_[2] |= ercMinMaxReset;
  settle();
}

}  // namespace kelox::sim
