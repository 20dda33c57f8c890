// Accepted argument values of the measurement and housekeeping functions,
// inclusive at both ends.
#pragma once

#include <kelox_32.h>

namespace kelox::measure {

inline constexpr ViReal64 lowestVoltage = 0.0;  // min/max voltage values (volts)
inline constexpr ViReal64 highestVoltage = 60.0;
inline constexpr ViReal64 lowestCurrent = 0.0;  // min/max current values (amperes)
inline constexpr ViReal64 highestCurrent = 180.0;
inline constexpr ViInt32 minEnable = 0;  // enable register contents
inline constexpr ViInt32 maxEnable = 255;
inline constexpr ViInt32 firstSetup = 1;  // setup memories
inline constexpr ViInt32 lastSetup = 12;

}  // namespace kelox::measure
