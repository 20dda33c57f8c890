// The VXI-11 side of the simulator: the devices behind the port mapper
// (inst<i> is supply i of the rack, with its own device lock and service
// request) and the links clients create to them. A link is a Client of its
// supply's Simulator, used under the supply's lease; the VXI-11 state of a
// device, its links' queues included, is guarded by the device's mutex,
// which is taken before a lease, never while one is held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/log.hpp"
#include "app/options.hpp"
#include "core/line_splitter.hpp"
#include "core/rack.hpp"

namespace kelox::sim::vxi11 {

using Clock = std::chrono::steady_clock;

// Links one core-channel connection may hold at once, so that one client
// cannot take every place of a supply; one more is create_link's
// out-of-resources error, for that connection only.
inline constexpr std::size_t maxLinksPerConnection = 16;

// Status byte bits the simulator reports.
inline constexpr std::uint8_t stbMessageAvailable = 0x10, stbServiceRequest = 0x40;

// Where a client's interrupt channel listens (create_intr_chan).
struct IntrTarget {
  std::uint32_t address = 0;  // IPv4, host order
  std::uint16_t port = 0;     // 0: no channel
};

struct Device;

struct Reply {
  Clock::time_point due;  // not read before this (the delay fault)
  std::string bytes;
  std::size_t taken = 0;  // bytes already read
  bool dropAfter = false;  // the drop fault: the link closes once this is read
};

struct Link {
  Link(std::uint32_t id, Device& d, std::size_t lineCap);
  const std::uint32_t lid;
  Device& device;
  Client client;
  LineSplitter lines;
  bool partialLine = false;  // bytes since the last line feed
  std::deque<Reply> output;  // replies in order, each one message
  bool aborted = false;      // device_abort came for the call under way
  bool srqEnabled = false;
  std::string srqHandle;
  std::shared_ptr<IntrTarget> intr;  // shared by the links of one connection
};

struct Device {
  Device(std::string deviceName, Supply& s) : name(std::move(deviceName)), supply(s) {}

  const std::string name;
  Supply& supply;
  std::mutex mutex;
  std::condition_variable changed;  // output queued, lock released, abort, stop
  std::uint32_t lockOwner = 0;      // lid holding the device lock, 0: none
  bool serviceRequest = false;      // RQS until the status byte is read
};

class Devices {
 public:
  // inst0 .. inst<N-1> for the N supplies of the rack.
  Devices(const Options& o, Rack& rack, Log& log);

  const std::vector<std::unique_ptr<Device>>& all() const { return devices_; }
  // By LAN device name, case-insensitive; null for an unknown name.
  Device* find(std::string_view name);
  // A new link, or null when d has --max-clients links already.
  std::shared_ptr<Link> createLink(Device& d);
  std::shared_ptr<Link> link(std::uint32_t lid);
  // Every link to d.
  std::vector<std::shared_ptr<Link>> linksOf(const Device& d);
  // Removes the link and releases its device lock.
  void destroyLink(std::uint32_t lid);

  // Ends every wait of a call; later waits end at once.
  void stop();
  bool stopping() const { return stopping_.load(); }

  const Options& options;
  Log& log;
  std::uint16_t abortPort = 0;
  std::uint32_t maxRecvSize = 0;

 private:
  std::vector<std::unique_ptr<Device>> devices_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Link>> links_;
  std::map<const Device*, std::size_t> linkCount_;  // links_ per device
  std::uint32_t nextLid_ = 1;
  std::atomic<bool> stopping_{false};
};

}  // namespace kelox::sim::vxi11
