// The sequencer's state: "SEQUENCE?" answers with the run state keyword and
// three numbers (sequence number, repetition, step).
#include "frame/reply.hpp"
#include "frame/settings.hpp"
#include "sequencer/sequence_keywords.hpp"

// Every output may be NULL. A NULL output still takes its field, so each
// output always receives its own field; only a non-NULL output needs one.
// A missing or non-numeric field of a non-NULL output is an interpreting
// error and leaves that output and the later ones unwritten.
ViStatus _VI_FUNC kelox_actSeqStatus(ViSession instrSession, ViInt32* sequenceStatus,
                                     ViInt32* sequenceNumber, ViInt32* repetition,
                                     ViInt32* step) noexcept {
  char valueText[kelox_valueTextCapacity] = {};
  ViStatus status = kelox_queryReply(instrSession, "SEQUENCE?", valueText, kelox_valueTextCapacity,
                                     VI_ERROR_PARAMETER2);
  if (status < VI_SUCCESS) return status;

  FieldSplitter fields(valueText);
  std::string_view stateField;
  const bool haveState = fields.next(&stateField);
  if (sequenceStatus != nullptr) {
    if (!haveState) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
    status = kelox_lookupKeyword(stateField, seqStatusKeywords, sequenceStatus);
    if (status < VI_SUCCESS) return status;
  }

  for (ViInt32* output : {sequenceNumber, repetition, step}) {
    if (output == nullptr) {
      std::string_view skipped;
      fields.next(&skipped);
      continue;
    }
    if (!kelox_nextInt32Field(fields, output)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  }
  return status;
}
