#include "vxi11/devices.hpp"

namespace kelox::sim::vxi11 {

namespace {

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
Link::Link(std::uint32_t id, Device& d, std::size_t lineCap)
    : lid(id), device(d), client(*d.supply.lease()), lines(lineCap) {}

Devices::Devices(const Options& o, Rack& rack, Log& l) : options(o), log(l) {
  for (int i = 0; i < rack.size(); ++i) {
    devices_.push_back(std::make_unique<Device>("inst" + std::to_string(i), rack[i]));
  }
}

Device* Devices::find(std::string_view name) {
  for (auto& d : devices_) {
    if (sameName(d->name, name)) return d.get();
  }
  return nullptr;
}

std::shared_ptr<Link> Devices::createLink(Device& d) {
  std::lock_guard lock(mutex_);
  // A link is a client of its supply: --max-clients of them per supply.
  std::size_t& count = linkCount_[&d];
  if (count >= static_cast<std::size_t>(options.maxClients)) return nullptr;
  while (nextLid_ == 0 || links_.count(nextLid_)) ++nextLid_;
  auto link = std::make_shared<Link>(nextLid_++, d, static_cast<std::size_t>(options.maxLine));
  links_[link->lid] = link;
  ++count;
  return link;
}

std::shared_ptr<Link> Devices::link(std::uint32_t lid) {
  std::lock_guard lock(mutex_);
  const auto it = links_.find(lid);
  return it == links_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Link>> Devices::linksOf(const Device& d) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Link>> found;
  for (const auto& [lid, link] : links_) {
    if (&link->device == &d) found.push_back(link);
  }
  return found;
}

void Devices::destroyLink(std::uint32_t lid) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mutex_);
    const auto it = links_.find(lid);
    if (it == links_.end()) return;
    link = it->second;
    links_.erase(it);
    --linkCount_[&link->device];
  }
  std::lock_guard lock(link->device.mutex);
  if (link->device.lockOwner == lid) link->device.lockOwner = 0;
  link->device.changed.notify_all();
}

void Devices::stop() {
  stopping_ = true;
  for (auto& d : devices_) {
    std::lock_guard lock(d->mutex);
    d->changed.notify_all();
  }
}

}  // namespace kelox::sim::vxi11
