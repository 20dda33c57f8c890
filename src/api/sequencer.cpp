// Sequence programming and control: steps, run range, repetition, default
// time, the run control commands and the sequencer's state.
#include "model/composites.hpp"

using namespace kelox::driver::model;
using kelox::driver::ReplyField;

extern "C" {

ViStatus _VI_FUNC kelox_SetSeqRepetition(ViSession instrSession,
                                         ViInt32 sequenceRepetition) noexcept {
  return setSetting(instrSession, seqRepetition, sequenceRepetition);
}

ViStatus _VI_FUNC kelox_GetSeqRepetition(ViSession instrSession,
                                         ViInt32* sequenceRepetition) noexcept {
  return getSetting(instrSession, seqRepetition, sequenceRepetition);
}

ViStatus _VI_FUNC kelox_SetSeqDefaultTime(ViSession instrSession, ViReal64 defaultTime) noexcept {
  return setSetting(instrSession, seqDefaultTime, defaultTime);
}

ViStatus _VI_FUNC kelox_GetSeqDefaultTime(ViSession instrSession, ViReal64* defaultTime) noexcept {
  return getSetting(instrSession, seqDefaultTime, defaultTime);
}

ViStatus _VI_FUNC kelox_actSendSeqTrigger(ViSession instrSession,
                                          ViInt32 sequenceControl) noexcept {
  return setSetting(instrSession, seqControl, sequenceControl);
}

// Every argument is checked before anything is sent.
ViStatus _VI_FUNC kelox_ConfigureSeqStep(ViSession instrSession, ViInt32 storageNumber,
                                         ViReal64 setVoltage, ViReal64 setCurrent, ViReal64 setTime,
                                         ViInt32 setFunction) noexcept {
  if (kelox::driver::isOutOfRangeInt32(storageNumber, sequenceStepRange.min, sequenceStepRange.max))
    return VI_ERROR_PARAMETER2;
  if (kelox::driver::isOutOfRangeReal64(setVoltage, voltageRange.min, voltageRange.max))
    return VI_ERROR_PARAMETER3;
  if (kelox::driver::isOutOfRangeReal64(setCurrent, currentRange.min, currentRange.max))
    return VI_ERROR_PARAMETER4;
  if (kelox::driver::isOutOfRangeReal64(setTime, sequenceTimeRange.min, sequenceTimeRange.max))
    return VI_ERROR_PARAMETER5;
  const ViStatus status =
      kelox::driver::checkTableIndex(setFunction, seqFunctionKeywords.data(), VI_ERROR_PARAMETER6);
  if (status < VI_SUCCESS) return status;
  return kelox::driver::sendValues(
      instrSession, seqStepHeader,
      {storageNumber, setVoltage, setCurrent, setTime, seqFunctionKeywords[setFunction]});
}

// No order between start and stop is required.
ViStatus _VI_FUNC kelox_SetSeqRange(ViSession instrSession, ViInt32 startIndex,
                                    ViInt32 stopIndex) noexcept {
  return setSetting(instrSession, seqRange, {startIndex, stopIndex});
}

// The reply's two fields go to startIndex and stopIndex in turn; a missing
// or non-numeric field is an interpreting error and leaves its output and the
// later one unwritten.
ViStatus _VI_FUNC kelox_GetSeqRange(ViSession instrSession, ViInt32* startIndex,
                                    ViInt32* stopIndex) noexcept {
  return getSetting(instrSession, seqRange, {startIndex, stopIndex});
}

ViStatus _VI_FUNC kelox_ConfigureSeqSettings(ViSession instrSession, ViInt32 startIndex,
                                             ViInt32 stopIndex, ViInt32 sequenceRepetition,
                                             ViReal64 defaultTime) noexcept {
  return runSteps(instrSession, kelox::driver::model::configureSeqSettings,
                  {startIndex, stopIndex, sequenceRepetition, defaultTime});
}

// Every output may be NULL. A NULL output still takes its field, so each
// output always receives its own field; only a non-NULL output needs one.
// A missing or non-numeric field of a non-NULL output is an interpreting
// error and leaves that output and the later ones unwritten.
ViStatus _VI_FUNC kelox_actSeqStatus(ViSession instrSession, ViInt32* sequenceStatus,
                                     ViInt32* sequenceNumber, ViInt32* repetition,
                                     ViInt32* step) noexcept {
  const ReplyField fields[] = {
      ReplyField::keyword(sequenceStatus, seqStatusKeywords.data(), FieldBlanks::kept),
      ReplyField::int32(sequenceNumber), ReplyField::int32(repetition), ReplyField::int32(step)};
  return kelox::driver::queryFields(instrSession, seqStatusQuery, VI_ERROR_PARAMETER2, fields);
}

}  // extern "C"
