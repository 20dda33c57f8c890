// Trigger modes, the three signal outputs, the Sset setting and the analog
// interface, and the composite that sets Sset and the analog interface.
#include "output/composite.hpp"
#include "output/keyword_tables.hpp"
#include "output/multi_keyword.hpp"
#include "output/setting_descriptors.hpp"

namespace kelox::output {
namespace {

// The trigger modes' fields keep their blanks: "OFF, SEQ" does not match.
constexpr MultiKeywordSetting<2> triggerModeSetting{
    "T_MODE %s,%s",
    "T_MODE?",
    FieldBlanks::kept,
    {{{triggerModeKeywords, VI_ERROR_PARAMETER2}, {triggerModeKeywords, VI_ERROR_PARAMETER3}}}};

// All three fields use the same keyword table, but each row has its own error code. Row order is
// both the field order in the SIG123 line and the argument order of the functions below, so a
// refused signal2 is reported as VI_ERROR_PARAMETER3.
constexpr MultiKeywordSetting<3> signalFunctionSetting{
    "SIG123 %s,%s,%s",
    "SIG123?",
    FieldBlanks::skipped,
    {{{signalFunctionKeywords, VI_ERROR_PARAMETER2},
      {signalFunctionKeywords, VI_ERROR_PARAMETER3},
      {signalFunctionKeywords, VI_ERROR_PARAMETER4}}}};

// The rows stand for uext, then iext. Swapping them would exchange the two error codes, both here
// and in kelox_ConfigureSignalOutputState, which passes these codes on unmapped.
constexpr MultiKeywordSetting<2> analogInterfaceSetting{
    "ANALOG_IN %s,%s",
    "ANALOG_IN?",
    FieldBlanks::skipped,
    {{{analogInterfaceKeywords, VI_ERROR_PARAMETER2},
      {analogInterfaceKeywords, VI_ERROR_PARAMETER3}}}};

// Holds only the command and the query; the error code is given at each call instead of in a row.
constexpr BooleanSetting ssetSetting{"SSET", "SSET?"};

}  // namespace
}  // namespace kelox::output

using namespace kelox::output;

extern "C" {

// Both modes travel in one T_MODE line, so a caller who wants to change one must also pass the
// value the other is to have.
ViStatus _VI_FUNC kelox_ConfigureTriggerMode(ViSession instrSession, ViInt32 triggerMode1,
                                             ViInt32 triggerMode2) noexcept {
  return kelox_setMultiKeywordSetting(instrSession, triggerModeSetting,
                                      {triggerMode1, triggerMode2});
}

ViStatus _VI_FUNC kelox_GetTriggerMode(ViSession instrSession, ViInt32* triggerMode1,
                                       ViInt32* triggerMode2) noexcept {
  return kelox_getMultiKeywordSetting(instrSession, triggerModeSetting,
                                      {triggerMode1, triggerMode2});
}

// The three values are table indexes and must stay in signal order, because their position selects
// the row, and with it the error code, of signalFunctionSetting.
ViStatus _VI_FUNC kelox_ConfigureSignalFunction(ViSession instrSession, ViInt32 signal1,
                                                ViInt32 signal2, ViInt32 signal3) noexcept {
  return kelox_setMultiKeywordSetting(instrSession, signalFunctionSetting,
                                      {signal1, signal2, signal3});
}

// Uses the same descriptor as the setter, so a keyword reads back as the index that sends it.
ViStatus _VI_FUNC kelox_GetSignalFunction(ViSession instrSession, ViInt32* signal1,
                                          ViInt32* signal2, ViInt32* signal3) noexcept {
  return kelox_getMultiKeywordSetting(instrSession, signalFunctionSetting,
                                      {signal1, signal2, signal3});
}

ViStatus _VI_FUNC kelox_SetSset(ViSession instrSession, ViBoolean sset) noexcept {
  return setSetting(instrSession, ssetSetting, sset, VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_GetSset(ViSession instrSession, ViBoolean* sset) noexcept {
  return getSetting(instrSession, ssetSetting, sset, VI_ERROR_PARAMETER2);
}

// uext and iext share one ANALOG_IN line, so neither can be set alone.
ViStatus _VI_FUNC kelox_SetAnalogInterfaceState(ViSession instrSession, ViInt32 uext,
                                                ViInt32 iext) noexcept {
  return kelox_setMultiKeywordSetting(instrSession, analogInterfaceSetting, {uext, iext});
}

ViStatus _VI_FUNC kelox_GetAnalogInterfaceState(ViSession instrSession, ViInt32* uext,
                                                ViInt32* iext) noexcept {
  return kelox_getMultiKeywordSetting(instrSession, analogInterfaceSetting, {uext, iext});
}

// Sset first (its parameter error names sset, parameter 4 here), then the
// analog interface, whose errors already name uext and iext.
ViStatus _VI_FUNC kelox_ConfigureSignalOutputState(ViSession instrSession, ViInt32 uext,
                                                   ViInt32 iext, ViBoolean sset) noexcept {
  // The first step needs its code translated: kelox_SetSset reports a bad sset as
  // VI_ERROR_PARAMETER2, which in this function would point at uext. The second step has no
  // mapping because uext and iext are parameters 2 and 3 in both functions.
  return runSteps(step([&] { return kelox_SetSset(instrSession, sset); }, VI_ERROR_PARAMETER2,
                       VI_ERROR_PARAMETER4),
                  step([&] { return kelox_SetAnalogInterfaceState(instrSession, uext, iext); }));
}

}  // extern "C"
