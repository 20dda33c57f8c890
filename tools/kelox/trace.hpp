// Recorded sessions: --record FILE, and `kelox trace show | diff | pcap`
// on the files the bundled VISA writes (docs/recording.md).
#pragma once

#include <string>

#include "commands.hpp"

namespace kelox::tool {

// --record FILE: every session this process opens from now on records into
// FILE (the bundled VISA's KELOX_ATTR_RECORD). A UsageError when the file
// cannot be used.
void recordSessions(const std::string& file);

// The recording as a transcript (or, with --json, its records as JSON
// Lines). 0; 1 when the file cannot be read or has damaged lines (the rest
// is still shown, the damage named on standard error).
int traceShow(const Context& ctx, const std::string& file);

// The first exchange where two recordings differ, and a summary; times only
// with `timing`. As diff(1): 0 the same, 1 different, 2 a file unreadable or
// damaged.
int traceDiff(const Context& ctx, const std::string& a, const std::string& b, bool timing);

// The SOCKET sessions of a recording as TCP segments in a pcapng file, for
// Wireshark. 0; 1 when there is nothing to write or a file fails.
int tracePcap(const Context& ctx, const std::string& file, const std::string& out);

}  // namespace kelox::tool
