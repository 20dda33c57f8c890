// The simulated supply: its settings and the state beside them (output,
// protection, registers, setup memories, sequencer, min/max capture), moved
// along by a simulated clock. No I/O; the command interpreter works on it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "error_table.hpp"
#include "load_model.hpp"
#include "sequencer.hpp"
#include "settings.hpp"

namespace kelox::sim {

inline constexpr int setupMemories = 12;
inline constexpr double defaultLoadOhms = 10.0;

// Condition register A bits.
inline constexpr int craConstantVoltage = 1, craConstantCurrent = 2, craConstantPower = 4,
                     craOcpTripped = 8, craOvpTripped = 16, craOutputOn = 32, craSinkOn = 64;
// Condition register B bits.
inline constexpr int crbVoltsBelow = 1, crbVoltsAbove = 2, crbAmpsBelow = 4, crbAmpsAbove = 8,
                     crbSequenceRunning = 16, crbSequenceHalted = 32, crbMinMaxOn = 64,
                     crbSsetOn = 128;
// Event register C bits (group C has events only).
inline constexpr int ercSequenceDone = 1, ercSetupSaved = 2, ercSetupRecalled = 4,
                     ercMinMaxReset = 8, ercReset = 16, ercProtectionTripped = 32;

struct Protection {
  bool tripped = false;
  bool pending = false;  // the level is exceeded; trips at dueAt
  double dueAt = 0.0;
};

struct MinMaxCapture {
  bool on = false;
  bool any = false;  // a sample was taken since the record was cleared
  double voltsMin = 0.0, voltsMax = 0.0, ampsMin = 0.0, ampsMax = 0.0;

  bool operator==(const MinMaxCapture&) const = default;
};

class Instrument {
 public:
  Instrument();

  // Simulated time, in seconds since start.
  double now() const { return clock_; }
  // Moves the clock on, one stretch per event (a step ends, a ramp crosses a
  // protection level, a protection trips). Passes of a run that repeat the one before are jumped
  // over whole, so the work is bounded by a few passes however far it goes.
  void advance(double seconds);
  // Stretches simulated so far: the work advance() has done, for tests.
  long stretchesSimulated() const { return stretches_; }
  // Seconds until the next thing that happens by itself (a step ends, a
  // protection trips); infinity when nothing will.
  double secondsToNextEvent() const;

  double loadOhms() const { return ohms_; }
  void setLoadOhms(double ohms);

  // Errors: the number for "ERROR?" and the event status bit.
  void report(Error e);
  void reportBits(std::uint8_t bits, Error e);
  std::uint8_t takeEsr();
  Error takeError();
  void clearStatus();  // *CLS

  // Re-evaluates the output after any change: measurement, protection,
  // condition registers and their events, min/max capture.
  void settle();

  const Measurement& measurement() const { return measured_; }
  int conditionA() const;
  int conditionB() const;
  int takeEvent(int group);  // reading an event register clears it
  // The latched events whose enable bits are set, groups A, B and C in
  // bits 0-7, 8-15 and 16-23: what asks for service.
  int enabledEvents() const;

  void setOutput(bool on);
  void reset();  // *RST
  void save(int memory);
  void recall(int memory);

  Error sequenceControl(int keyword);  // index in seqControlKeywords
  void minMaxState(bool on);
  void minMaxReset();

  // Public state the command handlers read and write; call settle() after.
  Settings settings;
  bool outputOn = false;
  int powerOnMode = 0;  // kept over *RST and not part of a setup
  std::array<int, 3> enable{0, 0, 0};
  std::array<Settings, setupMemories> memories{};
  Sequencer sequencer;
  MinMaxCapture capture;
  Protection ovp, ocp;

 private:
  // The state at the start of a pass of a run: when one pass starts exactly
  // as the one before it did, every further pass repeats it.
  struct PassMark {
    double clock = 0.0;
    int pass = 0;
    Settings settings;
    std::array<Settings, setupMemories> memories;
    bool outputOn = false, ovpTripped = false, ocpTripped = false, protectionPending = false;
    MinMaxCapture capture;
    std::array<int, 3> events;
    int conditionA = 0, conditionB = 0;
    Sequencer::Ramp ramp = Sequencer::Ramp::none;
    double rampFrom = 0.0, rampTo = 0.0, stepSeconds = 0.0;

    bool sameStateAs(const PassMark& o) const;
  };

  void watch(Protection& p, bool exceeded, double delay);
  void trip(Protection& p);
  void startRun(bool halted);
  void beginStep();
  void endStep();
  void nextStep();
  void applyRamp();
  double secondsToRampCrossing() const;
  std::optional<PassMark> skipRepeatedPasses(const std::optional<PassMark>& previous,
                                             double& seconds);
  double clampVolts(double v) const;
  double clampAmps(double a) const;

  double clock_ = 0.0;
  double ohms_ = defaultLoadOhms;
  std::uint8_t esr_ = 0;
  Error lastError_ = Error::none;
  std::array<int, 3> event_{0, 0, 0};
  int lastConditionA_ = 0, lastConditionB_ = 0;
  Measurement measured_;
  long stretches_ = 0;
};

}  // namespace kelox::sim
