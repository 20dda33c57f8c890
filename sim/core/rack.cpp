/*
 * Keeps each supply's simulated clock in step with real time by advancing it when a lease is
 * taken, not from a timer.
 */
#include "rack.hpp"

#include <cmath>
#include <limits>

namespace kelox::sim {

Supply::Supply(const Faults& faults, double loadOhms, double timeScale)
    : sim_(faults, loadOhms), timeScale_(timeScale), last_(Clock::now()) {}

Supply::Lease Supply::lease() {
  // The lock must come before the clock is read: last_ is guarded by it, and a time taken before
  // waiting could be older than the one the previous holder stored.
  Lease held(*this);
  const Clock::time_point now = Clock::now();
  const double real = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  if (timeScale_ > 0.0 && real > 0.0) sim_.instrument.advance(real * timeScale_);
  return held;
}

double Supply::Lease::realSecondsToNextEvent() const {
  const double scale = supply_->timeScale_;
  const double next = supply_->sim_.instrument.secondsToNextEvent();
  if (!(scale > 0.0) || !std::isfinite(next)) return std::numeric_limits<double>::infinity();
  return next / scale;
}

Rack::Rack(int count, const Faults& faults, double loadOhms, double timeScale) {
  // A Supply can be neither copied nor moved, so the vector holds pointers.
  for (int i = 0; i < count; ++i)
    supplies_.push_back(std::make_unique<Supply>(faults, loadOhms, timeScale));
}

}  // namespace kelox::sim
