// One reading of the output, and the loops that repeat it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rack.hpp"
#include "session.hpp"

namespace kelox::tool {

struct Reading {
  double voltage = 0, current = 0, power = 0;
  int mode = 0;  // 0 OFF, 1 CV, 2 CC, 3 OL, 4 CP
  const char* modeName() const;
};

Reading readOutput(const Session& session);
nlohmann::json toJson(const Reading& reading);
std::string formatReading(const Reading& reading);  // "12.000 V   1.200 A   14.4 W  CV"

struct LogOptions {
  std::string file;
  double interval = 1.0;
  double duration = 0;  // 0: until Ctrl-C
  bool overwrite = false;  // an existing file is kept unless asked
  double reconnect = 0;  // > 0: seconds to go on trying after a lost connection
};

// Repeats the reading in place until Ctrl-C.
int watchOutput(const Session& session, double interval, bool json);
// Writes a timestamped CSV; each line is flushed, so a stop leaves it complete.
// Several supplies are read side by side each cycle, each on its session,
// into one row: the cycle's time, then a group of columns per supply, named
// after it. With options.reconnect a lost supply is a gap (its group empty,
// mode GAP) and its session is opened again (from its options, never with a
// reset) until it is back, while the others go on; without, a lost supply is
// given up (one alone ends the log with its error; of several, the log goes
// on without it and exits 1 at the end). A row is written for each cycle
// that read a supply, and when one is lost.
int logOutput(const std::vector<Supply>& supplies, std::vector<std::unique_ptr<Session>> sessions,
              const LogOptions& options, bool json);

}  // namespace kelox::tool
