// Accepted argument values of the sequencer functions, inclusive at both ends.
#pragma once

#include <kelox_32.h>

namespace kelox::sequencer {

inline constexpr ViInt32 firstStep = 1;  // storage numbers and run range
inline constexpr ViInt32 lastStep = 4096;
inline constexpr ViInt32 minRepetition = 0;
inline constexpr ViInt32 maxRepetition = 255;
inline constexpr ViReal64 minTime = 0.001;   // default time and step time,
inline constexpr ViReal64 maxTime = 65.535;  // in the instrument's own unit
inline constexpr ViReal64 minVoltage = 0.0;  // step voltage (volts)
inline constexpr ViReal64 maxVoltage = 60.0;
inline constexpr ViReal64 minCurrent = 0.0;  // step current (amperes)
inline constexpr ViReal64 maxCurrent = 180.0;

}  // namespace kelox::sequencer
