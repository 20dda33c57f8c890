#include "session.hpp"

#include "model/description.hpp"
#include "names.hpp"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace kelox::tool {

namespace {

std::string statusText(ViSession vi, ViStatus status) {
  ViChar text[256] = {};
  if (kelox_error_message(vi, status, text) < 0) return {};
  return text;
}

}  // namespace

// VISA's statuses by the VISA library's own table, the driver's by the
// description's.
std::string statusName(ViStatus status) {
  if (const kelox::visa::StatusInfo* info = kelox::visa::findStatus(status)) return info->name;
  if (const auto* entry = kelox::driver::model::findDriverStatus(status)) return entry->name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
  return hex;
}

std::string resolveResource(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("KELOX_RESOURCE"); env && *env) return env;
  throw UsageError("no instrument: give -r RESOURCE, set KELOX_RESOURCE, or use --sim");
}

Session::Session(const SessionOptions& options) {
  const std::string resource = resolveResource(options.resource);
  ViStatus status = kelox_init(resource.c_str(), VI_TRUE, options.reset ? VI_TRUE : VI_FALSE, &vi_);
  if (status < 0) {
    vi_ = VI_NULL;
    throw DriverError("cannot open " + resource + ": " + statusName(status) + ": " +
                          statusText(VI_NULL, status),
                      status, 0);
  }
  if (options.timeoutMs >= 0)
    check(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(options.timeoutMs)),
          "set the time-out");
  check(kelox_errorCheckState(vi_, VI_TRUE), "switch state checking on");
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
  std::string message = what + ": " + statusName(status) + ": " + statusText(vi_, status);
  ViInt32 number = 0;
  if (status == KELOX_ERROR_INSTRUMENT_ERROR) {
    // The event status said "error"; the error number says which. Reading it
    // clears it, so the next command starts clean.
    if (kelox_error_query(vi_, &number, nullptr) >= 0 && number != 0) {
      const char* meaning = kelox::driver::model::instrumentErrorMeaning(number);
      message += " (instrument error " + std::to_string(number) +
                 (meaning != nullptr ? std::string(": ") + meaning : std::string()) + ")";
    }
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
    check(status < 0 ? status : VI_SUCCESS, "read the reply to \"" + line + "\"");
    reply.append(buffer, static_cast<size_t>(got));
    if (status != VI_SUCCESS_MAX_CNT || (!reply.empty() && reply.back() == '\n')) break;
  }
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  return reply;
}

}  // namespace kelox::tool
