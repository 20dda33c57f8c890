#include "server/locks.hpp"

#include <atomic>

namespace kelox::server {

DeviceLocks::Owner DeviceLocks::newOwner() {
  static std::atomic<Owner> next{1};
  return next++;
}

DeviceLocks::~DeviceLocks() {
  *alive_ = false;
  for (Waiter& w : waiters_) loop_.cancelTimer(w.timer);
}

bool DeviceLocks::mayUse(Owner o) const {
  if (exclusive_ != 0) return exclusive_ == o;
  return shared_.empty() || shared_.count(o) != 0;
}

bool DeviceLocks::mayLock(Owner o, std::string_view key) const {
  if (exclusive_ != 0 && exclusive_ != o) return false;
  if (key.empty()) return shared_.empty() || shared_.count(o) != 0;
  return shared_.empty() || sharedKey_ == key;
}

void DeviceLocks::lock(Owner o, std::string_view key) {
  if (key.empty()) {
    exclusive_ = o;
  } else {
    shared_.insert(o);
    sharedKey_.assign(key);
  }
}

DeviceLocks::Released DeviceLocks::release(Owner o) {
  Released what = Released::none;
  if (exclusive_ == o) {
    exclusive_ = 0;
    what = Released::exclusive;
  } else if (shared_.erase(o) != 0) {
    if (shared_.empty()) sharedKey_.clear();
    what = Released::shared;
  }
  if (what != Released::none) changed();
  return what;
}

void DeviceLocks::releaseAll(Owner o) {
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->owner == o) {
      loop_.cancelTimer(it->timer);
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  const bool held = exclusive_ == o || shared_.count(o) != 0;
  if (exclusive_ == o) exclusive_ = 0;
  shared_.erase(o);
  if (shared_.empty()) sharedKey_.clear();
  if (held) changed();
}

std::size_t DeviceLocks::holders() const {
  return shared_.size() + (exclusive_ != 0 && shared_.count(exclusive_) == 0 ? 1 : 0);
}

DeviceLocks::WaitId DeviceLocks::wait(Owner o, std::function<bool()> ready, Deadline deadline,
                                      std::function<void(bool)> done) {
  const WaitId id = nextWait_++;
  Waiter& w = waiters_.emplace_back(Waiter{id, o, std::move(ready), std::move(done), {}});
  w.timer = loop_.addTimer(deadline, [this, id] { expire(id); });
  changed();  // it may hold already: granted from a task, never inside this call
  return id;
}

void DeviceLocks::cancelWait(WaitId id) {
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it->id != id) continue;
    loop_.cancelTimer(it->timer);
    waiters_.erase(it);
    return;
  }
}

std::size_t DeviceLocks::waits(Owner o) const {
  std::size_t n = 0;
  for (const Waiter& w : waiters_) n += w.owner == o;
  return n;
}

void DeviceLocks::expire(WaitId id) {
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it->id != id) continue;
    auto done = std::move(it->done);
    const bool ready = it->ready();  // granted at the last moment all the same
    waiters_.erase(it);
    done(ready);
    return;
  }
}

void DeviceLocks::changed() {
  if (checkPosted_) return;
  checkPosted_ = true;
  loop_.post([this, alive = alive_] {
    if (!*alive) return;
    checkPosted_ = false;
    // In the order they came, one at a time: each one granted may take a
    // lock (or end other waits) that the next one then sees.
    while (true) {
      auto it = waiters_.begin();
      while (it != waiters_.end() && !it->ready()) ++it;
      if (it == waiters_.end()) return;
      auto done = std::move(it->done);
      loop_.cancelTimer(it->timer);
      waiters_.erase(it);
      done(true);
    }
  });
}

}  // namespace kelox::server
