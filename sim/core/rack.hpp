// A rack of simulated supplies in one process, each served by any number of
// front ends (the TCP and pseudo-terminal loops of app/, a VXI-11 server...),
// each front end on its own threads.
//
// How a front end uses it:
//   - Supplies are numbered 0 .. size()-1; supply i is the i-th resource
//     name printed (the i-th TCP port or pseudo-terminal, VXI-11 inst<i>).
//   - Every connection or link has its own Client (simulator.hpp) of one
//     supply. A Client, and the Simulator behind it, may only be used while
//     holding a Lease of that supply: the lease is the supply's mutex, so
//     front ends on several threads take turns line by line.
//   - Taking a lease brings the simulated clock up to the present (real time
//     passed times the time scale). Nobody needs to tick the clock: whatever
//     happened meanwhile (steps, trips, ends of runs) is simulated at the next
//     lease, in bounded work. A front end that wants to act the moment
//     something happens by itself (a service request at the end of a run)
//     waits for Lease::realSecondsToNextEvent() and takes a lease then.
//   - Keep a lease short: handle the lines at hand, drop the lease, then do
//     the I/O.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "faults.hpp"
#include "simulator.hpp"

namespace kelox::sim {

class Supply {
 public:
  // timeScale: simulated seconds per real second; 0 stops the clock, so only
  // SIM:ADVANCE moves it.
  Supply(const Faults& startFaults, double startLoadOhms, double timeScale);
  Supply(const Supply&) = delete;
  Supply& operator=(const Supply&) = delete;

  class Lease {
   public:
    Simulator& operator*() const { return supply_->sim_; }
    Simulator* operator->() const { return &supply_->sim_; }
    // Real seconds until the model changes by itself (a step ends, a
    // protection trips); infinity when nothing will or the clock is stopped.
    double realSecondsToNextEvent() const;

   private:
    friend class Supply;
    explicit Lease(Supply& s) : supply_(&s), lock_(s.mutex_) {}
    Supply* supply_;
    std::unique_lock<std::mutex> lock_;
  };

  // Waits for the supply, then brings its clock up to now.
  Lease lease();

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  Simulator sim_;  // guarded by mutex_
  const double timeScale_;
  Clock::time_point last_;  // real time the clock was last brought up to; guarded by mutex_
};

class Rack {
 public:
  Rack(int count, const Faults& startFaults, double startLoadOhms, double timeScale);
  int size() const { return static_cast<int>(supplies_.size()); }
  Supply& operator[](int i) { return *supplies_.at(static_cast<std::size_t>(i)); }

 private:
  std::vector<std::unique_ptr<Supply>> supplies_;
};

}  // namespace kelox::sim
