// Over-voltage and over-current protection: state, trip level and trip
// delay, and the composites that set level, delay and state in that order.
#include "output/composite.hpp"
#include "output/setting_descriptors.hpp"

namespace kelox::output {
namespace {

// One range serves both delays, so a change here moves the bounds of the overvoltage and the
// overcurrent setter together.
constexpr ViReal64 delayMin = 0.0, delayMax = 65.535;

constexpr BooleanSetting overvoltageState{"OVP", "OVP?"};
// The bounds go with the descriptor into the setter only; reading the level back passes no range.
constexpr RealSetting overvoltageLevel{"OVSET", "OVSET?", 3.0, 80.0};
constexpr RealSetting overvoltageDelay{"OV_DELAY", "OV_DELAY?", delayMin, delayMax};

constexpr BooleanSetting overcurrentState{"OCP", "OCP?"};
// The current level shares its lower bound of 3.0 with the voltage level but reaches up to 240.0,
// so the two descriptors cannot be exchanged.
constexpr RealSetting overcurrentLevel{"OCSET", "OCSET?", 3.0, 240.0};
constexpr RealSetting overcurrentDelay{"OC_DELAY", "OC_DELAY?", delayMin, delayMax};

// Every single setting reports its one value as parameter 2.
constexpr ViStatus valueError = VI_ERROR_PARAMETER2;

// The exported setters a protection composite calls.
struct ProtectionSetters {
  // Level and delay setters have the same type, so the compiler accepts them in swapped order; the
  // initialisers below must list level, delay, state.
  ViStatus(_VI_FUNC* setLevel)(ViSession, ViReal64);
  ViStatus(_VI_FUNC* setDelay)(ViSession, ViReal64);
  ViStatus(_VI_FUNC* setState)(ViSession, ViBoolean);
};

// Parameters (session, state, level, delay): level, then delay, then state.
ViStatus configureProtection(ViSession vi, const ProtectionSetters& p, ViBoolean state,
                             ViReal64 level, ViReal64 delay) noexcept {
  // Each setter knows its value as parameter 2, hence the renumbering: level is parameter 3 of the
  // composite and delay parameter 4. State is parameter 2 in both, so its step passes unchanged.
  // If the delay is refused, the level has already been sent, the caller gets VI_ERROR_PARAMETER4
  // and the state is not touched. The lambdas capture by reference, which holds because runSteps
  // calls them before it returns.
  return runSteps(
      step([&] { return p.setLevel(vi, level); }, VI_ERROR_PARAMETER2, VI_ERROR_PARAMETER3),
      step([&] { return p.setDelay(vi, delay); }, VI_ERROR_PARAMETER2, VI_ERROR_PARAMETER4),
      step([&] { return p.setState(vi, state); }));
}

}  // namespace
}  // namespace kelox::output

using namespace kelox::output;

extern "C" {

ViStatus _VI_FUNC kelox_SetOvervoltageProtectionState(ViSession instrSession,
                                                      ViBoolean ovpState) noexcept {
  return setSetting(instrSession, overvoltageState, ovpState, valueError);
}

ViStatus _VI_FUNC kelox_GetOvervoltageProtectionState(ViSession instrSession,
                                                      ViBoolean* ovpState) noexcept {
  return getSetting(instrSession, overvoltageState, ovpState, valueError);
}

ViStatus _VI_FUNC kelox_SetOvervoltageProtectionValue(ViSession instrSession,
                                                      ViReal64 ovpLevel) noexcept {
  // The error code passed here is the one configureProtection matches on; with another code, the
  // composite would no longer renumber a refused level.
  return setSetting(instrSession, overvoltageLevel, ovpLevel, valueError);
}

ViStatus _VI_FUNC kelox_GetOvervoltageProtectionValue(ViSession instrSession,
                                                      ViReal64* ovpLevel) noexcept {
  return getSetting(instrSession, overvoltageLevel, ovpLevel, valueError);
}

ViStatus _VI_FUNC kelox_SetOvervoltageProtectionDelay(ViSession instrSession,
                                                      ViReal64 ovpDelay) noexcept {
  return setSetting(instrSession, overvoltageDelay, ovpDelay, valueError);
}

ViStatus _VI_FUNC kelox_GetOvervoltageProtectionDelay(ViSession instrSession,
                                                      ViReal64* ovpDelay) noexcept {
  return getSetting(instrSession, overvoltageDelay, ovpDelay, valueError);
}

ViStatus _VI_FUNC kelox_SetOvercurrentProtectionState(ViSession instrSession,
                                                      ViBoolean ocpState) noexcept {
  return setSetting(instrSession, overcurrentState, ocpState, valueError);
}

ViStatus _VI_FUNC kelox_GetOvercurrentProtectionState(ViSession instrSession,
                                                      ViBoolean* ocpState) noexcept {
  return getSetting(instrSession, overcurrentState, ocpState, valueError);
}

ViStatus _VI_FUNC kelox_SetOvercurrentProtectionValue(ViSession instrSession,
                                                      ViReal64 ocpLevel) noexcept {
  return setSetting(instrSession, overcurrentLevel, ocpLevel, valueError);
}

ViStatus _VI_FUNC kelox_GetOvercurrentProtectionValue(ViSession instrSession,
                                                      ViReal64* ocpLevel) noexcept {
  return getSetting(instrSession, overcurrentLevel, ocpLevel, valueError);
}

ViStatus _VI_FUNC kelox_SetOvercurrentProtectionDelay(ViSession instrSession,
                                                      ViReal64 ocpDelay) noexcept {
  return setSetting(instrSession, overcurrentDelay, ocpDelay, valueError);
}

ViStatus _VI_FUNC kelox_GetOvercurrentProtectionDelay(ViSession instrSession,
                                                      ViReal64* ocpDelay) noexcept {
  return getSetting(instrSession, overcurrentDelay, ocpDelay, valueError);
}

ViStatus _VI_FUNC kelox_ConfigureOvervoltageProtection(ViSession instrSession, ViBoolean ovpState,
                                                       ViReal64 ovpLevel,
                                                       ViReal64 ovpDelay) noexcept {
  // The table is built at compile time from the exported setters, so the composite applies the
  // same ranges and error codes as three separate calls.
  constexpr ProtectionSetters ovp{kelox_SetOvervoltageProtectionValue,
                                  kelox_SetOvervoltageProtectionDelay,
                                  kelox_SetOvervoltageProtectionState};
  // Level and delay follow the state in this call, yet they are sent before it, so the new trip
  // values are in place when the state is set.
  return configureProtection(instrSession, ovp, ovpState, ovpLevel, ovpDelay);
}

ViStatus _VI_FUNC kelox_ConfigureOvercurrentProtection(ViSession instrSession, ViBoolean ocpState,
                                                       ViReal64 ocpLevel,
                                                       ViReal64 ocpDelay) noexcept {
  // Same order of members as for overvoltage; only these three function pointers make the shared
  // sequence program OCSET, OC_DELAY and OCP.
  constexpr ProtectionSetters ocp{kelox_SetOvercurrentProtectionValue,
                                  kelox_SetOvercurrentProtectionDelay,
                                  kelox_SetOvercurrentProtectionState};
  return configureProtection(instrSession, ocp, ocpState, ocpLevel, ocpDelay);
}

}  // extern "C"
