// Output voltage, current and power as the instrument measures them.
#include "frame/settings.hpp"

// A non-negative status does not prove a new value: a reply of 50 bytes or more gives
// KELOX_WARNING_SMALL_BUFFER and leaves outputVoltage as it was.
ViStatus _VI_FUNC kelox_measOutVolt(ViSession instrSession, ViReal64* outputVoltage) noexcept {
  return kelox_getReal64Setting(instrSession, "UOUT?", outputVoltage, VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_measOutCurr(ViSession instrSession, ViReal64* outputCurrent) noexcept {
  return kelox_getReal64Setting(instrSession, "IOUT?", outputCurrent, VI_ERROR_PARAMETER2);
}

// Without a numeric value in the reply, outputPower stays unwritten.
ViStatus _VI_FUNC kelox_measOutPower(ViSession instrSession, ViReal64* outputPower) noexcept {
  return kelox_getReal64Setting(instrSession, "POUT?", outputPower, VI_ERROR_PARAMETER2);
}
