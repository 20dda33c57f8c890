// The output into a resistor: which of the three set points limits, and what
// the meters read.
#pragma once

namespace kelox::sim {

enum class OutputMode { off = 0, cv = 1, cc = 2, ol = 3, cp = 4 };  // index in outputModeKeywords

struct Measurement {
  double volts = 0.0, amperes = 0.0, watts = 0.0;
  OutputMode mode = OutputMode::off;
};

// With the output on, the voltage is the lowest of the voltage set point, the
// current set point times R and the power set point's sqrt(P * R).
Measurement measureIntoResistor(bool outputOn, double uset, double iset, double pset, double ohms);

}  // namespace kelox::sim
