// The sequencer's memory and run position. The instrument (instrument.hpp)
// moves it along and applies its steps.
#pragma once

#include <array>

namespace kelox::sim {

inline constexpr int sequenceSteps = 4096;

struct SequenceStep {
  double volts = 0.0, amperes = 0.0, seconds = 0.0;
  int function = 0;  // index in seqFunctionKeywords; 0 (CLR) is an empty step
};

enum class RunState { ready = 0, running = 1, halted = 2 };  // index in seqStatusKeywords

struct Sequencer {
  std::array<SequenceStep, sequenceSteps> steps{};  // storage number n at index n - 1
  RunState state = RunState::ready;
  int storage = 0;           // storage number of the present step, 0 when ready
  int pass = 0;              // 1-based pass of the run range
  int position = 0;          // 1-based place of the step in the run range
  double stepSeconds = 0.0;  // length of the present step
  double remaining = 0.0;    // seconds left of it

  // A ramp step moves one set point linearly over the step's time.
  enum class Ramp { none, volts, amperes } ramp = Ramp::none;
  double rampFrom = 0.0, rampTo = 0.0;

  bool active() const { return state != RunState::ready; }
};

}  // namespace kelox::sim
