// kelox_wait: a busy wait on a 32-bit clock of 1000 ticks per second.
#include <chrono>
#include <cstdint>

#include "frame/settings.hpp"

namespace {

constexpr double ticksPerSecond = 1000.0;
constexpr double clockWrap = 4294967296.0;  // 2^32

std::uint32_t readClock() noexcept {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

ViStatus kelox_wait(ViReal64 seconds) noexcept {
  std::uint32_t start = readClock();
  // Start on a tick boundary, so that the whole ticks counted are whole
  // milliseconds waited and the wait never ends early.
  if (seconds > 0.0) {
    const std::uint32_t entered = start;
    while ((start = readClock()) == entered) {
    }
  }
  double elapsed = 0.0;
  do {
    const auto difference = static_cast<std::int32_t>(readClock() - start);
    elapsed = difference;
    if (difference < 0) elapsed += clockWrap;
    elapsed /= ticksPerSecond;
  } while (seconds > elapsed);
  return VI_SUCCESS;
}
