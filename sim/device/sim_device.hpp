// One simulated supply as a device of the server layer (server/device.hpp):
// what the raw-socket, VXI-11 and HiSLIP servers serve. Each session is a
// Client of the supply (core/simulator.hpp) with its own line splitter and
// its own queue of replies; every fault switch behaves as the Client says.
//
// - A write's complete lines run under the supply's lease, at most 8 per
//   turn of the loop (a client that sends thousands at once cannot hold up
//   the others); END ends a partial line. The replies of the lines one
//   write completes are one reply message (ended by END), due after the
//   delay fault, and never before the reply queued before it.
// - A read takes from the first reply once it is due, up to its count or
//   the termination character; a reply not due, or none, is waited for
//   until the read's deadline (a timer, not a blocked thread).
// - The drop fault: hangUp() once the line's reply has been read whole, or
//   once the write that carried a line without a reply is done.
// - Service requests (SIM:SRQ, an enabled event) reach every open session;
//   an event that simulated time brings on by itself (a run ends, a
//   protection trips) asks at its own time, by a timer, not only at the
//   next line.
//
// All of it runs on the one executor given: sessions must be opened on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/rack.hpp"
#include "server/device.hpp"
#include "server/log.hpp"

namespace kelox::sim {

class SimSession;

class SimDevice final : public server::Device {
 public:
  // `name` prefixes the log lines of its sessions ("" for a single supply,
  // "2." for the third of a rack).
  SimDevice(Supply& supply, server::Executor& loop, std::size_t lineCap, server::Log& log,
            std::string name);
  ~SimDevice() override;

  server::Identity identity() const override;
  // Null under the drop-at-once fault (--drop-after 0): the client is refused.
  std::unique_ptr<server::DeviceSession> open(
      server::Executor& loop, std::function<void(std::uint8_t)> serviceRequest) override;

 private:
  friend class SimSession;
  // After lines ran: a service request they raised goes to every session,
  // and the timer for what simulated time brings next is set.
  void afterLines(bool asked, double realSecondsToNextEvent);
  void onEventTimer(std::uint64_t generation);

  Supply& supply_;
  server::Executor& loop_;
  const std::size_t lineCap_;
  server::Log& log_;
  const std::string name_;
  std::vector<SimSession*> sessions_;
  int nextSessionId_ = 1;
  server::Deadline eventTimerAt_ = server::Deadline::max();
  std::uint64_t eventTimerGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelox::sim
