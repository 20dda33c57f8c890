// Failures the simulator puts on for rehearsal; they are the simulator's own,
// not the instrument's, and switched by flags or by "SIM:" control lines.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelox::sim {

// Every reply is this line when garbage is on: no blank, so no header/value shape.
inline constexpr std::string_view garbageReply = "#!~GARBAGE~!#";

struct Faults {
  int delayMs = 0;             // every reply goes out this late
  bool silent = false;         // queries are run but not answered
  bool garbage = false;        // replies are replaced by garbageReply
  std::uint8_t errorBits = 0;  // event status bits put on with the next instrument line
  long dropAfter = -1;         // for new connections: close after their Nth line (-1: never)
  // USB only (--usbtmc): what a careless USB device does.
  bool noShortPacket = false;  // replies padded to whole packets, no short or zero-length packet
  bool wrongTag = false;       // replies carry a bTag other than the request's
  bool stall = false;          // the bulk-in endpoint stalls instead of answering
};

}  // namespace kelox::sim
