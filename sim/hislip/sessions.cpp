/*
 * Keeps one Device per supply and the table of open sessions, which the connection threads share.
 * open gives out an id, the async connection finds its session by it, and close removes it and
 * frees its locks. Shared pointers keep a closed session alive for threads still using it.
 */
#include "hislip/sessions.hpp"

namespace kelox::sim::hislip {

namespace {

constexpr std::size_t maxSessions = 1024;

// Folds only the letters A to Z, whatever the locale.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The Client reads the fault switches as they stand, so it is made under the lease.
Session::Session(std::uint16_t sessionId, Device& d, std::size_t lineCap)
    : id(sessionId), device(d), client(*d.supply.lease()), lines(lineCap) {}

Sessions::Sessions(const Options& o, Rack& rack, Log& l) : options(o), log(l) {
  for (int i = 0; i < rack.size(); ++i) {
    devices_.push_back(std::make_unique<Device>("hislip" + std::to_string(i), rack[i]));
  }
}

Device* Sessions::find(std::string_view subAddress) {
  // front needs at least one supply in the rack.
  if (subAddress.empty()) return devices_.front().get();
  for (auto& d : devices_) {
    if (sameName(d->name, subAddress)) return d.get();
  }
  return nullptr;
}

std::shared_ptr<Session> Sessions::open(Device& d) {
  std::lock_guard lock(mutex_);
  // Well below the 65535 usable ids, so the search for a free one ends. It skips 0, which means no
  // owner in exclusiveOwner.
  if (sessions_.size() >= maxSessions) return nullptr;
  while (nextId_ == 0 || sessions_.count(nextId_)) ++nextId_;
  auto s = std::make_shared<Session>(nextId_++, d, static_cast<std::size_t>(options.maxLine));
  sessions_[s->id] = s;
  return s;
}

std::shared_ptr<Session> Sessions::find(std::uint16_t id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Session>> Sessions::of(const Device& d) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Session>> found;
  for (const auto& [id, s] : sessions_) {
    if (&s->device == &d) found.push_back(s);
  }
  return found;
}

void Sessions::close(std::uint16_t id) {
  std::shared_ptr<Session> s;
  {
    // Released before the device's mutex is taken: raiseServiceRequest takes them in the other
    // order, and holding both here could deadlock.
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    s = it->second;
    sessions_.erase(it);
  }
  Device& d = s->device;
  std::lock_guard lock(d.mutex);
  s->closed = true;
  if (d.exclusiveOwner == id) d.exclusiveOwner = 0;
  d.sharedHolders.erase(id);
  if (d.sharedHolders.empty()) d.sharedKey.clear();
  d.changed.notify_all();
}

void Sessions::stop() {
  stopping_ = true;
  for (auto& d : devices_) {
    // With the mutex taken, a waiter has either seen stopping_ or is asleep and gets the wake-up.
    std::lock_guard lock(d->mutex);
    d->changed.notify_all();
  }
}

}  // namespace kelox::sim::hislip
