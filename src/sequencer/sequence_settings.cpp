// Run range, repetition and default time of the sequencer.
#include "frame/command_line.hpp"
#include "frame/reply.hpp"
#include "frame/settings.hpp"
#include "sequencer/sequence_ranges.hpp"

using namespace kelox::sequencer;

ViStatus _VI_FUNC kelox_SetSeqRepetition(ViSession instrSession,
                                         ViInt32 sequenceRepetition) noexcept {
  return kelox_setInt32Setting(instrSession, "REPETITION", sequenceRepetition, minRepetition,
                               maxRepetition, VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_GetSeqRepetition(ViSession instrSession,
                                         ViInt32* sequenceRepetition) noexcept {
  return kelox_getInt32Setting(instrSession, "REPETITION?", sequenceRepetition,
                               VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_SetSeqDefaultTime(ViSession instrSession, ViReal64 defaultTime) noexcept {
  return kelox_setReal64Setting(instrSession, "TDEF", defaultTime, minTime, maxTime,
                                VI_ERROR_PARAMETER2);
}

ViStatus _VI_FUNC kelox_GetSeqDefaultTime(ViSession instrSession, ViReal64* defaultTime) noexcept {
  return kelox_getReal64Setting(instrSession, "TDEF?", defaultTime, VI_ERROR_PARAMETER2);
}

// No order between start and stop is required.
ViStatus _VI_FUNC kelox_SetSeqRange(ViSession instrSession, ViInt32 startIndex,
                                    ViInt32 stopIndex) noexcept {
  if (kelox_isOutOfRangeInt32(startIndex, firstStep, lastStep)) return VI_ERROR_PARAMETER2;
  if (kelox_isOutOfRangeInt32(stopIndex, firstStep, lastStep)) return VI_ERROR_PARAMETER3;
  return kelox_sendFormattedCommand(instrSession, "START_STOP %ld,%ld", {startIndex, stopIndex});
}

// Both outputs are required. The reply's two fields go to startIndex and
// stopIndex in turn; a missing or non-numeric field is an interpreting error
// and leaves its output and the later one unwritten.
ViStatus _VI_FUNC kelox_GetSeqRange(ViSession instrSession, ViInt32* startIndex,
                                    ViInt32* stopIndex) noexcept {
  if (startIndex == nullptr) return VI_ERROR_PARAMETER2;
  if (stopIndex == nullptr) return VI_ERROR_PARAMETER3;

  char valueText[kelox_valueTextCapacity] = {};
  const ViStatus status = kelox_queryReply(instrSession, "START_STOP?", valueText,
                                           kelox_valueTextCapacity, VI_ERROR_PARAMETER2);
  if (status < VI_SUCCESS) return status;

  FieldSplitter fields(valueText);
  if (!kelox_nextInt32Field(fields, startIndex)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  if (!kelox_nextInt32Field(fields, stopIndex)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  return status;
}

// Repetition, default time, then range; each argument is checked when its
// step is reached, so the earlier lines stay sent when a later one is refused.
ViStatus _VI_FUNC kelox_ConfigureSeqSettings(ViSession instrSession, ViInt32 startIndex,
                                             ViInt32 stopIndex, ViInt32 sequenceRepetition,
                                             ViReal64 defaultTime) noexcept {
  ViStatus status = kelox_SetSeqRepetition(instrSession, sequenceRepetition);
  if (status == VI_ERROR_PARAMETER2) status = VI_ERROR_PARAMETER4;
  if (status < VI_SUCCESS) return status;

  status = kelox_SetSeqDefaultTime(instrSession, defaultTime);
  if (status == VI_ERROR_PARAMETER2) status = VI_ERROR_PARAMETER5;
  if (status < VI_SUCCESS) return status;

  return kelox_SetSeqRange(instrSession, startIndex, stopIndex);
}
