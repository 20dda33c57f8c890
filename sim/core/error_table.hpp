// Errors the instrument reports: the number "ERROR?" gives and the bit of the
// standard event status register it sets. The table is documented in
// sim/README.md; keep the two in step.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelox::sim {

// Standard event status register bits.
inline constexpr std::uint8_t esrQueryError = 0x04;
inline constexpr std::uint8_t esrDeviceError = 0x08;
inline constexpr std::uint8_t esrExecutionError = 0x10;
inline constexpr std::uint8_t esrCommandError = 0x20;

enum class Error : int {
  none = 0,
  unknownHeader = 101,     // no such command
  badSyntax = 102,         // value missing, unreadable, or the wrong number of fields
  lineTooLong = 103,       // the line went past the length cap
  queryOnly = 104,         // a value given to a header that only answers
  outOfRange = 201,        // value outside the instrument's range
  outsideWindow = 202,     // set point outside its soft limit window
  excludesSetPoint = 203,  // limit would leave the set point outside the window
  sequencerBusy = 204,     // not allowed while the sequencer runs or holds
  startAfterStop = 205,    // run range with its start above its stop
  notNow = 206,            // sequencer control that does not fit the present state
  noSuchChoice = 207,      // a keyword that is not one of the header's choices
  noQuery = 301,           // a query of a header that only takes commands
  simulated = 401,         // injected with SIM:ERROR; its bits are the caller's
};

inline std::uint8_t esrBitOf(Error e) {
  const int n = static_cast<int>(e);
  if (n >= 100 && n < 200) return esrCommandError;
  if (n >= 200 && n < 300) return esrExecutionError;
  if (n >= 300 && n < 400) return esrQueryError;
  return 0;
}

}  // namespace kelox::sim
