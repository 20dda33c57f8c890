// The emulated adapter and the bus behind it, without I/O: an Adapter takes
// the host's bytes and says what to send back and when. The bus's devices
// are the rack's supplies at addresses 1..N; any other address has no
// listener (writes to it vanish, reads and serial polls get nothing, as a
// real adapter gives after its read time-out). The supplies have primary
// addresses only: a secondary address after theirs is ignored, as by any
// device without extended addressing.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <prologix/prologix_codec.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/log.hpp"
#include "core/line_splitter.hpp"
#include "core/rack.hpp"

namespace kelox::sim::prologix {

using Clock = std::chrono::steady_clock;

struct AdapterFaults {
  bool silent = false;  // the adapter takes everything and answers nothing
  int delayMs = 0;      // everything it sends goes this late (a slow adapter)
};

// One supply as a GPIB device: its replies wait here until it is addressed
// to talk. Used by the serving thread only.
struct BusDevice {
  BusDevice(Supply& s, std::size_t lineCap);
  Supply& supply;
  const std::size_t lineCap;
  std::unique_ptr<Client> client;
  LineSplitter lines;
  bool partialLine = false;
  struct Reply {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Reply> output;
  bool serviceRequest = false;  // RQS until a serial poll reads it
};

class Bus {
 public:
  Bus(Rack& rack, std::size_t lineCap, Log& log);
  // The device at a primary address, or null (no listener there).
  BusDevice* at(int primary);
  bool anyServiceRequest();
  // Reply bytes the supplies hold until they are addressed to talk.
  std::size_t waitingBytes() const;
  Log& log;

 private:
  std::vector<std::unique_ptr<BusDevice>> devices_;
};

// One host connection's adapter: its settings and the read under way.
class Adapter {
 public:
  // lineCap: the longest line the host may send (longer ones are cut, and a
  // supply sees them as overlong).
  Adapter(Bus& bus, AdapterFaults faults, std::size_t lineCap)
      : bus_(bus), faults_(faults), reader_(lineCap + 1) {}

  // Takes bytes from the host (a new byte ends a read under way).
  void receive(std::string_view bytes, Clock::time_point now);
  // Moves a read on: call when wake() has come. Output goes to pending.
  void advance(Clock::time_point now);
  // When advance() has something to do next; max(): nothing.
  Clock::time_point wake() const;
  // Bytes due to the host by now (the slow adapter holds them back).
  std::string takeOutput(Clock::time_point now);
  Clock::time_point outputDue() const;
  // Bytes the adapter holds back (its delay fault).
  std::size_t heldBytes() const;

 private:
  void command(std::string_view text, Clock::time_point now);
  void data(std::string_view bytes, Clock::time_point now);
  void reply(std::string text, Clock::time_point now);
  void startRead(int until, Clock::time_point now);  // until: -1 EOI, else a character

  Bus& bus_;
  AdapterFaults faults_;
  ::kelox::prologix::LineReader reader_;
  int primary_ = 1;
  int secondary_ = -1;
  int mode_ = 1;
  int autoRead_ = 0;
  int eoi_ = 1;
  int eos_ = 0;
  int eotEnable_ = 0;
  int eotChar_ = 0;
  int readTmoMs_ = 500;
  bool reading_ = false;
  int readUntil_ = -1;
  Clock::time_point readEnds_{};
  struct Out {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Out> out_;
};

}  // namespace kelox::sim::prologix
