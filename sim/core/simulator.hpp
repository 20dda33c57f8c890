// One simulated supply with its fault switches, shared by every connection
// to it, and the per-connection side: a Client turns one received line into
// what to send back and whether to hang up. Neither locks anything: in the
// process, each Simulator lives in a Supply of the Rack (rack.hpp), which
// says how front ends on several threads share it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "faults.hpp"
#include "instrument.hpp"

namespace kelox::sim {

class Simulator {
 public:
  explicit Simulator(Faults startFaults = {}, double startLoadOhms = defaultLoadOhms);

  Instrument instrument;
  Faults faults;

  const double startLoadOhms;  // SIM:RESET puts the load back to this
  // SIM:SRQ asks for service, and so does an event whose enable bit is set
  // as it is latched; the transport that has service requests (VXI-11)
  // takes it and raises the request.
  bool serviceRequest = false;

  // After each line: asks for service when an enabled event has come on
  // since the last look (one that stays latched asks once).
  void noteEnabledEvents();

 private:
  int enabledEventsSeen_ = 0;
};

struct Outcome {
  std::string reply;  // bytes to send, line feed included; empty: nothing
  int delayMs = 0;    // send the reply this late
  bool drop = false;  // close the connection once the reply is out
  std::string note;   // for the log: a control line that was refused
};

class Client {
 public:
  explicit Client(Simulator& sim);

  Outcome handleLine(std::string_view line);
  Outcome handleOverlongLine();
  // The reply text of a line, for tests: handleLine(line).reply.
  std::string reply(std::string_view line) { return handleLine(line).reply; }

 private:
  Outcome control(std::string_view body);
  bool countDown();  // true when this line is the last before the drop

  Simulator& sim_;
  long dropCountdown_;
};

}  // namespace kelox::sim
