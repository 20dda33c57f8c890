// Output voltage, current and power as the instrument measures them, and the
// min/max capture: its state, thresholds and recorded extremes.
#include "model/composites.hpp"

using namespace kelox::driver::model;
using kelox::driver::ReplyField;

extern "C" {

ViStatus _VI_FUNC kelox_measOutVolt(ViSession instrSession, ViReal64* outputVoltage) noexcept {
  return getSetting(instrSession, kelox::driver::model::outputVoltage, outputVoltage);
}

ViStatus _VI_FUNC kelox_measOutCurr(ViSession instrSession, ViReal64* outputCurrent) noexcept {
  return getSetting(instrSession, kelox::driver::model::outputCurrent, outputCurrent);
}

ViStatus _VI_FUNC kelox_measOutPower(ViSession instrSession, ViReal64* outputPower) noexcept {
  return getSetting(instrSession, kelox::driver::model::outputPower, outputPower);
}

// A NULL output is skipped without a query; the first failing query ends
// the fetch with the earlier outputs written and the later ones not asked.
// A query that gave a warning wrote no output, so a later success must not
// hide it: the first warning stays the result.
ViStatus _VI_FUNC kelox_fetchMinMax(ViSession instrSession, ViReal64* minVoltage,
                                    ViReal64* maxVoltage, ViReal64* minCurrent,
                                    ViReal64* maxCurrent) noexcept {
  ViReal64* const outputs[] = {minVoltage, maxVoltage, minCurrent, maxCurrent};
  ViStatus status = VI_SUCCESS;
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    if (outputs[i] == nullptr) continue;
    const ViStatus queried = kelox_getReal64Setting(instrSession, minMaxExtremeQueries[i],
                                                    outputs[i], VI_ERROR_PARAMETER2);
    if (queried < VI_SUCCESS) return queried;
    if (status == VI_SUCCESS) status = queried;
  }
  return status;
}

ViStatus _VI_FUNC kelox_resetMinMax(ViSession instrSession) noexcept {
  return kelox_sendCommand(instrSession, minMaxResetCommand);
}

ViStatus _VI_FUNC kelox_SetMinMaxState(ViSession instrSession, ViBoolean minmaxState) noexcept {
  return setSetting(instrSession, kelox::driver::model::minMaxState, minmaxState);
}

ViStatus _VI_FUNC kelox_GetMinMaxState(ViSession instrSession, ViBoolean* minmaxState) noexcept {
  return getSetting(instrSession, kelox::driver::model::minMaxState, minmaxState);
}

// No order between a minimum and its maximum is required.
ViStatus _VI_FUNC kelox_SetMinMaxValues(ViSession instrSession, ViReal64 minVoltage,
                                        ViReal64 maxVoltage, ViReal64 minCurrent,
                                        ViReal64 maxCurrent) noexcept {
  if (kelox_isOutOfRangeReal64(minVoltage, voltageRange.min, voltageRange.max))
    return VI_ERROR_PARAMETER2;
  if (kelox_isOutOfRangeReal64(maxVoltage, voltageRange.min, voltageRange.max))
    return VI_ERROR_PARAMETER3;
  if (kelox_isOutOfRangeReal64(minCurrent, currentRange.min, currentRange.max))
    return VI_ERROR_PARAMETER4;
  if (kelox_isOutOfRangeReal64(maxCurrent, currentRange.min, currentRange.max))
    return VI_ERROR_PARAMETER5;
  return kelox::driver::sendValues(instrSession, minMaxThresholdHeader,
                                   {minVoltage, maxVoltage, minCurrent, maxCurrent});
}

// All four outputs are required. The reply's four fields go to the outputs
// in turn; a missing or non-numeric field is an interpreting error and
// leaves its output and the later ones unwritten.
ViStatus _VI_FUNC kelox_GetMinMaxValues(ViSession instrSession, ViReal64* minVoltage,
                                        ViReal64* maxVoltage, ViReal64* minCurrent,
                                        ViReal64* maxCurrent) noexcept {
  if (minVoltage == nullptr) return VI_ERROR_PARAMETER2;
  if (maxVoltage == nullptr) return VI_ERROR_PARAMETER3;
  if (minCurrent == nullptr) return VI_ERROR_PARAMETER4;
  if (maxCurrent == nullptr) return VI_ERROR_PARAMETER5;
  const ReplyField fields[] = {ReplyField::real64(minVoltage), ReplyField::real64(maxVoltage),
                               ReplyField::real64(minCurrent), ReplyField::real64(maxCurrent)};
  return kelox::driver::queryFields(instrSession, minMaxThresholdQuery, VI_ERROR_PARAMETER2,
                                    fields);
}

ViStatus _VI_FUNC kelox_ConfigureMinMax(ViSession instrSession, ViBoolean minmaxState,
                                        ViReal64 minVoltage, ViReal64 maxVoltage,
                                        ViReal64 minCurrent, ViReal64 maxCurrent) noexcept {
  return runSteps(instrSession, kelox::driver::model::configureMinMax,
                  {minmaxState, minVoltage, maxVoltage, minCurrent, maxCurrent});
}

}  // extern "C"
