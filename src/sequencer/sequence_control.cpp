// Run control: go, start, stop, step, hold.
#include "frame/settings.hpp"
#include "sequencer/sequence_keywords.hpp"

// sequenceControl is an index into seqControlKeywords: 0 selects GO, 2 selects STOP and 4 selects
// HOLD.
ViStatus _VI_FUNC kelox_actSendSeqTrigger(ViSession instrSession,
                                          ViInt32 sequenceControl) noexcept {
  return kelox_setKeywordSetting(instrSession, "SEQUENCE", sequenceControl, seqControlKeywords,
                                 VI_ERROR_PARAMETER2);
}
