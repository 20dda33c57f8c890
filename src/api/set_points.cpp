// Set points (voltage, current, power), the voltage and current limit
// windows, and the composites that program a set point with its window.
#include "model/composites.hpp"

namespace kelox::driver::model {
namespace {

// limitType: VI_ERROR_PARAMETER2; the value or the output: VI_ERROR_PARAMETER3.
constexpr ViStatus limitTypeError = VI_ERROR_PARAMETER2;
// Passed explicitly because the value is the third C parameter in the limit functions. The set
// point functions, where it is the second, pass no code of their own.
constexpr ViStatus limitValueError = VI_ERROR_PARAMETER3;

// Guards the subscripts in setLimit and getLimit. The two constants have to stay 0 and 1, the only
// indexes a two-element array has.
bool isLimitType(ViInt32 limitType) noexcept {
  return limitType == KELOX_MIN || limitType == KELOX_MAX;
}

// One limit of a window (limits indexed by KELOX_MIN and KELOX_MAX).
ViStatus setLimit(ViSession vi, const RealSetting (&limits)[2], ViInt32 limitType,
                  ViReal64 value) noexcept {
  // Must come before the subscript: a limitType of 2 or -1 would index outside the array. A
  // refused type returns here, so nothing is sent.
  if (!isLimitType(limitType)) return limitTypeError;
  return setSetting(vi, limits[limitType], value, limitValueError);
}
// The parameter is a reference to an array of exactly two settings, so the compiler rejects a
// plain pointer or an array of another size.
ViStatus getLimit(ViSession vi, const RealSetting (&limits)[2], ViInt32 limitType,
                  ViReal64* value) noexcept {
  if (!isLimitType(limitType)) return limitTypeError;
  // Here the code stands for the output pointer instead of a value to be set, since both sit in
  // the third position.
  return getSetting(vi, limits[limitType], value, limitValueError);
}

}  // namespace
}  // namespace kelox::driver::model

using namespace kelox::driver::model;

extern "C" {

ViStatus _VI_FUNC kelox_SetVoltageValue(ViSession instrSession, ViReal64 setVoltage) noexcept {
  // The set point is sent by itself; the limit window has its own functions, and
  // kelox_ConfigureVoltage covers both.
  return setSetting(instrSession, voltageSetPoint, setVoltage);
}

ViStatus _VI_FUNC kelox_GetVoltageValue(ViSession instrSession, ViReal64* setVoltage) noexcept {
  return getSetting(instrSession, voltageSetPoint, setVoltage);
}

ViStatus _VI_FUNC kelox_SetVoltageLimitValue(ViSession instrSession, ViInt32 limitType,
                                             ViReal64 voltageValue) noexcept {
  // KELOX_MIN selects the lower limit of the voltage window and KELOX_MAX the upper one. The
  // getter indexes the same pair, so a limit is read back with the limitType it was set with.
  return setLimit(instrSession, voltageLimits, limitType, voltageValue);
}

ViStatus _VI_FUNC kelox_GetVoltageLimitValue(ViSession instrSession, ViInt32 limitType,
                                             ViReal64* voltageValue) noexcept {
  return getLimit(instrSession, voltageLimits, limitType, voltageValue);
}

ViStatus _VI_FUNC kelox_SetCurrentValue(ViSession instrSession, ViReal64 setCurrent) noexcept {
  return setSetting(instrSession, currentSetPoint, setCurrent);
}

ViStatus _VI_FUNC kelox_GetCurrentValue(ViSession instrSession, ViReal64* setCurrent) noexcept {
  return getSetting(instrSession, currentSetPoint, setCurrent);
}

ViStatus _VI_FUNC kelox_SetCurrentLimitValue(ViSession instrSession, ViInt32 limitType,
                                             ViReal64 currentValue) noexcept {
  // Differs from the voltage version only in the pair it hands over; the type check and error
  // codes are shared through setLimit.
  return setLimit(instrSession, currentLimits, limitType, currentValue);
}

ViStatus _VI_FUNC kelox_GetCurrentLimitValue(ViSession instrSession, ViInt32 limitType,
                                             ViReal64* currentValue) noexcept {
  return getLimit(instrSession, currentLimits, limitType, currentValue);
}

ViStatus _VI_FUNC kelox_SetPowerValue(ViSession instrSession, ViReal64 setPower) noexcept {
  // Power has no limit pair and no composite in this group, only this set point and its getter.
  return setSetting(instrSession, powerSetPoint, setPower);
}

ViStatus _VI_FUNC kelox_GetPowerValue(ViSession instrSession, ViReal64* setPower) noexcept {
  return getSetting(instrSession, powerSetPoint, setPower);
}

ViStatus _VI_FUNC kelox_ConfigureVoltage(ViSession instrSession, ViReal64 setVoltage,
                                         ViReal64 voltageLimitLow,
                                         ViReal64 voltageLimitHigh) noexcept {
  // Values are matched to the steps of configureVoltage by position: set point, low limit, high
  // limit. All three are ViReal64, so swapping two of them would still compile.
  return runSteps(instrSession, configureVoltage, {setVoltage, voltageLimitLow, voltageLimitHigh});
}

ViStatus _VI_FUNC kelox_ConfigureCurrent(ViSession instrSession, ViReal64 setCurrent,
                                         ViReal64 currentLimitLow,
                                         ViReal64 currentLimitHigh) noexcept {
  // The positions match those of configureVoltage: item 0 is the set point, item 1 the low limit,
  // item 2 the high limit.
  return runSteps(instrSession, configureCurrent, {setCurrent, currentLimitLow, currentLimitHigh});
}

}  // extern "C"
