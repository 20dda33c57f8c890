// Output voltage, current and power as the instrument measures them, and the
// min/max capture: its state, thresholds and recorded extremes.
#include "core/exchange.hpp"
#include "model/composites.hpp"

using namespace kelox::driver::model;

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
    const ViStatus queried = kelox::driver::getReal64Setting(instrSession, minMaxExtremeQueries[i],
                                                             outputs[i], VI_ERROR_PARAMETER2);
    if (queried < VI_SUCCESS) return queried;
    if (status == VI_SUCCESS) status = queried;
  }
  return status;
}

ViStatus _VI_FUNC kelox_resetMinMax(ViSession instrSession) noexcept {
  return kelox::driver::sendCommand(instrSession, minMaxResetCommand);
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
  return setSetting(instrSession, minMaxThresholds,
                    {minVoltage, maxVoltage, minCurrent, maxCurrent});
}

// The reply's four fields go to the outputs in turn; a missing or
// non-numeric field is an interpreting error and leaves its output and the
// later ones unwritten.
ViStatus _VI_FUNC kelox_GetMinMaxValues(ViSession instrSession, ViReal64* minVoltage,
                                        ViReal64* maxVoltage, ViReal64* minCurrent,
                                        ViReal64* maxCurrent) noexcept {
  return getSetting(instrSession, minMaxThresholds,
                    {minVoltage, maxVoltage, minCurrent, maxCurrent});
}

ViStatus _VI_FUNC kelox_ConfigureMinMax(ViSession instrSession, ViBoolean minmaxState,
                                        ViReal64 minVoltage, ViReal64 maxVoltage,
                                        ViReal64 minCurrent, ViReal64 maxCurrent) noexcept {
  return runSteps(instrSession, kelox::driver::model::configureMinMax,
                  {minmaxState, minVoltage, maxVoltage, minCurrent, maxCurrent});
}

}  // extern "C"
