// The composites as constant tables: each is the order of the exported
// setters it calls, with the arguments each step takes and the renumbering
// that reports a step's parameter error as the composite's own position.
// A step is checked when it is reached: the earlier lines stay sent when a
// later one is refused.
#pragma once

#include "model/supply_tables.hpp"

namespace kelox::driver::model {

inline constexpr Renumber parameter2Is3{VI_ERROR_PARAMETER2, VI_ERROR_PARAMETER3};
inline constexpr Renumber parameter2Is4{VI_ERROR_PARAMETER2, VI_ERROR_PARAMETER4};
inline constexpr Renumber parameter2Is5{VI_ERROR_PARAMETER2, VI_ERROR_PARAMETER5};
inline constexpr Renumber parameter3Is4{VI_ERROR_PARAMETER3, VI_ERROR_PARAMETER4};
inline constexpr Renumber parameter4Is5{VI_ERROR_PARAMETER4, VI_ERROR_PARAMETER5};
inline constexpr Renumber parameter5Is6{VI_ERROR_PARAMETER5, VI_ERROR_PARAMETER6};

// ---- A set point with its limit window -------------------------------------

// kelox_ConfigureVoltage and kelox_ConfigureCurrent: (setValue, limitLow, limitHigh).
struct WindowedArguments {
  ViReal64 setValue;
  ViReal64 limitLow;
  ViReal64 limitHigh;
};

// Opens the window to the whole range, moves the set point to the new lower
// limit, raises the lower limit, sets the upper one, then the set point. The
// limit setter names its value parameter 3; the upper limit is parameter 4 here.
template <auto setValue, auto setLimit, const RealRange& range>
inline constexpr std::array<Step<WindowedArguments>, 6> windowedOrder{{
    {[](ViSession vi, const WindowedArguments&) noexcept {
      return setLimit(vi, KELOX_MAX, range.max);
    }},
    {[](ViSession vi, const WindowedArguments&) noexcept {
      return setLimit(vi, KELOX_MIN, range.min);
    }},
    {[](ViSession vi, const WindowedArguments& a) noexcept { return setValue(vi, a.limitLow); }},
    {[](ViSession vi, const WindowedArguments& a) noexcept {
      return setLimit(vi, KELOX_MIN, a.limitLow);
    }},
    {[](ViSession vi, const WindowedArguments& a) noexcept {
       return setLimit(vi, KELOX_MAX, a.limitHigh);
     },
     {parameter3Is4}},
    {[](ViSession vi, const WindowedArguments& a) noexcept { return setValue(vi, a.setValue); }},
}};

inline constexpr auto configureVoltage =
    windowedOrder<kelox_SetVoltageValue, kelox_SetVoltageLimitValue, voltageRange>;
inline constexpr auto configureCurrent =
    windowedOrder<kelox_SetCurrentValue, kelox_SetCurrentLimitValue, currentRange>;

// ---- Protection ------------------------------------------------------------

// kelox_ConfigureOvervoltageProtection and ...Overcurrent...: (state, level, delay).
struct ProtectionArguments {
  ViBoolean state;
  ViReal64 level;
  ViReal64 delay;
};

// Level, then delay, then state; each setter names its value parameter 2.
template <auto setLevel, auto setDelay, auto setState>
inline constexpr std::array<Step<ProtectionArguments>, 3> protectionOrder{{
    {[](ViSession vi, const ProtectionArguments& a) noexcept { return setLevel(vi, a.level); },
     {parameter2Is3}},
    {[](ViSession vi, const ProtectionArguments& a) noexcept { return setDelay(vi, a.delay); },
     {parameter2Is4}},
    {[](ViSession vi, const ProtectionArguments& a) noexcept { return setState(vi, a.state); }},
}};

inline constexpr auto configureOvervoltageProtection =
    protectionOrder<kelox_SetOvervoltageProtectionValue, kelox_SetOvervoltageProtectionDelay,
                    kelox_SetOvervoltageProtectionState>;
inline constexpr auto configureOvercurrentProtection =
    protectionOrder<kelox_SetOvercurrentProtectionValue, kelox_SetOvercurrentProtectionDelay,
                    kelox_SetOvercurrentProtectionState>;

// ---- Signal outputs --------------------------------------------------------

// kelox_ConfigureSignalOutputState: (uext, iext, sset).
struct SignalOutputArguments {
  ViInt32 uext;
  ViInt32 iext;
  ViBoolean sset;
};

// Sset first (parameter 4 here), then the analog interface, whose errors
// already name uext and iext.
inline constexpr std::array<Step<SignalOutputArguments>, 2> configureSignalOutputState{{
    {[](ViSession vi, const SignalOutputArguments& a) noexcept {
       return kelox_SetSset(vi, a.sset);
     },
     {parameter2Is4}},
    {[](ViSession vi, const SignalOutputArguments& a) noexcept {
      return kelox_SetAnalogInterfaceState(vi, a.uext, a.iext);
    }},
}};

// ---- Sequencer -------------------------------------------------------------

// kelox_ConfigureSeqSettings: (startIndex, stopIndex, repetition, defaultTime).
struct SeqSettingsArguments {
  ViInt32 startIndex;
  ViInt32 stopIndex;
  ViInt32 repetition;
  ViReal64 defaultTime;
};

// Repetition, default time, then the range, whose errors are already its own.
inline constexpr std::array<Step<SeqSettingsArguments>, 3> configureSeqSettings{{
    {[](ViSession vi, const SeqSettingsArguments& a) noexcept {
       return kelox_SetSeqRepetition(vi, a.repetition);
     },
     {parameter2Is4}},
    {[](ViSession vi, const SeqSettingsArguments& a) noexcept {
       return kelox_SetSeqDefaultTime(vi, a.defaultTime);
     },
     {parameter2Is5}},
    {[](ViSession vi, const SeqSettingsArguments& a) noexcept {
      return kelox_SetSeqRange(vi, a.startIndex, a.stopIndex);
    }},
}};

// ---- Min/max capture -------------------------------------------------------

// kelox_ConfigureMinMax: (state, minVoltage, maxVoltage, minCurrent, maxCurrent).
struct MinMaxArguments {
  ViBoolean state;
  ViReal64 minVoltage;
  ViReal64 maxVoltage;
  ViReal64 minCurrent;
  ViReal64 maxCurrent;
};

// The values, then the state. The values' parameter errors move one place
// up to their position here; the state's is already its own.
inline constexpr std::array<Step<MinMaxArguments>, 2> configureMinMax{{
    {[](ViSession vi, const MinMaxArguments& a) noexcept {
       return kelox_SetMinMaxValues(vi, a.minVoltage, a.maxVoltage, a.minCurrent, a.maxCurrent);
     },
     {parameter2Is3, parameter3Is4, parameter4Is5, parameter5Is6}},
    {[](ViSession vi, const MinMaxArguments& a) noexcept {
      return kelox_SetMinMaxState(vi, a.state);
    }},
}};

}  // namespace kelox::driver::model
