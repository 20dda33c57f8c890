// The event-status check after an exchange: "*ESR?" when the session's state
// checking is on, an error bit turned into KELOX_ERROR_INSTRUMENT_ERROR.
#include <climits>

#include "frame/session_record.hpp"
#include "frame/settings.hpp"

namespace {
// Query, device-dependent, execution and command error (IEEE 488.2 bits 2 to 5).
constexpr long eventStatusErrorMask = 0x3C;
}  // namespace

ViStatus kelox_checkInstrumentStatus(ViSession vi) noexcept {
  CallRecord call;
  return kelox_checkInstrumentStatus(vi, call);
}

ViStatus kelox_checkInstrumentStatus(ViSession vi, CallRecord& call) noexcept {
  if (!call.read) {
    call.status = kelox_getSessionRecord(vi, &call.record);
    // A failed read is not kept: the next check tries again, as it would
    // have without the CallRecord.
    if (call.status < VI_SUCCESS) return call.status;
    call.read = true;
  }
  const ViStatus status = call.status;
  const SessionRecord* record = call.record;
  if (record == nullptr || record->stateChecking == VI_FALSE) return status;

  // The bundled VISA's %ld stores a C long. The sentinel stays when the reply
  // held no number: the event status is then unknown, and success would hide
  // an instrument error.
  long eventStatus = LONG_MIN;
  const ViStatus queryStatus = viQueryf(vi, "*ESR?\n", "%ld", &eventStatus);
  if (queryStatus < VI_SUCCESS) return queryStatus;
  if (eventStatus == LONG_MIN) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  return (eventStatus & eventStatusErrorMask) != 0 ? KELOX_ERROR_INSTRUMENT_ERROR : VI_SUCCESS;
}
