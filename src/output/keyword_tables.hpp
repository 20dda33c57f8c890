// The keyword tables of the output family. A caller's value is the index of
// its keyword; each table ends with a null entry.
#pragma once

#include "frame/settings.hpp"

namespace kelox::output {

// Suffix of a limit command for limitType KELOX_MIN and KELOX_MAX.
inline constexpr const char* limitSuffixes[] = {"_L", "_H", nullptr};

// Output and front panel.
inline constexpr const char* outputModeKeywords[] = {"OFF", "CV", "CC", "OL", "CP", nullptr};
inline constexpr const char* powerOnModeKeywords[] = {"RST", "RCL", "SBY", nullptr};
inline constexpr const char* displayAKeywords[] = {"OFF", "UO", "US", "PS", nullptr};
inline constexpr const char* displayBKeywords[] = {"OFF", "IO", "IS", "PO", nullptr};
inline constexpr const char* regulationKeywords[] = {"R", "L", nullptr};

// Trigger modes, signal outputs and analog interface: one table serves every
// position of its command.
inline constexpr const char* triggerModeKeywords[] = {"OFF", "OUT", "SQS", "SEQ", "LLO",
                                                      "MIN", "AIX", "AIU", "AII", nullptr};
inline constexpr const char* signalFunctionKeywords[] = {
    "OFF", "ON", "OUT", "MODE", "SEQ", "SSET", "U_LO", "U_HI", "I_LO", "I_HI", nullptr};
inline constexpr const char* analogInterfaceKeywords[] = {"OFF", "ON", "SSET", nullptr};

}  // namespace kelox::output
