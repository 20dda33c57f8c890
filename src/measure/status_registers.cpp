// Writing the enable registers and reading any status register.
#include "frame/command_line.hpp"
#include "frame/settings.hpp"
#include "measure/measure_ranges.hpp"
#include "measure/status_register_keywords.hpp"

using namespace kelox::measure;

namespace {
// Only the enable registers (KELOX_REG_A to KELOX_REG_C) can be written.
constexpr ViInt32 lastWritableRegister = KELOX_REG_C;
}  // namespace

ViStatus _VI_FUNC kelox_SetStatusRegister(ViSession instrSession, ViInt32 reg,
                                          ViInt32 enable) noexcept {
  // Must come before the table lookup below, which indexes with reg unchecked; it also keeps the
  // read-only registers from being used as write headers.
  if (kelox_isOutOfRangeInt32(reg, KELOX_REG_A, lastWritableRegister)) return VI_ERROR_PARAMETER2;
  return kelox_setInt32Setting(instrSession, statusRegisterKeywords[reg], enable, minEnable,
                               maxEnable, VI_ERROR_PARAMETER3);
}

ViStatus _VI_FUNC kelox_getStatusRegister(ViSession instrSession, ViInt32 reg,
                                          ViInt32* registerValue) noexcept {
  // Accepts 0 to 7; index 8 is the table's null end entry, which must not reach the formatting
  // below.
  const ViStatus status = kelox_checkTableIndex(reg, statusRegisterKeywords, VI_ERROR_PARAMETER2);
  if (status < VI_SUCCESS) return status;

  // The longest query, such as "ERAE?", takes 6 bytes with its terminator.
  char query[16] = {};
  if (!kelox_formatLine(query, sizeof query, "%s?", {statusRegisterKeywords[reg]}))
    return VI_ERROR_ALLOC;
  // A null registerValue is caught only here, still before anything is sent, so a bad reg is
  // reported first.
  return kelox_getInt32Setting(instrSession, query, registerValue, VI_ERROR_PARAMETER3);
}
