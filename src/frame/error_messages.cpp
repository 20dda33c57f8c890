// kelox_error_message: VISA's text for a status, else the driver's own
// message table, else "Unknown Error 0x...".
#include <kelox_32.h>

#include <cstdint>
#include <cstring>

namespace {

struct StatusMessage {
  ViStatus code;
  const char* text;
};

// Searched from the top; ends with a null text.
constexpr StatusMessage driverMessages[] = {
    {VI_ERROR_PARAMETER1, "ERROR: Parameter 1 out of range"},
    {VI_ERROR_PARAMETER2, "ERROR: Parameter 2 out of range"},
    {VI_ERROR_PARAMETER3, "ERROR: Parameter 3 out of range"},
    {VI_ERROR_PARAMETER4, "ERROR: Parameter 4 out of range"},
    {VI_ERROR_PARAMETER5, "ERROR: Parameter 5 out of range"},
    {VI_ERROR_PARAMETER6, "ERROR: Parameter 6 out of range"},
    {VI_ERROR_PARAMETER7, "ERROR: Parameter 7 out of range"},
    {VI_ERROR_PARAMETER8, "ERROR: Parameter 8 out of range"},
    {VI_ERROR_FAIL_ID_QUERY, "ERROR: Identification query failed"},
    {VI_ERROR_INV_RESPONSE, "ERROR: Interpreting instrument response"},
    {VI_ERROR_INSTR_INTERPRETING_RESPONSE, "ERROR: Interpreting the instrument's response"},
    {KELOX_ERROR_INSTRUMENT_ERROR, "ERROR: Instrument status error"},
    {KELOX_WARNING_SMALL_BUFFER, "WARNING: Buffer too small"},
    {VI_SUCCESS, nullptr},
};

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

// errMessage holds at least 256 characters.
ViStatus _VI_FUNC kelox_error_message(ViSession instrSession, ViStatus statusCode,
                                      ViChar errMessage[]) noexcept {
  if (errMessage == nullptr) return VI_ERROR_PARAMETER3;

  // VISA's own text first, whatever its call returns (only "unknown" sends us
  // to the table). The text starts empty so that it is never stale.
  errMessage[0] = '\0';
  if (viStatusDesc(instrSession, statusCode, errMessage) != VI_WARN_UNKNOWN_STATUS)
    return VI_SUCCESS;

  for (const StatusMessage* entry = driverMessages; entry->text != nullptr; ++entry) {
    if (entry->code == statusCode) {
      std::strcpy(errMessage, entry->text);
      return VI_SUCCESS;
    }
  }
  writeUnknown(statusCode, errMessage);
  return VI_WARN_UNKNOWN_STATUS;
}
