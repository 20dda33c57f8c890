// One driver session for one command, closed on scope exit. By default a set
// is followed by the instrument's event-status check (a refusal shows at
// once) and a read is not: a refused query gets no reply and fails as a
// time-out anyway, and the driver's full check costs a read two extra round
// trips. What an earlier program left pending is read and reported at open.
#pragma once

#include <string>

#include <kelox_32.h>

#include "errors.hpp"

namespace kelox::tool {

// Which exchanges the event-status check follows (--check).
enum class CheckMode { Sets, All, Off };
CheckMode parseCheckMode(const std::string& text);  // UsageError when unknown

struct SessionOptions {
  std::string resource;
  int timeoutMs = -1;  // < 0: the VISA default
  bool reset = false;
  CheckMode check = CheckMode::Sets;
  bool reportPending = true;  // off for `kelox errors`, whose result the pending error is
};

class Session {
 public:
  explicit Session(const SessionOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ViSession handle() const { return vi_; }
  CheckMode checkMode() const { return options_.check; }
  // What reportPending found at open ("101: unknown header"), or "".
  const std::string& pending() const { return pending_; }

  // Throws DriverError for a negative status; warnings go to standard error.
  void check(ViStatus status, const std::string& what) const;

  // For the scope of an Unchecked the session's reads go unchecked (in the
  // default mode; the others keep their state). Nested scopes are fine; the
  // caller holds the session, so no other thread sees the switch.
  class Unchecked {
   public:
    explicit Unchecked(const Session& session);
    ~Unchecked();
    Unchecked(const Unchecked&) = delete;
    Unchecked& operator=(const Unchecked&) = delete;

   private:
    const Session& session_;
  };

  // One "*ESR?" (one round trip); a DriverError naming the instrument's error
  // when it reports one. A polling loop's one check per cycle, in the default
  // mode (with --check all each exchange was checked, with off none is).
  void checkEventStatus(const std::string& what) const;
  void checkCycle(const std::string& what) const {
    if (options_.check == CheckMode::Sets) checkEventStatus(what);
  }

  // One command line, then the instrument's error number if it refused it.
  void writeLine(const std::string& line) const;
  // One query line and its reply line, without the line end.
  std::string query(const std::string& line) const;

 private:
  // The event status and error number an earlier program left: read, which
  // clears them, and reported once on standard error.
  void reportPending();
  bool readEventStatus(long* eventStatus) const;
  // kelox_errorCheckState to its state for the mode and the Unchecked depth.
  void applyCheckState() const;
  // "101: unknown header" for the number the instrument gives now, or "".
  std::string errorNumberText(ViInt32* number) const;

  ViSession vi_ = VI_NULL;
  SessionOptions options_;
  mutable int readingDepth_ = 0;
  std::string pending_;
};

// "the instrument refused a line (101: unknown header)".
std::string instrumentErrorText(ViInt32 number);

// " (no answer to *IDN? within 500 ms)": what VISA said of the failure with
// this status on the session (VI_NULL: of this thread's last failed call, an
// open), to print after the status; "" when it said nothing.
std::string causeText(ViSession vi, ViStatus status);

// The resource from the option or KELOX_RESOURCE; a usage error when neither.
std::string resolveResource(const std::string& option);

}  // namespace kelox::tool
