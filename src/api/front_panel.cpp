// Output on and off, output mode, power-on mode, display, measurement
// filter, internal sink and constant-current regulation.
#include "model/supply_tables.hpp"

using namespace kelox::driver::model;

extern "C" {

ViStatus _VI_FUNC kelox_ConfigureOutputState(ViSession instrSession,
                                             ViBoolean outputState) noexcept {
  return setSetting(instrSession, kelox::driver::model::outputState, outputState);
}

ViStatus _VI_FUNC kelox_GetOutputState(ViSession instrSession, ViBoolean* outputState) noexcept {
  return getSetting(instrSession, kelox::driver::model::outputState, outputState);
}

ViStatus _VI_FUNC kelox_GetOutputMode(ViSession instrSession, ViInt32* outputMode) noexcept {
  return getSetting(instrSession, kelox::driver::model::outputMode, outputMode);
}

ViStatus _VI_FUNC kelox_SetPwrOnMode(ViSession instrSession, ViInt32 powerOnMode) noexcept {
  return setSetting(instrSession, kelox::driver::model::powerOnMode, powerOnMode);
}

ViStatus _VI_FUNC kelox_GetPwrOnMode(ViSession instrSession, ViInt32* powerOnMode) noexcept {
  return getSetting(instrSession, kelox::driver::model::powerOnMode, powerOnMode);
}

ViStatus _VI_FUNC kelox_SetDisplayFunction(ViSession instrSession, ViInt32 displayA,
                                           ViInt32 displayB) noexcept {
  return setSetting(instrSession, displayFunction, {displayA, displayB});
}

ViStatus _VI_FUNC kelox_GetDisplayFunction(ViSession instrSession, ViInt32* displayA,
                                           ViInt32* displayB) noexcept {
  return getSetting(instrSession, displayFunction, {displayA, displayB});
}

ViStatus _VI_FUNC kelox_SetMeasurementFilter(ViSession instrSession, ViInt32 filter) noexcept {
  return setSetting(instrSession, measurementFilter, filter);
}

ViStatus _VI_FUNC kelox_GetMeasurementFilter(ViSession instrSession, ViInt32* filter) noexcept {
  return getSetting(instrSession, measurementFilter, filter);
}

ViStatus _VI_FUNC kelox_SetInternalSinkState(ViSession instrSession,
                                             ViBoolean internalSinkState) noexcept {
  return setSetting(instrSession, internalSink, internalSinkState);
}

ViStatus _VI_FUNC kelox_GetInternalSinkState(ViSession instrSession,
                                             ViBoolean* internalSinkState) noexcept {
  return getSetting(instrSession, internalSink, internalSinkState);
}

ViStatus _VI_FUNC kelox_SetConstantCurrentRegulation(ViSession instrSession,
                                                     ViInt32 regulation) noexcept {
  return setSetting(instrSession, kelox::driver::model::regulation, regulation);
}

ViStatus _VI_FUNC kelox_GetConstantCurrentRegulation(ViSession instrSession,
                                                     ViInt32* regulation) noexcept {
  return getSetting(instrSession, kelox::driver::model::regulation, regulation);
}

}  // extern "C"
