// Storing one sequence step.
#include "frame/command_line.hpp"
#include "frame/settings.hpp"
#include "sequencer/sequence_keywords.hpp"
#include "sequencer/sequence_ranges.hpp"

using namespace kelox::sequencer;

// Arguments are checked in parameter order, so the first bad one decides the code, and STORE is
// sent only after all five have passed; a refused step sends nothing.
ViStatus _VI_FUNC kelox_ConfigureSeqStep(ViSession instrSession, ViInt32 storageNumber,
                                         ViReal64 setVoltage, ViReal64 setCurrent, ViReal64 setTime,
                                         ViInt32 setFunction) noexcept {
  if (kelox_isOutOfRangeInt32(storageNumber, firstStep, lastStep)) return VI_ERROR_PARAMETER2;
  if (kelox_isOutOfRangeReal64(setVoltage, minVoltage, maxVoltage)) return VI_ERROR_PARAMETER3;
  if (kelox_isOutOfRangeReal64(setCurrent, minCurrent, maxCurrent)) return VI_ERROR_PARAMETER4;
  if (kelox_isOutOfRangeReal64(setTime, minTime, maxTime)) return VI_ERROR_PARAMETER5;
  // Must come before the table is read below: indexes 0 to 35 are keywords, while 36 is the null
  // end entry, which must not reach the %s field.
  const ViStatus status =
      kelox_checkTableIndex(setFunction, seqFunctionKeywords, VI_ERROR_PARAMETER6);
  if (status < VI_SUCCESS) return status;

  return kelox_sendFormattedCommand(
      instrSession, "STORE %ld,%f,%f,%f,%s",
      {storageNumber, setVoltage, setCurrent, setTime, seqFunctionKeywords[setFunction]});
}
