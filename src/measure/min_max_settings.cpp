// The min/max function's state and its four values (minimum and maximum
// voltage, minimum and maximum current).
#include "frame/command_line.hpp"
#include "frame/reply.hpp"
#include "frame/settings.hpp"
#include "measure/measure_ranges.hpp"

using namespace kelox::measure;

ViStatus _VI_FUNC kelox_SetMinMaxState(ViSession instrSession, ViBoolean minmaxState) noexcept {
  return kelox_setBooleanSetting(instrSession, "MINMAX", minmaxState, VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_GetMinMaxState(ViSession instrSession, ViBoolean* minmaxState) noexcept {
  return kelox_getBooleanSetting(instrSession, "MINMAX?", minmaxState, VI_ERROR_PARAMETER2);
}

// No order between a minimum and its maximum is required.
ViStatus _VI_FUNC kelox_SetMinMaxValues(ViSession instrSession, ViReal64 minVoltage,
                                        ViReal64 maxVoltage, ViReal64 minCurrent,
                                        ViReal64 maxCurrent) noexcept {
  if (kelox_isOutOfRangeReal64(minVoltage, lowestVoltage, highestVoltage))
    return VI_ERROR_PARAMETER2;
  if (kelox_isOutOfRangeReal64(maxVoltage, lowestVoltage, highestVoltage))
    return VI_ERROR_PARAMETER3;
  if (kelox_isOutOfRangeReal64(minCurrent, lowestCurrent, highestCurrent))
    return VI_ERROR_PARAMETER4;
  if (kelox_isOutOfRangeReal64(maxCurrent, lowestCurrent, highestCurrent))
    return VI_ERROR_PARAMETER5;
  return kelox_sendFormattedCommand(instrSession, "UI_C_SET %f,%f,%f,%f",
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

  char valueText[kelox_valueTextCapacity] = {};
  const ViStatus status = kelox_queryReply(instrSession, "UI_C_SET?", valueText,
                                           kelox_valueTextCapacity, VI_ERROR_PARAMETER2);
  if (status < VI_SUCCESS) return status;

  FieldSplitter fields(valueText);
  for (ViReal64* output : {minVoltage, maxVoltage, minCurrent, maxCurrent}) {
    if (!kelox_nextReal64Field(fields, output)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  }
  return status;
}

// The values, then the state. The values' parameter errors move one place
// up to their position here; the state's is already its own.
ViStatus _VI_FUNC kelox_ConfigureMinMax(ViSession instrSession, ViBoolean minmaxState,
                                        ViReal64 minVoltage, ViReal64 maxVoltage,
                                        ViReal64 minCurrent, ViReal64 maxCurrent) noexcept {
  ViStatus status =
      kelox_SetMinMaxValues(instrSession, minVoltage, maxVoltage, minCurrent, maxCurrent);
  switch (status) {
    case VI_ERROR_PARAMETER2:
      status = VI_ERROR_PARAMETER3;
      break;
    case VI_ERROR_PARAMETER3:
      status = VI_ERROR_PARAMETER4;
      break;
    case VI_ERROR_PARAMETER4:
      status = VI_ERROR_PARAMETER5;
      break;
    case VI_ERROR_PARAMETER5:
      status = VI_ERROR_PARAMETER6;
      break;
    default:
      break;
  }
  if (status < VI_SUCCESS) return status;

  return kelox_SetMinMaxState(instrSession, minmaxState);
}
