// Utilities that act on the instrument as a whole: reset, self-test and the
// revision query.
#include <cstring>

#include "frame/session_record.hpp"
#include "frame/settings.hpp"

namespace {
constexpr ViReal64 resetSettleSeconds = 0.1;
}  // namespace

ViStatus _VI_FUNC kelox_reset(ViSession instrSession) noexcept {
  const ViStatus status = kelox_sendCommand(instrSession, "*RST");
  if (status < VI_SUCCESS) return status;
  kelox_wait(resetSettleSeconds);
  return status;
}

// The query is sent also when selfTestResult is NULL; selfTestMessage is
// never written.
ViStatus _VI_FUNC kelox_self_test(ViSession instrSession, ViInt16* selfTestResult,
                                  ViChar selfTestMessage[]) noexcept {
  (void)selfTestMessage;
  ViInt32 result = 0;
  const ViStatus status =
      kelox_getInt32Setting(instrSession, "*TST?", &result, VI_ERROR_PARAMETER2);
  if (status < VI_SUCCESS || status == KELOX_WARNING_SMALL_BUFFER) return status;
  if (selfTestResult != nullptr) *selfTestResult = static_cast<ViInt16>(result);  // low 16 bits
  return status;
}

// Both buffers hold 256 characters. No event-status check follows, whatever
// the session's state checking holds.
ViStatus _VI_FUNC kelox_revision_query(ViSession instrSession, ViChar instrumentDriverRevision[],
                                       ViChar firmwareRevision[]) noexcept {
  if (instrumentDriverRevision == nullptr) return VI_ERROR_PARAMETER2;
  if (firmwareRevision == nullptr) return VI_ERROR_PARAMETER3;

  ViStatus status = viPrintf(instrSession, "*IDN?\n");
  if (status < VI_SUCCESS) return status;
  // The fourth comma field after the header word, cut to 255 characters.
  firmwareRevision[0] = '\0';
  status = viScanf(instrSession, "%*[^ ] %*[^,],%*[^,],%*[^,],%255[^\r\n]", firmwareRevision);
  if (status < VI_SUCCESS) return status;

  std::strncpy(instrumentDriverRevision, kelox_driverRevisionText,
               kelox_driverRevisionCapacity - 1);
  instrumentDriverRevision[kelox_driverRevisionCapacity - 1] = '\0';
  return status;
}
