#include "session.hpp"

#include "model/description.hpp"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace kelox::tool {

namespace {

struct StatusName {
  ViStatus status;
  const char* name;
};

#define KELOX_STATUS(name) {name, #name}
// The statuses a user of the tool can meet; others print as hexadecimal.
constexpr StatusName kStatusNames[] = {
    KELOX_STATUS(VI_ERROR_SYSTEM_ERROR),     KELOX_STATUS(VI_ERROR_INV_OBJECT),
    KELOX_STATUS(VI_ERROR_RSRC_LOCKED),      KELOX_STATUS(VI_ERROR_RSRC_NFOUND),
    KELOX_STATUS(VI_ERROR_INV_RSRC_NAME),    KELOX_STATUS(VI_ERROR_TMO),
    KELOX_STATUS(VI_ERROR_NSUP_ATTR),        KELOX_STATUS(VI_ERROR_NSUP_ATTR_STATE),
    KELOX_STATUS(VI_ERROR_ALLOC),            KELOX_STATUS(VI_ERROR_IO),
    KELOX_STATUS(VI_ERROR_NSUP_OPER),        KELOX_STATUS(VI_ERROR_RSRC_BUSY),
    KELOX_STATUS(VI_ERROR_INV_PARAMETER),    KELOX_STATUS(VI_ERROR_LIBRARY_NFOUND),
    KELOX_STATUS(VI_ERROR_CONN_LOST),        KELOX_STATUS(VI_ERROR_MACHINE_NAVAIL),
    KELOX_STATUS(VI_ERROR_NPERMISSION),       
    KELOX_STATUS(VI_ERROR_ASRL_PARITY),      KELOX_STATUS(VI_ERROR_ASRL_FRAMING),
    KELOX_STATUS(VI_ERROR_ASRL_OVERRUN),     KELOX_STATUS(VI_ERROR_PARAMETER1),
    KELOX_STATUS(VI_ERROR_PARAMETER2),       KELOX_STATUS(VI_ERROR_PARAMETER3),
    KELOX_STATUS(VI_ERROR_PARAMETER4),       KELOX_STATUS(VI_ERROR_PARAMETER5),
    KELOX_STATUS(VI_ERROR_PARAMETER6),       KELOX_STATUS(VI_ERROR_PARAMETER7),
    KELOX_STATUS(VI_ERROR_PARAMETER8),       KELOX_STATUS(VI_ERROR_FAIL_ID_QUERY),
    KELOX_STATUS(VI_ERROR_INV_RESPONSE),     KELOX_STATUS(VI_ERROR_INSTR_INTERPRETING_RESPONSE),
    KELOX_STATUS(KELOX_ERROR_INSTRUMENT_ERROR), KELOX_STATUS(KELOX_WARNING_SMALL_BUFFER),
    KELOX_STATUS(VI_SUCCESS_MAX_CNT),        KELOX_STATUS(VI_SUCCESS_TERM_CHAR),
    KELOX_STATUS(VI_WARN_UNKNOWN_STATUS),    KELOX_STATUS(VI_WARN_NSUP_ATTR_STATE),
};
#undef KELOX_STATUS

std::string statusText(ViSession vi, ViStatus status) {
  ViChar text[256] = {};
  if (kelox_error_message(vi, status, text) < 0) return {};
  return text;
}

}  // namespace

std::string statusName(ViStatus status) {
  for (const auto& entry : kStatusNames)
    if (entry.status == status) return entry.name;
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
