// The composites as constant tables: each is its steps in order, a step being
// a setting of the tables, the composite's arguments it takes, and the
// parameter error of their position in the composite. A step is checked when
// it is reached: the earlier lines stay sent when a later one is refused.
#pragma once

#include "model/supply_tables.hpp"

namespace kelox::driver::model {

// ---- A set point with its limit window -------------------------------------

// kelox_ConfigureVoltage and kelox_ConfigureCurrent: (setValue, limitLow, limitHigh).
struct WindowedArguments {
  ViReal64 setValue;
  ViReal64 limitLow;
  ViReal64 limitHigh;
};

// Opens the window to the whole range, moves the set point to the new lower
// limit, raises the lower limit, sets the upper one, then the set point. A
// limit reports its value as parameter 3, as its own setter does; the upper
// limit is parameter 4 here. The set point reports parameter 2, for the
// lower limit too.
constexpr auto windowedOrder(const RealSetting& setPoint, const RealSetting (&limits)[2]) noexcept {
  using A = WindowedArguments;
  const RealSetting& low = limits[KELOX_MIN];
  const RealSetting& high = limits[KELOX_MAX];
  return std::tuple{
      step(high, VI_ERROR_PARAMETER3, fixed<A>(high.range.max)),
      step(low, VI_ERROR_PARAMETER3, fixed<A>(low.range.min)),
      step(setPoint, VI_ERROR_PARAMETER2, argument(&A::limitLow)),
      step(low, VI_ERROR_PARAMETER3, argument(&A::limitLow)),
      step(high, VI_ERROR_PARAMETER4, argument(&A::limitHigh)),
      step(setPoint, VI_ERROR_PARAMETER2, argument(&A::setValue)),
  };
}

inline constexpr auto configureVoltage = windowedOrder(voltageSetPoint, voltageLimits);
inline constexpr auto configureCurrent = windowedOrder(currentSetPoint, currentLimits);

// ---- Protection ------------------------------------------------------------

// kelox_ConfigureOvervoltageProtection and ...Overcurrent...: (state, level, delay).
struct ProtectionArguments {
  ViBoolean state;
  ViReal64 level;
  ViReal64 delay;
};

// Level, then delay, then state.
constexpr auto protectionOrder(const RealSetting& level, const RealSetting& delay,
                               const BooleanSetting& state) noexcept {
  using A = ProtectionArguments;
  return std::tuple{
      step(level, VI_ERROR_PARAMETER3, argument(&A::level)),
      step(delay, VI_ERROR_PARAMETER4, argument(&A::delay)),
      step(state, VI_ERROR_PARAMETER2, argument(&A::state)),
  };
}

inline constexpr auto configureOvervoltageProtection =
    protectionOrder(overvoltageLevel, overvoltageDelay, overvoltageState);
inline constexpr auto configureOvercurrentProtection =
    protectionOrder(overcurrentLevel, overcurrentDelay, overcurrentState);

// ---- Signal outputs --------------------------------------------------------

// kelox_ConfigureSignalOutputState: (uext, iext, sset).
struct SignalOutputArguments {
  ViInt32 uext;
  ViInt32 iext;
  ViBoolean sset;
};

// Sset first, then the analog interface.
inline constexpr std::tuple configureSignalOutputState{
    step(sset, VI_ERROR_PARAMETER4, argument(&SignalOutputArguments::sset)),
    step(analogInterface, VI_ERROR_PARAMETER2, argument(&SignalOutputArguments::uext),
         argument(&SignalOutputArguments::iext)),
};

// ---- Sequencer -------------------------------------------------------------

// kelox_ConfigureSeqSettings: (startIndex, stopIndex, repetition, defaultTime).
struct SeqSettingsArguments {
  ViInt32 startIndex;
  ViInt32 stopIndex;
  ViInt32 repetition;
  ViReal64 defaultTime;
};

// Repetition, default time, then the range.
inline constexpr std::tuple configureSeqSettings{
    step(seqRepetition, VI_ERROR_PARAMETER4, argument(&SeqSettingsArguments::repetition)),
    step(seqDefaultTime, VI_ERROR_PARAMETER5, argument(&SeqSettingsArguments::defaultTime)),
    step(seqRange, VI_ERROR_PARAMETER2, argument(&SeqSettingsArguments::startIndex),
         argument(&SeqSettingsArguments::stopIndex)),
};

// ---- Min/max capture -------------------------------------------------------

// kelox_ConfigureMinMax: (state, minVoltage, maxVoltage, minCurrent, maxCurrent).
struct MinMaxArguments {
  ViBoolean state;
  ViReal64 minVoltage;
  ViReal64 maxVoltage;
  ViReal64 minCurrent;
  ViReal64 maxCurrent;
};

// The thresholds, then the state.
inline constexpr std::tuple configureMinMax{
    step(minMaxThresholds, VI_ERROR_PARAMETER3, argument(&MinMaxArguments::minVoltage),
         argument(&MinMaxArguments::maxVoltage), argument(&MinMaxArguments::minCurrent),
         argument(&MinMaxArguments::maxCurrent)),
    step(minMaxState, VI_ERROR_PARAMETER2, argument(&MinMaxArguments::state)),
};

}  // namespace kelox::driver::model
