// The settings a setup memory holds and *RST restores. Indices are into the
// keyword lists of keyword_tables.hpp.
#pragma once

#include <array>

namespace kelox::sim {

struct Settings {
  double uset = 0.0, iset = 0.0, pset = 4000.0;  // volts, amperes, watts
  double ulLow = 0.0, ulHigh = 60.0, ilLow = 0.0, ilHigh = 180.0;
  bool ovpOn = true;
  double ovpLevel = 80.0, ovpDelay = 0.0;  // volts, seconds
  bool ocpOn = false;
  double ocpLevel = 240.0, ocpDelay = 0.0;  // amperes, seconds
  std::array<int, 2> display{1, 1};         // UO, IO
  int filter = 2;                           // 1 to 4
  bool sink = false;
  int regulation = 0;  // R
  std::array<int, 2> trigger{0, 0};
  std::array<int, 3> signal{0, 0, 0};
  bool sset = false;
  std::array<int, 2> analog{0, 0};  // uext, iext
  int repetition = 0;               // extra passes of a run
  double defaultTime = 1.0;         // seconds
  int seqStart = 1, seqStop = 1;
  std::array<double, 4> thresholds{0.0, 60.0, 0.0, 180.0};  // UI_C_SET: U min, U max, I min, I max

  bool operator==(const Settings&) const = default;
};

}  // namespace kelox::sim
