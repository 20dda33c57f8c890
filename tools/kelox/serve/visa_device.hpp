// The gateway's device: one instrument that the bundled VISA opens (USB,
// GPIB, serial, SOCKET, VXI-11, HiSLIP), served to many clients through the
// protocol servers' device interface.
//
// One thread of its own makes every call on the upstream VISA session; the
// clients' requests wait in one queue, first come first served, and their
// completions are posted to each session's executor. A client's message goes
// to the instrument a whole exchange at a time: its whole lines in one write,
// and when they hold queries, the reads of their replies at once after it,
// before anybody else's request, into that session's own reply buffer. So
// replies never cross between clients, and a client that goes mid-exchange
// leaves nothing behind in the instrument (its reply is read and dropped).
//
// A request that cannot start before its deadline ends timedOut without
// touching the instrument. The instrument's service requests reach every
// session, with the status byte read once and kept for each session's next
// status-byte read. A lost upstream ends every request with `lost` and is
// reopened in the background until it is back; the log says both.
#pragma once

#include <visatype.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/device.hpp"

namespace kelox::tool::serve {

struct VisaDeviceOptions {
  std::string resource;
  // The upstream session's time-out: each upstream call is bounded by it and
  // by the client's deadline; a query's reply is waited for this long.
  // < 0: the VISA's default (2 s).
  int timeoutMs = -1;
  // When the session that switched the output on is abandoned (its client
  // went without closing it), switch the output off.
  bool offWhenAbandoned = false;
  // One line per event worth a log (the upstream lost and back, the output
  // switched off and why), without a line feed. May be empty.
  std::function<void(const std::string&)> log;
  std::size_t maxSessions = 256;
};

// The upstream did not open: the message names the resource and the status.
struct OpenError : std::runtime_error {
  OpenError(const std::string& message, ViStatus status)
      : std::runtime_error(message), status(status) {}
  ViStatus status;
};

class VisaDevice : public server::Device {
 public:
  // Opens the upstream and reads its identity; throws OpenError when it
  // does not open.
  explicit VisaDevice(VisaDeviceOptions options);
  // Ends the upstream call under way (closing the session ends it) and waits
  // for the upstream thread; requests still queued end with `lost`.
  ~VisaDevice() override;
  VisaDevice(const VisaDevice&) = delete;
  VisaDevice& operator=(const VisaDevice&) = delete;

  server::Identity identity() const override;
  std::unique_ptr<server::DeviceSession> open(
      server::Executor& loop, std::function<void(std::uint8_t)> serviceRequest) override;

  const std::string& resource() const { return resource_; }

  struct Core;  // the state the upstream thread and the sessions share

 private:
  std::string resource_;
  std::shared_ptr<Core> core_;
  std::thread upstream_;
};

// Bytes of replies a session keeps unread, and of a message not yet a whole
// line; beyond them a reply is cut (and the log says so) and a write fails.
inline constexpr std::size_t kMaxKeptReply = 1 << 20;
inline constexpr std::size_t kMaxPartialMessage = 1 << 20;

}  // namespace kelox::tool::serve
