/*
 * Checks keyword indexes before a command is built from them, and turns a comma-separated reply
 * back into indexes. Both calls walk their spans in step, position i of the fields serving
 * position i of the values or outputs. The templates in the header pass arrays of equal length, so
 * the size tests matter to direct callers.
 */
#include "output/multi_keyword.hpp"

#include <string_view>

#include "frame/reply.hpp"

namespace kelox::output {

ViStatus kelox_checkKeywordValues(std::span<const KeywordField> fields,
                                  std::span<const ViInt32> values) noexcept {
  if (fields.size() != values.size()) return VI_ERROR_INV_SETUP;  // a table out of shape
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const ViStatus status = kelox_checkTableIndex(values[i], fields[i].keywords, fields[i].error);
    if (status < VI_SUCCESS) return status;
  }
  return VI_SUCCESS;
}

ViStatus kelox_readKeywordFields(ViSession vi, const char* query, FieldBlanks blanks,
                                 std::span<const KeywordField> fields,
                                 std::span<ViInt32* const> outputs) noexcept {
  if (fields.empty() || fields.size() != outputs.size()) return VI_ERROR_INV_SETUP;
  // All outputs are tested before the query goes out, so a null one leaves the others unwritten.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i] == nullptr) return fields[i].error;
  }

  char valueText[kelox_valueTextCapacity] = "";
  // fields[0] exists here because an empty list was refused above.
  const ViStatus status =
      kelox_queryReply(vi, query, valueText, kelox_valueTextCapacity, fields[0].error);
  if (status < VI_SUCCESS) return status;

  FieldSplitter splitter{std::string_view{valueText}};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    std::string_view field;
    if (!splitter.next(&field)) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
    if (blanks == FieldBlanks::skipped) field = kelox_skipBlanks(field);
    const ViStatus match = kelox_lookupKeyword(field, fields[i].keywords, outputs[i]);
    if (match < VI_SUCCESS) return match;
  }
  return VI_SUCCESS;
}

}  // namespace kelox::output
