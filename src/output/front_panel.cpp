// Output on and off, output mode, power-on mode, display, measurement
// filter, internal sink and constant-current regulation.
#include "output/keyword_tables.hpp"
#include "output/multi_keyword.hpp"
#include "output/setting_descriptors.hpp"

namespace kelox::output {
namespace {

constexpr BooleanSetting outputStateSetting{"OUTPUT", "OUTPUT?"};
// The header is null because this setting is only read: kelox_GetOutputMode uses the query and the
// table. A setter would need a header here first.
constexpr KeywordSetting outputModeSetting{nullptr, "MODE?", outputModeKeywords};
// Positions in the table are the caller's values: 0 stands for RST, 1 for RCL and 2 for SBY, so
// reordering the table changes what the exported functions mean.
constexpr KeywordSetting powerOnModeSetting{"POWER_ON", "POWER_ON?", powerOnModeKeywords};
// The value travels as a plain integer, not as a keyword index, and the two filter constants are
// passed along as the bounds for setting it.
constexpr Int32Setting measurementFilterSetting{"MEAS_LPF", "MEAS_LPF?", KELOX_FILTER_1MS,
                                                KELOX_FILTER_400MS};
constexpr BooleanSetting internalSinkSetting{"SINK", "SINK?"};
constexpr KeywordSetting regulationSetting{"C_DYN", "C_DYN?", regulationKeywords};

// The session is parameter 1 of the exported functions, so displayA and displayB take errors 2 and
// 3. Leading blanks are skipped, so IO still matches in a reply such as "UO, IO".
constexpr MultiKeywordSetting<2> displayFunctionSetting{
    "DISPLAY %s,%s",
    "DISPLAY?",
    FieldBlanks::skipped,
    {{{displayAKeywords, VI_ERROR_PARAMETER2}, {displayBKeywords, VI_ERROR_PARAMETER3}}}};

// Every single setting reports its one value as parameter 2.
constexpr ViStatus valueError = VI_ERROR_PARAMETER2;

}  // namespace
}  // namespace kelox::output

using namespace kelox::output;

extern "C" {

ViStatus _VI_FUNC kelox_ConfigureOutputState(ViSession instrSession,
                                             ViBoolean outputState) noexcept {
  return setSetting(instrSession, outputStateSetting, outputState, valueError);
}

ViStatus _VI_FUNC kelox_GetOutputState(ViSession instrSession, ViBoolean* outputState) noexcept {
  return getSetting(instrSession, outputStateSetting, outputState, valueError);
}

ViStatus _VI_FUNC kelox_GetOutputMode(ViSession instrSession, ViInt32* outputMode) noexcept {
  // The reply's keyword comes back as its table position: CV gives 1, CP gives 4.
  return getSetting(instrSession, outputModeSetting, outputMode, valueError);
}

ViStatus _VI_FUNC kelox_SetPwrOnMode(ViSession instrSession, ViInt32 powerOnMode) noexcept {
  return setSetting(instrSession, powerOnModeSetting, powerOnMode, valueError);
}

ViStatus _VI_FUNC kelox_GetPwrOnMode(ViSession instrSession, ViInt32* powerOnMode) noexcept {
  return getSetting(instrSession, powerOnModeSetting, powerOnMode, valueError);
}

ViStatus _VI_FUNC kelox_SetDisplayFunction(ViSession instrSession, ViInt32 displayA,
                                           ViInt32 displayB) noexcept {
  // Both indexes are checked before anything is sent. Values 1 and 2 send DISPLAY UO,IS; values 1
  // and 4 give VI_ERROR_PARAMETER3, since the second table ends at index 3.
  return kelox_setMultiKeywordSetting(instrSession, displayFunctionSetting, {displayA, displayB});
}

ViStatus _VI_FUNC kelox_GetDisplayFunction(ViSession instrSession, ViInt32* displayA,
                                           ViInt32* displayB) noexcept {
  // Both pointers are required: a null one is refused before the query. Outputs are written one by
  // one, so displayA may already hold a new value when the second field fails to match.
  return kelox_getMultiKeywordSetting(instrSession, displayFunctionSetting, {displayA, displayB});
}

ViStatus _VI_FUNC kelox_SetMeasurementFilter(ViSession instrSession, ViInt32 filter) noexcept {
  return setSetting(instrSession, measurementFilterSetting, filter, valueError);
}

ViStatus _VI_FUNC kelox_GetMeasurementFilter(ViSession instrSession, ViInt32* filter) noexcept {
  return getSetting(instrSession, measurementFilterSetting, filter, valueError);
}

ViStatus _VI_FUNC kelox_SetInternalSinkState(ViSession instrSession,
                                             ViBoolean internalSinkState) noexcept {
  return setSetting(instrSession, internalSinkSetting, internalSinkState, valueError);
}

ViStatus _VI_FUNC kelox_GetInternalSinkState(ViSession instrSession,
                                             ViBoolean* internalSinkState) noexcept {
  return getSetting(instrSession, internalSinkSetting, internalSinkState, valueError);
}

ViStatus _VI_FUNC kelox_SetConstantCurrentRegulation(ViSession instrSession,
                                                     ViInt32 regulation) noexcept {
  return setSetting(instrSession, regulationSetting, regulation, valueError);
}

ViStatus _VI_FUNC kelox_GetConstantCurrentRegulation(ViSession instrSession,
                                                     ViInt32* regulation) noexcept {
  return getSetting(instrSession, regulationSetting, regulation, valueError);
}

}  // extern "C"
