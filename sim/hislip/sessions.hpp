// The HiSLIP side of the simulator: the devices behind one port (hislip<i>
// is supply i of the rack, with its locks and service request) and the
// sessions clients open to them, each a sync and an async connection.
// A session's state is guarded by its device's mutex, which is taken before
// a lease, never while one is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/log.hpp"
#include "app/options.hpp"
#include "core/line_splitter.hpp"
#include "core/rack.hpp"
#include "hislip/hislip_codec.hpp"

namespace kelox::sim::hislip {

using namespace kelox::hislip;

// Status byte bits the simulator reports.
inline constexpr std::uint8_t stbMessageAvailable = 0x10, stbServiceRequest = 0x40;

// The largest payload either channel takes, and the one the server offers.
inline constexpr std::uint64_t serverMaxMessage = 1u << 20;

struct Device {
  Device(std::string deviceName, Supply& s) : name(std::move(deviceName)), supply(s) {}
  const std::string name;
  Supply& supply;
  std::mutex mutex;
  std::condition_variable changed;  // a lock released, a message handled, a clear, stop
  std::uint16_t exclusiveOwner = 0;  // session id, 0: none
  std::set<std::uint16_t> sharedHolders;
  std::string sharedKey;
  bool serviceRequest = false;  // RQS until the status byte is read
};

struct Session {
  Session(std::uint16_t sessionId, Device& d, std::size_t lineCap);
  const std::uint16_t id;
  Device& device;
  Client client;

  // Guarded by device.mutex.
  LineSplitter lines;
  bool partialLine = false;
  bool overlapped = false;
  std::uint16_t version = version11;
  bool responsePending = false;       // a response went out and no RMT-delivered came back
  bool afterEnd = true;               // the next Data/DataEnd starts a new message
  std::uint32_t lastId = firstMessageId - 2;  // the last message handled
  std::uint64_t clientMaxMessage = serverMaxMessage;
  bool clearing = false;  // between AsyncDeviceClear and DeviceClearComplete
  bool closed = false;

  // The channels' descriptors, for the other channel's thread: writes to
  // the async channel come from both threads, one message at a time.
  std::mutex asyncWrite;
  int asyncFd = -1;  // -1 until AsyncInitialize, and once closed
  int syncFd = -1;
};

class Sessions {
 public:
  Sessions(const Options& o, Rack& rack, Log& log);

  const std::vector<std::unique_ptr<Device>>& devices() const { return devices_; }
  // By sub-address ("hislip0"; empty: the first), case-insensitive; null for an unknown one.
  Device* find(std::string_view subAddress);
  // A new session, or null when every session id is taken.
  std::shared_ptr<Session> open(Device& d);
  std::shared_ptr<Session> find(std::uint16_t id);
  std::vector<std::shared_ptr<Session>> of(const Device& d);
  // Removes the session and drops its locks.
  void close(std::uint16_t id);

  void stop();
  bool stopping() const { return stopping_.load(); }

  const Options& options;
  Log& log;

 private:
  std::vector<std::unique_ptr<Device>> devices_;
  std::mutex mutex_;
  std::map<std::uint16_t, std::shared_ptr<Session>> sessions_;
  std::uint16_t nextId_ = 1;
  std::atomic<bool> stopping_{false};
};

}  // namespace kelox::sim::hislip
