// Over-voltage and over-current protection: state, trip level and trip
// delay, the composites that set level, delay and state in that order, and
// which protection has tripped.
#include "core/exchange.hpp"
#include "model/composites.hpp"

using namespace kelox::driver::model;

extern "C" {

ViStatus _VI_FUNC kelox_SetOvervoltageProtectionState(ViSession instrSession,
                                                      ViBoolean ovpState) noexcept {
  // The getter below uses the same overvoltageState object, so an edit to that description changes
  // the set and the get together.
  return setSetting(instrSession, overvoltageState, ovpState);
}

ViStatus _VI_FUNC kelox_GetOvervoltageProtectionState(ViSession instrSession,
                                                      ViBoolean* ovpState) noexcept {
  return getSetting(instrSession, overvoltageState, ovpState);
}

ViStatus _VI_FUNC kelox_SetOvervoltageProtectionValue(ViSession instrSession,
                                                      ViReal64 ovpLevel) noexcept {
  return setSetting(instrSession, overvoltageLevel, ovpLevel);
}

ViStatus _VI_FUNC kelox_GetOvervoltageProtectionValue(ViSession instrSession,
                                                      ViReal64* ovpLevel) noexcept {
  // The caller's pointer is passed on untested; how a NULL output is treated is settled by
  // getSetting, not here.
  return getSetting(instrSession, overvoltageLevel, ovpLevel);
}

// State, level and delay each have their own setter. A caller that uses them one by one picks the
// order itself, whereas kelox_ConfigureOvervoltageProtection fixes it.
ViStatus _VI_FUNC kelox_SetOvervoltageProtectionDelay(ViSession instrSession,
                                                      ViReal64 ovpDelay) noexcept {
  return setSetting(instrSession, overvoltageDelay, ovpDelay);
}

ViStatus _VI_FUNC kelox_GetOvervoltageProtectionDelay(ViSession instrSession,
                                                      ViReal64* ovpDelay) noexcept {
  return getSetting(instrSession, overvoltageDelay, ovpDelay);
}

ViStatus _VI_FUNC kelox_SetOvercurrentProtectionState(ViSession instrSession,
                                                      ViBoolean ocpState) noexcept {
  // The over-current functions mirror the over-voltage ones but use separate descriptions, so a
  // change meant for both protections has to be made twice.
  return setSetting(instrSession, overcurrentState, ocpState);
}

ViStatus _VI_FUNC kelox_GetOvercurrentProtectionState(ViSession instrSession,
                                                      ViBoolean* ocpState) noexcept {
  return getSetting(instrSession, overcurrentState, ocpState);
}

ViStatus _VI_FUNC kelox_SetOvercurrentProtectionValue(ViSession instrSession,
                                                      ViReal64 ocpLevel) noexcept {
  return setSetting(instrSession, overcurrentLevel, ocpLevel);
}

ViStatus _VI_FUNC kelox_GetOvercurrentProtectionValue(ViSession instrSession,
                                                      ViReal64* ocpLevel) noexcept {
  return getSetting(instrSession, overcurrentLevel, ocpLevel);
}

ViStatus _VI_FUNC kelox_SetOvercurrentProtectionDelay(ViSession instrSession,
                                                      ViReal64 ocpDelay) noexcept {
  return setSetting(instrSession, overcurrentDelay, ocpDelay);
}

ViStatus _VI_FUNC kelox_GetOvercurrentProtectionDelay(ViSession instrSession,
                                                      ViReal64* ocpDelay) noexcept {
  return getSetting(instrSession, overcurrentDelay, ocpDelay);
}

ViStatus _VI_FUNC kelox_ConfigureOvervoltageProtection(ViSession instrSession, ViBoolean ovpState,
                                                       ViReal64 ovpLevel,
                                                       ViReal64 ovpDelay) noexcept {
  // The list follows the C parameters, not the order of the steps, so values are matched by
  // position. With {VI_TRUE, 12.0, 0.5} the level step needs item 1, the delay step item 2 and the
  // state step, which runs last, item 0. Reordering the list without the step table would hand a
  // step the wrong value.
  return runSteps(instrSession, configureOvervoltageProtection, {ovpState, ovpLevel, ovpDelay});
}

ViStatus _VI_FUNC kelox_ConfigureOvercurrentProtection(ViSession instrSession, ViBoolean ocpState,
                                                       ViReal64 ocpLevel,
                                                       ViReal64 ocpDelay) noexcept {
  // Same layout as the over-voltage list: item 0 is the state, item 1 the level, item 2 the delay.
  return runSteps(instrSession, configureOvercurrentProtection, {ocpState, ocpLevel, ocpDelay});
}

// Condition register A, read without the event-status check; a NULL output
// is skipped.
ViStatus _VI_FUNC kelox_actProtectionStatus(ViSession instrSession, ViBoolean* ovpStatus,
                                            ViBoolean* ocpStatus) noexcept {
  // Both flags are taken from this one value, so they describe the same reading and cost a single
  // exchange.
  ViInt32 registerValue = 0;
  // Fails with VI_ERROR_INV_OBJECT on a closing session and with
  // VI_ERROR_INSTR_INTERPRETING_RESPONSE when no integer can be parsed from the reply.
  const ViStatus status = kelox::driver::queryConditionRegisterA(instrSession, &registerValue);
  // VISA errors are negative. After one, neither output is touched; a positive warning goes on,
  // fills the outputs and is returned at the end.
  if (status < VI_SUCCESS) return status;
  // The mask leaves the bit's weight, not 1: for a bit of weight 4, a register value of 6 gives 6
  // & 4 = 4. The comparison with 0 turns that into VI_TRUE.
  if (ovpStatus != nullptr)
    *ovpStatus = (registerValue & overvoltageTrippedBit) != 0 ? VI_TRUE : VI_FALSE;
  if (ocpStatus != nullptr)
    *ocpStatus = (registerValue & overcurrentTrippedBit) != 0 ? VI_TRUE : VI_FALSE;
  return status;
}

}  // extern "C"
