// Which protection has tripped, from condition register A. This call talks
// to VISA directly and is not followed by the event-status check.
#include <kelox_32.h>

#include <string_view>

#include "frame/reply.hpp"

namespace kelox::output {
namespace {

constexpr ViInt32 overvoltageTripped = 0x10;  // bit 4
constexpr ViInt32 overcurrentTripped = 0x08;  // bit 3

// Room for the longest reply line the scan takes, and its terminating zero.
constexpr int registerReplyCapacity = 2048;

// The register value of a reply that is a bare number ("24") or a header
// and a value ("CRA 24").
bool parseRegisterReply(std::string_view reply, ViInt32* value) noexcept {
  if (kelox_parseInt32(reply, value)) return true;
  std::string_view valueText;
  return kelox_extractValueText(reply, &valueText) && kelox_parseInt32(valueText, value);
}

}  // namespace
}  // namespace kelox::output

using namespace kelox::output;

extern "C" ViStatus _VI_FUNC kelox_actProtectionStatus(ViSession instrSession, ViBoolean* ovpStatus,
                                                       ViBoolean* ocpStatus) noexcept {
  char reply[registerReplyCapacity] = "";
  const ViStatus status = viQueryf(instrSession, "CRA?\n", "%2047[^\r\n]", reply);
  if (status < VI_SUCCESS) return status;

  ViInt32 registerValue = 0;
  if (!parseRegisterReply(reply, &registerValue)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;

  if (ovpStatus != nullptr) {
    *ovpStatus = (registerValue & overvoltageTripped) != 0 ? VI_TRUE : VI_FALSE;
  }
  if (ocpStatus != nullptr) {
    *ocpStatus = (registerValue & overcurrentTripped) != 0 ? VI_TRUE : VI_FALSE;
  }
  return status;
}
