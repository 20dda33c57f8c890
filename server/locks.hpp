// The locks of one served device, shared by every server of the process
// that serves it: a VXI-11 link's device_lock keeps HiSLIP sessions out and
// the reverse. An exclusive lock gives its owner the device; a shared lock
// (HiSLIP's, with a key) gives it to every holder of that key. An owner is
// one client (a VXI-11 link, a HiSLIP session), numbered once in the
// process; a lost client's locks go with it (releaseAll).
//
// A request that cannot be granted now waits, on the loop, until it can or
// until its deadline: a timer, never a blocked thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <string_view>

#include "server/device.hpp"
#include "server/loop/event_loop.hpp"

namespace kelox::server {

class DeviceLocks {
 public:
  using Owner = std::uint64_t;
  // A number no other owner of the process has.
  static Owner newOwner();

  explicit DeviceLocks(EventLoop& loop) : loop_(loop) {}
  ~DeviceLocks();
  DeviceLocks(const DeviceLocks&) = delete;
  DeviceLocks& operator=(const DeviceLocks&) = delete;

  // Whether the owner may use the device now: no lock, or one it holds.
  bool mayUse(Owner o) const;
  // Whether it may have the exclusive lock (empty key) or the shared lock
  // under key now. An owner holding the shared lock may add the exclusive one.
  bool mayLock(Owner o, std::string_view key) const;
  // Takes the lock mayLock allows.
  void lock(Owner o, std::string_view key);
  enum class Released { none, exclusive, shared };
  // Gives back the exclusive lock if the owner holds it, else its shared one.
  Released release(Owner o);
  bool holdsExclusive(Owner o) const { return exclusive_ == o; }
  // Everything the owner holds or waits for (a client that has gone).
  void releaseAll(Owner o);

  bool exclusiveHeld() const { return exclusive_ != 0; }
  // Owners holding any lock.
  std::size_t holders() const;

  // Calls done(true) once ready() holds (at once, from a task, if it does
  // now), or done(false) at the deadline. ready() is asked again whenever a
  // lock is given back. Returns an id for cancelWait.
  using WaitId = std::uint64_t;
  WaitId wait(Owner o, std::function<bool()> ready, Deadline deadline,
              std::function<void(bool)> done);
  // Ends a wait without calling its done (a VXI-11 device_abort answers it itself).
  void cancelWait(WaitId id);
  std::size_t waits(Owner o) const;

 private:
  struct Waiter {
    WaitId id;
    Owner owner;
    std::function<bool()> ready;
    std::function<void(bool)> done;
    EventLoop::TimerId timer;
  };
  void changed();  // a lock went: grant what can be granted, in order
  void expire(WaitId id);

  EventLoop& loop_;
  Owner exclusive_ = 0;
  std::set<Owner> shared_;
  std::string sharedKey_;
  std::list<Waiter> waiters_;
  WaitId nextWait_ = 1;
  bool checkPosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One instrument as the servers of a process serve it: the device and its
// locks. inst<i> over VXI-11 and hislip<i> over HiSLIP are the same entry.
struct ServedDevice {
  ServedDevice(Device& d, EventLoop& loop) : device(d), locks(loop) {}
  Device& device;
  DeviceLocks locks;
};

}  // namespace kelox::server
