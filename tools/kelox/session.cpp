#include "session.hpp"

#include <kelox_visa_io.h>

#include "model/description.hpp"
#include "names.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "aliases.hpp"
#include "units.hpp"

namespace kelox::tool {

namespace {

// Empty when the driver has no text to give; vi may be VI_NULL, as it is when the open itself
// failed.
std::string statusText(ViSession vi, ViStatus status) {
  ViChar text[256] = {};
  if (kelox_error_message(vi, status, text) < 0) return {};
  return text;
}

// The tool's own resource manager, on which the thread's time-out is set and
// the cause of a failed open read (VI_NULL without one).
ViSession ownResourceManager() {
  static const ViSession rm = [] {
    ViSession opened = VI_NULL;
    return viOpenDefaultRM(&opened) >= VI_SUCCESS ? opened : VI_NULL;
  }();
  return rm;
}

// For the scope of kelox_init: --timeout bounds its exchanges too (it sets
// the session's own time-out to 10 s itself), and the open's wait for a busy
// port. 0 or less: the open keeps the driver's time-outs.
class OpeningTimeout {
 public:
  explicit OpeningTimeout(int ms)
      : set_(ms > 0 && ownResourceManager() != VI_NULL &&
             viSetAttribute(ownResourceManager(), KELOX_ATTR_THREAD_TMO_VALUE,
                            static_cast<ViAttrState>(ms)) >= VI_SUCCESS) {}
  ~OpeningTimeout() {
    if (set_) viSetAttribute(ownResourceManager(), KELOX_ATTR_THREAD_TMO_VALUE, 0);
  }
  OpeningTimeout(const OpeningTimeout&) = delete;
  OpeningTimeout& operator=(const OpeningTimeout&) = delete;

 private:
  const bool set_;
};

}  // namespace

std::string causeText(ViSession vi, ViStatus status) {
  const ViSession from = vi != VI_NULL ? vi : ownResourceManager();
  ViStatus failed = VI_SUCCESS;
  ViChar text[VI_FIND_BUFLEN] = {};
  if (from == VI_NULL || viGetAttribute(from, KELOX_ATTR_CAUSE_STATUS, &failed) < VI_SUCCESS ||
      failed != status || viGetAttribute(from, KELOX_ATTR_CAUSE, text) < VI_SUCCESS || text[0] == '\0') {
    return {};
  }
  return std::string(" (") + text + ")";
}

// VISA's statuses by the VISA library's own table, the driver's by the
// description's.
std::string statusName(ViStatus status) {
  if (const kelox::visa::StatusInfo* info = kelox::visa::findStatus(status)) return info->name;
  if (const auto* entry = kelox::driver::model::findDriverStatus(status)) return entry->name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
  return hex;
}

CheckMode parseCheckMode(const std::string& text) {
  if (equalsIgnoreCase(text, "sets")) return CheckMode::Sets;
  if (equalsIgnoreCase(text, "all")) return CheckMode::All;
  if (equalsIgnoreCase(text, "off")) return CheckMode::Off;
  throw UsageError("--check: \"" + text + "\": expected sets, all or off");
}

std::string instrumentErrorText(ViInt32 number) {
  const char* meaning = kelox::driver::model::instrumentErrorMeaning(number);
  return std::to_string(number) + (meaning != nullptr ? std::string(": ") + meaning : std::string());
}

// An empty option or an empty variable counts as not given, and the option wins over the
// environment.
std::string resolveResource(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("KELOX_RESOURCE"); env && *env) return env;
  throw UsageError("no instrument: give -r RESOURCE, set KELOX_RESOURCE, or use --sim");
}

namespace {

// What a refused secure HiSLIP open means, in the user's words (the VISA
// trace, -v, has the details: fingerprints, the mechanism, the line).
std::string secureCause(const std::string& resource, ViStatus status) {
  std::string lower = resource;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("hislip") == std::string::npos) return {};
  const bool named = resource.find('@') != std::string::npos;
  switch (status) {
    case VI_ERROR_NPERMISSION:
      return named ? " (authentication failed: check the entry's user and secret, kelox credentials list)"
                   : " (the instrument requires an encrypted, authenticated connection: name a credential, "
                     "TCPIP0::NAME@host::hislip0::INSTR, see kelox credentials add)";
    case VI_ERROR_SERVER_CERT_UNTRUSTED:
      return " (the instrument's certificate is not the one trusted: changed, or no CA or pin trusts it; "
             "-v shows both fingerprints)";
    case VI_ERROR_NSUP_OPER:
      return named ? " (a credential was named, but the instrument offers no secure connection)" : "";
    case VI_ERROR_INV_SETUP:
      return named ? " (the credential store cannot be used: missing, readable by others, malformed, or "
                     "without that entry; -v names which)"
                   : "";
    default: return {};
  }
}

}  // namespace

Session::Session(const SessionOptions& options) : options_(options) {
  const std::string resource = resolveResource(options.resource);
  ViStatus status = VI_SUCCESS;
  {
    const OpeningTimeout opening(options.timeoutMs);
    status = kelox_init(resource.c_str(), VI_TRUE, options.reset ? VI_TRUE : VI_FALSE, &vi_);
  }
  if (status < 0) {
    vi_ = VI_NULL;
    std::string why = statusName(status) + ": " + statusText(VI_NULL, status);
    // A malformed alias declaration: say which, as the VISA read it.
    if (status == VI_ERROR_INV_SETUP) {
      if (const std::string error = aliasesInForce().error; !error.empty()) why += " (" + error + ")";
    }
    // A secure open's refusal in the user's words, else what the VISA says of it.
    std::string cause = secureCause(resource, status);
    if (cause.empty()) cause = causeText(VI_NULL, status);
    throw DriverError("cannot open " + resource + ": " + why + cause, status, 0);
  }
  if (options.timeoutMs >= 0)
    check(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(options.timeoutMs)),
          "set the time-out");
  check(kelox_errorCheckState(vi_, VI_FALSE), "switch state checking off");
  // With the check off nothing is blamed on a command, so nothing is read.
  if (options_.reportPending && options_.check != CheckMode::Off) reportPending();
  applyCheckState();
}

void Session::applyCheckState() const {
  // In Sets mode depth 0 gives on and depth 1 or more gives off; All stays on and Off stays off at
  // each depth.
  const bool on = options_.check == CheckMode::All || (options_.check == CheckMode::Sets && readingDepth_ == 0);
  check(kelox_errorCheckState(vi_, on ? VI_TRUE : VI_FALSE), "switch state checking");
}

Session::Unchecked::Unchecked(const Session& session) : session_(session) {
  // Only the step from 0 to 1 switches the driver; a nested scope going from 1 to 2 just counts.
  if (session_.readingDepth_++ == 0) session_.applyCheckState();
}

Session::Unchecked::~Unchecked() {
  // Switching sends nothing and cannot fail on an open session.
  if (--session_.readingDepth_ == 0)
    kelox_errorCheckState(session_.vi_, session_.options_.check == CheckMode::Off ? VI_FALSE : VI_TRUE);
}

std::string Session::errorNumberText(ViInt32* number) const {
  *number = 0;
  check(kelox_error_query(vi_, number, nullptr), "read the error number");
  return *number == 0 ? std::string() : instrumentErrorText(*number);
}

// The number in an "*ESR?" reply, with or without the header word before it.
bool Session::readEventStatus(long* eventStatus) const {
  const std::string reply = query("*ESR?");
  const size_t space = reply.find_last_of(' ');
  // "*ESR 32" is scanned from the character after its last space and "32" from its start; both
  // give 32.
  return std::sscanf(reply.c_str() + (space == std::string::npos ? 0 : space + 1), "%ld", eventStatus) == 1;
}

// With the driver's check off: both read even when the event status is
// clear, since another program may have read that and left the number.
void Session::reportPending() {
  long eventStatus = 0;
  // The result is not looked at: a reply without a number leaves eventStatus at 0, which counts as
  // clear here, whereas checkEventStatus throws for it.
  readEventStatus(&eventStatus);
  ViInt32 number = 0;
  const std::string text = errorNumberText(&number);
  if (number != 0)
    pending_ = text;
  else if ((eventStatus & kelox::driver::model::eventStatusErrorMask) != 0)
    pending_ = "event status " + std::to_string(eventStatus) + " (an error bit, no number)";
  if (!pending_.empty())
    std::fprintf(stderr, "kelox: warning: pending from before: %s (the event status is shared by every "
                 "connection: another program's, or an earlier command's)\n", pending_.c_str());
}

void Session::checkEventStatus(const std::string& what) const {
  // Keeps the driver, in the default mode, from following this query with an event-status check of
  // its own.
  Unchecked unchecked(*this);
  long eventStatus = 0;
  if (!readEventStatus(&eventStatus))
    throw DriverError(what + ": the event status reply holds no number", VI_ERROR_INSTR_INTERPRETING_RESPONSE, 0);
  // The error number is asked for only after an error bit, so a clean cycle costs a single query.
  if ((eventStatus & kelox::driver::model::eventStatusErrorMask) == 0) return;
  ViInt32 number = 0;
  const std::string text = errorNumberText(&number);
  throw DriverError(what + ": the instrument reports " +
                        (number != 0 ? "error " + text : "an error bit in event status " + std::to_string(eventStatus)) +
                        " (from this session or another connection to the instrument)",
                    KELOX_ERROR_INSTRUMENT_ERROR, number);
}

Session::~Session() {
  if (vi_ != VI_NULL) kelox_close(vi_);
}

void Session::check(ViStatus status, const std::string& what) const {
  if (status == VI_SUCCESS) return;
  if (status > 0) {
    std::fprintf(stderr, "kelox: warning: %s: %s: %s\n", what.c_str(), statusName(status).c_str(),
                 statusText(vi_, status).c_str());
    return;
  }
  std::string message = what + ": " + statusName(status) + ": " + statusText(vi_, status) + causeText(vi_, status);
  ViInt32 number = 0;
  if (status == KELOX_ERROR_INSTRUMENT_ERROR) {
    // The event status said "error"; the error number says which. Reading it
    // clears it, so the next command starts clean.
    if (kelox_error_query(vi_, &number, nullptr) >= 0 && number != 0)
      message = what + ": refused by the instrument (instrument error " + instrumentErrorText(number) + ")";
  }
  throw DriverError(message, status, number);
}

void Session::writeLine(const std::string& line) const {
  check(kelox_writeInstrData(vi_, line.c_str()), "send \"" + line + "\"");
}

std::string Session::query(const std::string& line) const {
  writeLine(line);
  std::string reply;
  char buffer[512];
  for (;;) {
    ViInt32 got = 0;
    ViStatus status = kelox_readInstrData(vi_, static_cast<ViInt32>(sizeof buffer), buffer, &got);
    // Positive statuses are normal ends of a read, such as a full buffer, so they are passed on as
    // VI_SUCCESS and print no warning; negative ones throw before got is used.
    check(status < 0 ? status : VI_SUCCESS, "read the reply to \"" + line + "\"");
    reply.append(buffer, static_cast<size_t>(got));
    // A full buffer means that more may follow, except when it ends in the line end: a reply of
    // exactly 512 bytes with its newline last is complete, and another read would wait for data
    // that does not come.
    if (status != VI_SUCCESS_MAX_CNT || (!reply.empty() && reply.back() == '\n')) break;
  }
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  return reply;
}

}  // namespace kelox::tool
