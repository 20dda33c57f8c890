// The replay device: a recorded session served as the instrument, behind
// any of the protocol servers (server/device.hpp), for `kelox-sim --replay`.
//
// Each client session takes the next recorded session at its first line,
// status byte read or trigger (a read alone, which a raw socket's server has
// under way from the start, takes none: a connection that says nothing,
// like a port probe, leaves the recording to the next client). Every line the client writes
// must be the next recorded line of that session (the steps of script.hpp);
// the recorded replies follow it, at once or, with `timing`, as late as the
// recorded read waited for them, and so do the recorded service requests.
// The status byte is the next one the session read from the interface
// (VXI-11, HiSLIP), or a "*STB?" line's recorded reply, else the message
// available and service request bits as they stand.
//
// A line that is not the next recorded one is a mismatch: reported in words
// (the exchange, the expected and the received line), counted, and answered
// as the instrument answers an unknown line: no reply, and the command error
// in the session's event status, which its next "*ESR?" reply carries. The replay
// then gets back in step where it can: a line that is one of the next few
// recorded ones skips the lines the client left out; a line with the
// expected one's header (a changed value) takes its place; any other line
// was put in, and the expected line is still expected. A session that ends
// before its recording does, and a recorded session no client replayed,
// are mismatches too; mismatches() makes kelox-sim's exit status.
//
// Lenient: a line that is the next recorded one is served as above; a query
// that matches any recorded one gets its recorded replies (successive ones
// in turn, the last again); everything else goes to the instrument model
// behind the replay (kelox-sim's simulated supply, with its clock, load and
// faults), which every command line also reaches, so that its answers
// follow the sets. The event status bits the model sets for the lines it
// answers go into the next "*ESR?" reply. Nothing is a mismatch.
//
// The simulator's control lines ("SIM:...") go to the model in either
// mode: they never take a recorded session and are never matched.
//
// A session handles its lines in order: one that goes to the model waits
// for the model's answer (and its event status) before the next is
// handled, and a write completes once its lines have been handled, so
// awaitingReply() knows whether a reply is coming.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "replay/script.hpp"
#include "server/device.hpp"

namespace kelox::sim::replay {

struct ReplayOptions {
  bool timing = false;   // --replay-timing
  bool lenient = false;  // --replay-lenient
  // Where mismatches and notes go, one line each; by default standard error.
  std::function<void(const std::string&)> report;
  // The instrument model behind the replay, its sessions opened on the
  // replay's loop; null: control lines get no answer and, lenient, a line
  // the recording lacks is answered as an unknown line.
  kelox::server::Device* model = nullptr;
};

class ReplayDevice final : public kelox::server::Device {
 public:
  ReplayDevice(Script script, ReplayOptions options);
  ~ReplayDevice() override;

  kelox::server::Identity identity() const override;
  std::unique_ptr<kelox::server::DeviceSession> open(
      kelox::server::Executor& loop, std::function<void(std::uint8_t)> serviceRequest) override;

  int mismatches() const { return mismatches_.load(); }
  // At the end of the replay, once the servers have closed their sessions:
  // reports the recorded sessions no client replayed (a mismatch each,
  // unless lenient) and returns mismatches().
  int finish();

 private:
  class Session;

  // The next recorded session no client has taken, or null.
  const SessionScript* claim();
  void mismatch(const std::string& text);
  void note(const std::string& text);
  // The recorded replies of a query line from anywhere in the recording (lenient).
  const std::vector<std::string>* recordedReplies(const std::string& line);

  const Script script_;
  const ReplayOptions options_;
  std::atomic<int> mismatches_{0};

  std::mutex mutex_;  // guards what follows
  std::size_t nextSession_ = 0;
  // Lenient: every recorded query's steps, and which was served last.
  std::map<std::string, std::vector<const Step*>> queries_;
  std::map<std::string, std::size_t> served_;
};

// The device for `kelox-sim --replay FILE`: the recording read and made a
// script; null with *error (naming the line) when the file cannot be read,
// is damaged, or holds no session that reached an instrument. The wiring:
//   auto device = loadReplay(options.replay, {timing, lenient, logLine, &supply}, &error);
//   ... serve *device on the transport chosen, in the simulated supply's place ...
//   at exit, once the servers have gone: return device->finish() == 0 ? 0 : 1;
std::unique_ptr<ReplayDevice> loadReplay(const std::string& path, ReplayOptions options,
                                         std::string* error);

}  // namespace kelox::sim::replay
