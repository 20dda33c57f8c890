// What a replay serves, built from a recording: for each recorded session
// that reached the instrument, the lines its client wrote, in order, each
// with the replies the instrument gave to it, and the status bytes and
// service requests around them.
//
// Steps are lines of the instrument's language, whatever interface carried
// them: a write is cut at its line feeds (a carriage return before one is
// part of the line end) and, where the interface marked it, at END; replies
// likewise. So the driver's line and "*ESR?" in one SOCKET write, and the
// same two lines as two VXI-11 or HiSLIP messages, make the same two steps.
// A reply belongs to the oldest query still waiting for one (the
// instrument answers queries in order, and a query whose read timed out
// with nothing got none); one that comes with no query waiting belongs to
// the line before it. A device trigger is the step "*TRG" (the IEEE 488.2
// line a SOCKET session sends for it); a device clear drops the replies not
// yet read.
//
// The simulator's own control lines ("SIM:DELAY 100", "SIM:TIME?") are no
// part of the instrument's language: they are left out with their replies,
// and so is a session that then has nothing left (a test's control link),
// or that never had anything (opened and closed without a word): a client
// that sends nothing cannot be told from one that never came.
#pragma once

#include <string>
#include <vector>

#include "recording/recording_reader.hpp"

namespace kelox::sim::replay {

struct Step {
  std::string line;                  // without its line end
  long long exchange = 0;            // the record ("n") whose bytes ended the line
  int part = 1;                      // which line of that record's bytes, from 1
  std::vector<std::string> replies;  // the reply messages, line feed included where there was one
  long long delayMicros = 0;         // how long the recorded read waited for the first reply
  int serviceRequests = 0;           // recorded after this step, before the next
  bool query() const { return line.find('?') != std::string::npos; }
};

struct SessionScript {
  long long pid = 0, number = 0;
  std::string resource;
  std::vector<Step> steps;
  std::vector<int> statusBytes;    // read with the interface's own status-byte read, in order
  int leadingServiceRequests = 0;  // before the first step
};

struct Script {
  std::vector<SessionScript> sessions;  // in the order they opened
  bool manyProcesses = false;
  std::string identity;  // the first "*IDN?" reply, without its line end ("" when none)
};

// The sessions whose open failed are left out: they never reached the
// instrument. So are control lines and the sessions left empty (above).
Script buildScript(const kelox::recording::Recording& recording);

// The header of a line: up to the first blank, in upper case ("USET" of
// "uset 12"; "USET?" of "USET?").
std::string headerOf(const std::string& line);

// Whether a line is one of the simulator's control lines ("SIM:...").
bool isControlLine(const std::string& line);

}  // namespace kelox::sim::replay
