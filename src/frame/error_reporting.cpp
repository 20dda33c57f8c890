// The instrument's error number and the per-session state-checking switch.
#include "frame/reply.hpp"
#include "frame/session_record.hpp"
#include "frame/settings.hpp"

// errorCode may be NULL; errorMessage is never written. No second status check.
ViStatus _VI_FUNC kelox_error_query(ViSession instrSession, ViInt32* errorCode,
                                    ViChar errorMessage[]) noexcept {
  (void)errorMessage;
  char valueText[kelox_valueTextCapacity] = {};
  const ViStatus status =
      kelox_queryReply(instrSession, "ERROR?", valueText, kelox_valueTextCapacity, 0);
  if (status < VI_SUCCESS || status == KELOX_WARNING_SMALL_BUFFER) return status;
  ViInt32 value = 0;
  if (!kelox_parseInt32(valueText, &value)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  if (errorCode != nullptr) *errorCode = value;
  return status;
}

// Any non-zero value switches the check on; it takes effect with the next
// exchange on this session and sends nothing itself.
ViStatus _VI_FUNC kelox_errorCheckState(ViSession instrSession, ViBoolean stateChecking) noexcept {
  SessionRecord* record = nullptr;
  const ViStatus status = kelox_getSessionRecord(instrSession, &record);
  if (status < VI_SUCCESS) return status;
  if (record == nullptr) return VI_ERROR_PARAMETER1;
  record->stateChecking = stateChecking;
  return status;
}
