// Utility functions: error texts and the instrument's error number, state
// checking, status registers, setup memories, raw I/O, reset, self-test and
// the revision query.
#include <cstdint>
#include <cstring>

#include "core/exchange.hpp"
#include "model/description.hpp"

using namespace kelox::driver::model;

namespace kelox::driver::model {
namespace {

// "Unknown Error 0x" and all 32 bits in upper-case hexadecimal, no leading zeros.
void writeUnknown(ViStatus statusCode, ViChar errMessage[]) noexcept {
  constexpr char prefix[] = "Unknown Error 0x";
  std::memcpy(errMessage, prefix, sizeof prefix - 1);
  char* out = errMessage + sizeof prefix - 1;
  const auto code = static_cast<std::uint32_t>(statusCode);
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const unsigned digit = (code >> shift) & 0xFu;
    if (digit == 0 && !started && shift != 0) continue;
    started = true;
    *out++ = "0123456789ABCDEF"[digit];
  }
  *out = '\0';
}

}  // namespace
}  // namespace kelox::driver::model

extern "C" {

// errMessage holds at least 256 characters. VISA's own text first, whatever
// its call returns (only "unknown" sends us to the driver's statuses of the
// description); the text starts
// empty so that it is never stale.
ViStatus _VI_FUNC kelox_error_message(ViSession instrSession, ViStatus statusCode,
                                      ViChar errMessage[]) noexcept {
  if (errMessage == nullptr) return VI_ERROR_PARAMETER3;
  errMessage[0] = '\0';
  if (kelox::driver::visaStatusText(instrSession, statusCode, errMessage)) return VI_SUCCESS;
  if (const StatusDescription* entry = findDriverStatus(statusCode)) {
    std::strcpy(errMessage, entry->text);
    return VI_SUCCESS;
  }
  writeUnknown(statusCode, errMessage);
  return VI_WARN_UNKNOWN_STATUS;
}

// errorCode may be NULL; errorMessage is never written. No second status check.
ViStatus _VI_FUNC kelox_error_query(ViSession instrSession, ViInt32* errorCode,
                                    ViChar errorMessage[]) noexcept {
  (void)errorMessage;
  char valueText[kelox::driver::valueTextCapacity] = {};
  const ViStatus status =
      kelox::driver::queryReply(instrSession, errorQuery, valueText,
                                kelox::driver::valueTextCapacity, kelox::driver::noParameterError);
  if (status < VI_SUCCESS || status == KELOX_WARNING_SMALL_BUFFER) return status;
  ViInt32 value = 0;
  if (!kelox::driver::parseInt32(valueText, &value)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  if (errorCode != nullptr) *errorCode = value;
  return status;
}

// Any non-zero value switches the check on; it takes effect with the next
// exchange on this session and sends nothing itself.
ViStatus _VI_FUNC kelox_errorCheckState(ViSession instrSession, ViBoolean stateChecking) noexcept {
  return kelox::driver::setStateChecking(instrSession, stateChecking);
}

ViStatus _VI_FUNC kelox_SetStatusRegister(ViSession instrSession, ViInt32 reg,
                                          ViInt32 enable) noexcept {
  if (kelox::driver::isOutOfRangeInt32(reg, KELOX_REG_A, lastWritableRegister))
    return VI_ERROR_PARAMETER2;
  return setSetting(instrSession, statusRegisters[reg], enable, VI_ERROR_PARAMETER3);
}

ViStatus _VI_FUNC kelox_getStatusRegister(ViSession instrSession, ViInt32 reg,
                                          ViInt32* registerValue) noexcept {
  if (kelox::driver::isOutOfRangeInt32(reg, 0,
                                       static_cast<ViInt32>(std::size(statusRegisters)) - 1))
    return VI_ERROR_PARAMETER2;
  return getSetting(instrSession, statusRegisters[reg], registerValue, VI_ERROR_PARAMETER3);
}

ViStatus _VI_FUNC kelox_SaveSetup(ViSession instrSession, ViInt32 userSetup) noexcept {
  return setSetting(instrSession, saveSetup, userSetup);
}

ViStatus _VI_FUNC kelox_RecallSetup(ViSession instrSession, ViInt32 setupNumber) noexcept {
  return setSetting(instrSession, recallSetup, setupNumber);
}

// The text and one line feed, as it is (a text that already ends in a line
// feed goes out with two), no status check. A NULL text is refused with
// nothing sent.
ViStatus _VI_FUNC kelox_writeInstrData(ViSession instrSession, ViConstString writeBuffer) noexcept {
  if (writeBuffer == nullptr) return VI_ERROR_PARAMETER2;
  return kelox::driver::writeRaw(instrSession, writeBuffer);
}

// At most numberBytesToRead bytes, no terminator added, no status check. The
// count is 0 until a read succeeds; a negative count or a NULL buffer is
// refused unread.
ViStatus _VI_FUNC kelox_readInstrData(ViSession instrSession, ViInt32 numberBytesToRead,
                                      ViChar readBuffer[], ViInt32* numbytesRead) noexcept {
  if (numbytesRead != nullptr) *numbytesRead = 0;
  if (numberBytesToRead < 0) return VI_ERROR_PARAMETER2;
  if (readBuffer == nullptr) return VI_ERROR_PARAMETER3;
  ViUInt32 received = 0;
  const ViStatus status = kelox::driver::readRaw(
      instrSession, readBuffer, static_cast<ViUInt32>(numberBytesToRead), &received);
  if (status < VI_SUCCESS) return status;
  if (numbytesRead != nullptr) *numbytesRead = static_cast<ViInt32>(received);
  return status;
}

ViStatus _VI_FUNC kelox_reset(ViSession instrSession) noexcept {
  const ViStatus status = kelox::driver::sendCommand(instrSession, resetCommand);
  if (status < VI_SUCCESS) return status;
  // Asleep, not spinning: opening many sessions with reset costs no processor time.
  kelox::driver::sleepSeconds(resetSettleSeconds);
  return status;
}

// The query is sent also when selfTestResult is NULL; selfTestMessage is
// never written.
ViStatus _VI_FUNC kelox_self_test(ViSession instrSession, ViInt16* selfTestResult,
                                  ViChar selfTestMessage[]) noexcept {
  (void)selfTestMessage;
  ViInt32 result = 0;
  const ViStatus status =
      kelox::driver::getInt32Setting(instrSession, selfTestQuery, &result, VI_ERROR_PARAMETER2);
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
  const ViStatus status = kelox::driver::queryFirmwareRevision(instrSession, firmwareRevision);
  if (status < VI_SUCCESS) return status;
  using kelox::driver::driverRevisionCapacity;
  std::strncpy(instrumentDriverRevision, kelox::driver::driverRevisionText,
               driverRevisionCapacity - 1);
  instrumentDriverRevision[driverRevisionCapacity - 1] = '\0';
  return status;
}

}  // extern "C"
