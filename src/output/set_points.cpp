// Set points (voltage, current, power) and the voltage and current limit
// windows, and the composites that program a set point with its window.
#include <cstddef>

#include "frame/command_line.hpp"
#include "output/composite.hpp"
#include "output/keyword_tables.hpp"
#include "output/setting_descriptors.hpp"

namespace kelox::output {
namespace {

// Each pair bounds the set point and, for voltage and current, its limit window too; the
// composites also send these values to open the window.
constexpr ViReal64 voltageMin = 0.0, voltageMax = 60.0;
constexpr ViReal64 currentMin = 0.0, currentMax = 180.0;
constexpr ViReal64 powerMin = 0.0, powerMax = 4000.0;

constexpr RealSetting voltageSetPoint{"USET", "USET?", voltageMin, voltageMax};
constexpr RealSetting currentSetPoint{"ISET", "ISET?", currentMin, currentMax};
constexpr RealSetting powerSetPoint{"PSET", "PSET?", powerMin, powerMax};

// A limit window: headers and queries formatted with the limit suffix.
struct LimitWindow {
  // Each format holds one %s, filled from limitSuffixes: UL%s becomes UL_L for KELOX_MIN and UL_H
  // for KELOX_MAX.
  const char* headerFormat;
  const char* queryFormat;
  ViReal64 min;
  ViReal64 max;
};

constexpr LimitWindow voltageLimits{"UL%s", "UL%s?", voltageMin, voltageMax};
constexpr LimitWindow currentLimits{"IL%s", "IL%s?", currentMin, currentMax};

// limitType: VI_ERROR_PARAMETER2; the value or the output: VI_ERROR_PARAMETER3.
constexpr ViStatus limitTypeError = VI_ERROR_PARAMETER2;
constexpr ViStatus limitValueError = VI_ERROR_PARAMETER3;

// The longest line built here is five characters, such as UL_H?, plus the terminating zero, so 16
// leaves room; a longer header format must still fit.
constexpr std::size_t limitCommandCapacity = 16;

// Builds the limit's header or query for limitType, which has passed its test.
bool formatLimitCommand(char (&out)[limitCommandCapacity], const char* format,
                        ViInt32 limitType) noexcept {
  // sizeof yields the full 16 because out is a reference to the array; with a plain pointer
  // parameter it would be the pointer's size. Index 2 of limitSuffixes is the null entry, which is
  // why an unchecked limitType must not get here.
  return kelox_formatLine(out, sizeof out, format, {limitSuffixes[limitType]});
}

ViStatus setLimit(ViSession vi, const LimitWindow& window, ViInt32 limitType,
                  ViReal64 value) noexcept {
  // The index test comes first, since the suffix lookup reads the table with limitType directly. A
  // limitType of 2 ends here with VI_ERROR_PARAMETER2 and nothing is sent.
  if (const ViStatus status = kelox_checkTableIndex(limitType, limitSuffixes, limitTypeError);
      status < VI_SUCCESS) {
    return status;
  }
  char header[limitCommandCapacity];
  if (!formatLimitCommand(header, window.headerFormat, limitType)) return VI_ERROR_ALLOC;
  // The bounds passed are the whole range of the quantity, 0 to 60 for voltage, not the opposite
  // limit or the present set point.
  return kelox_setReal64Setting(vi, header, value, window.min, window.max, limitValueError);
}

ViStatus getLimit(ViSession vi, const LimitWindow& window, ViInt32 limitType,
                  ViReal64* value) noexcept {
  if (const ViStatus status = kelox_checkTableIndex(limitType, limitSuffixes, limitTypeError);
      status < VI_SUCCESS) {
    return status;
  }
  // A bad limitType is reported ahead of any trouble with the output, which is left to the read
  // helper and its VI_ERROR_PARAMETER3.
  char query[limitCommandCapacity];
  if (!formatLimitCommand(query, window.queryFormat, limitType)) return VI_ERROR_ALLOC;
  return kelox_getReal64Setting(vi, query, value, limitValueError);
}

// The exported setters a windowed composite calls.
struct WindowedSetPoint {
  // setValue and setLimit must belong to the same quantity as min and max, because the first two
  // steps send these bounds through setLimit.
  ViStatus(_VI_FUNC* setValue)(ViSession, ViReal64);
  ViStatus(_VI_FUNC* setLimit)(ViSession, ViInt32, ViReal64);
  ViReal64 min;
  ViReal64 max;
};

// Opens the window to the whole range, moves the set point to the new lower
// limit, raises the lower limit, sets the upper one, then the set point.
ViStatus configureWindowed(ViSession vi, const WindowedSetPoint& w, ViReal64 setValue,
                           ViReal64 limitLow, ViReal64 limitHigh) noexcept {
  // For voltage with 12, 10 and 14 the sequence is UL_H 60, UL_L 0, USET 10, UL_L 10, UL_H 14,
  // USET 12. Opening the window first keeps the old limits from standing in the way of the move to
  // 10, and at 10 the set point lies inside both the open and the final window. A refused
  // limitHigh is renumbered from 3 to 4, and leaves the window open at the top with the set point
  // at the lower limit.
  return runSteps(step([&] { return w.setLimit(vi, KELOX_MAX, w.max); }),
                  step([&] { return w.setLimit(vi, KELOX_MIN, w.min); }),
                  step([&] { return w.setValue(vi, limitLow); }),
                  step([&] { return w.setLimit(vi, KELOX_MIN, limitLow); }),
                  step([&] { return w.setLimit(vi, KELOX_MAX, limitHigh); }, VI_ERROR_PARAMETER3,
                       VI_ERROR_PARAMETER4),
                  step([&] { return w.setValue(vi, setValue); }));
}

}  // namespace
}  // namespace kelox::output

using namespace kelox::output;

extern "C" {

ViStatus _VI_FUNC kelox_SetVoltageValue(ViSession instrSession, ViReal64 setVoltage) noexcept {
  return setSetting(instrSession, voltageSetPoint, setVoltage, VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_GetVoltageValue(ViSession instrSession, ViReal64* setVoltage) noexcept {
  return getSetting(instrSession, voltageSetPoint, setVoltage, VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_SetVoltageLimitValue(ViSession instrSession, ViInt32 limitType,
                                             ViReal64 voltageValue) noexcept {
  return setLimit(instrSession, voltageLimits, limitType, voltageValue);
}

ViStatus _VI_FUNC kelox_GetVoltageLimitValue(ViSession instrSession, ViInt32 limitType,
                                             ViReal64* voltageValue) noexcept {
  return getLimit(instrSession, voltageLimits, limitType, voltageValue);
}

ViStatus _VI_FUNC kelox_SetCurrentValue(ViSession instrSession, ViReal64 setCurrent) noexcept {
  return setSetting(instrSession, currentSetPoint, setCurrent, VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_GetCurrentValue(ViSession instrSession, ViReal64* setCurrent) noexcept {
  return getSetting(instrSession, currentSetPoint, setCurrent, VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_SetCurrentLimitValue(ViSession instrSession, ViInt32 limitType,
                                             ViReal64 currentValue) noexcept {
  return setLimit(instrSession, currentLimits, limitType, currentValue);
}

ViStatus _VI_FUNC kelox_GetCurrentLimitValue(ViSession instrSession, ViInt32 limitType,
                                             ViReal64* currentValue) noexcept {
  return getLimit(instrSession, currentLimits, limitType, currentValue);
}

// Power has a set point only: no limit window and no composite.
ViStatus _VI_FUNC kelox_SetPowerValue(ViSession instrSession, ViReal64 setPower) noexcept {
  return setSetting(instrSession, powerSetPoint, setPower, VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_GetPowerValue(ViSession instrSession, ViReal64* setPower) noexcept {
  return getSetting(instrSession, powerSetPoint, setPower, VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_ConfigureVoltage(ViSession instrSession, ViReal64 setVoltage,
                                         ViReal64 voltageLimitLow,
                                         ViReal64 voltageLimitHigh) noexcept {
  // The members are positional: value setter, limit setter, then the range that opens the window.
  constexpr WindowedSetPoint voltage{kelox_SetVoltageValue, kelox_SetVoltageLimitValue, voltageMin,
                                     voltageMax};
  return configureWindowed(instrSession, voltage, setVoltage, voltageLimitLow, voltageLimitHigh);
}

ViStatus _VI_FUNC kelox_ConfigureCurrent(ViSession instrSession, ViReal64 setCurrent,
                                         ViReal64 currentLimitLow,
                                         ViReal64 currentLimitHigh) noexcept {
  constexpr WindowedSetPoint current{kelox_SetCurrentValue, kelox_SetCurrentLimitValue, currentMin,
                                     currentMax};
  // Runs the same sequence with IL_H, IL_L and ISET, opening the window to 180 and 0 first.
  return configureWindowed(instrSession, current, setCurrent, currentLimitLow, currentLimitHigh);
}

}  // extern "C"
