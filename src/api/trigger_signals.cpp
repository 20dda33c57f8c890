// Trigger modes, the three signal outputs, the Sset setting and the analog
// interface, and the composite that sets Sset and the analog interface.
#include "model/composites.hpp"

using namespace kelox::driver::model;

extern "C" {

ViStatus _VI_FUNC kelox_ConfigureTriggerMode(ViSession instrSession, ViInt32 triggerMode1,
                                             ViInt32 triggerMode2) noexcept {
  // Both modes belong to one setting and are given together; the list order decides which value is
  // mode 1.
  return setSetting(instrSession, triggerMode, {triggerMode1, triggerMode2});
}

ViStatus _VI_FUNC kelox_GetTriggerMode(ViSession instrSession, ViInt32* triggerMode1,
                                       ViInt32* triggerMode2) noexcept {
  // The outputs must stay in the order used by the setter, or a value set as mode 1 would come
  // back as mode 2.
  return getSetting(instrSession, triggerMode, {triggerMode1, triggerMode2});
}

ViStatus _VI_FUNC kelox_ConfigureSignalFunction(ViSession instrSession, ViInt32 signal1,
                                                ViInt32 signal2, ViInt32 signal3) noexcept {
  // There is no function here for a single signal. To change one, a caller first reads all three
  // with kelox_GetSignalFunction and passes the other two back unchanged.
  return setSetting(instrSession, signalFunction, {signal1, signal2, signal3});
}

ViStatus _VI_FUNC kelox_GetSignalFunction(ViSession instrSession, ViInt32* signal1,
                                          ViInt32* signal2, ViInt32* signal3) noexcept {
  return getSetting(instrSession, signalFunction, {signal1, signal2, signal3});
}

ViStatus _VI_FUNC kelox_SetSset(ViSession instrSession, ViBoolean sset) noexcept {
  // The parameter hides the setting of the same name, so the full qualification is needed; a bare
  // sset would mean the ViBoolean.
  return setSetting(instrSession, kelox::driver::model::sset, sset);
}

ViStatus _VI_FUNC kelox_GetSset(ViSession instrSession, ViBoolean* sset) noexcept {
  return getSetting(instrSession, kelox::driver::model::sset, sset);
}

ViStatus _VI_FUNC kelox_SetAnalogInterfaceState(ViSession instrSession, ViInt32 uext,
                                                ViInt32 iext) noexcept {
  // As with the trigger modes, the pair is one setting, so neither value can be set alone.
  return setSetting(instrSession, analogInterface, {uext, iext});
}

ViStatus _VI_FUNC kelox_GetAnalogInterfaceState(ViSession instrSession, ViInt32* uext,
                                                ViInt32* iext) noexcept {
  return getSetting(instrSession, analogInterface, {uext, iext});
}

ViStatus _VI_FUNC kelox_ConfigureSignalOutputState(ViSession instrSession, ViInt32 uext,
                                                   ViInt32 iext, ViBoolean sset) noexcept {
  // Items 0 and 1 are the analog interface pair and item 2 is Sset; the step table relies on these
  // positions.
  return runSteps(instrSession, kelox::driver::model::configureSignalOutputState,
                  {uext, iext, sset});
}

}  // extern "C"
