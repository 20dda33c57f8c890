// Saving the present setup into a setup memory and recalling it.
#include "frame/settings.hpp"
#include "measure/measure_ranges.hpp"

using namespace kelox::measure;

// Both ends count: 12 sends "*SAV 12", while 0 or 13 returns VI_ERROR_PARAMETER2 with nothing
// sent.
ViStatus _VI_FUNC kelox_SaveSetup(ViSession instrSession, ViInt32 userSetup) noexcept {
  return kelox_setInt32Setting(instrSession, "*SAV", userSetup, firstSetup, lastSetup,
                               VI_ERROR_PARAMETER2);
}

// An instrument error after the recall is reported only while the session's state checking is on.
ViStatus _VI_FUNC kelox_RecallSetup(ViSession instrSession, ViInt32 setupNumber) noexcept {
  return kelox_setInt32Setting(instrSession, "*RCL", setupNumber, firstSetup, lastSetup,
                               VI_ERROR_PARAMETER2);
}
