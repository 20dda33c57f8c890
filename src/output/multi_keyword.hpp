// Settings that carry several keywords on one line ("T_MODE OFF,SEQ"): each
// position has its own keyword table and the parameter error of its place in
// the exported function, for a value out of the table and for a null output.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "frame/command_line.hpp"
#include "frame/settings.hpp"

namespace kelox::output {

struct KeywordField {
  KeywordTable keywords;
  ViStatus error;  // parameter error of this position
};

// Whether the fields of a reply lose their leading blanks before the match.
enum class FieldBlanks { kept, skipped };

template <std::size_t N>
struct MultiKeywordSetting {
  const char* format;  // "T_MODE %s,%s": one %s per field
  const char* query;   // "T_MODE?"
  FieldBlanks blanks;
  std::array<KeywordField, N> fields;
};

// The error of the first value outside its table, or VI_SUCCESS.
ViStatus kelox_checkKeywordValues(std::span<const KeywordField> fields,
                                  std::span<const ViInt32> values) noexcept;

// Refuses a null output with the error of its position, then sends the query
// and matches the reply's comma fields in order (runs of commas and a leading
// comma separate like one). A field without a match gives its output the
// table's keyword count and ends the reading with
// VI_ERROR_INSTR_INTERPRETING_RESPONSE; so does a missing field, its output
// and the later ones left as they were. Fields beyond the outputs are ignored.
ViStatus kelox_readKeywordFields(ViSession vi, const char* query, FieldBlanks blanks,
                                 std::span<const KeywordField> fields,
                                 std::span<ViInt32* const> outputs) noexcept;

template <std::size_t N>
ViStatus kelox_setMultiKeywordSetting(ViSession vi, const MultiKeywordSetting<N>& setting,
                                      const std::array<ViInt32, N>& values) noexcept {
  static_assert(N == 2 || N == 3, "a multi-keyword line carries two or three keywords");
  if (const ViStatus status = kelox_checkKeywordValues(setting.fields, values);
      status < VI_SUCCESS) {
    return status;
  }
  const auto keyword = [&](std::size_t i) { return setting.fields[i].keywords[values[i]]; };
  if constexpr (N == 2) {
    return kelox_sendFormattedCommand(vi, setting.format, {keyword(0), keyword(1)});
  } else {
    return kelox_sendFormattedCommand(vi, setting.format, {keyword(0), keyword(1), keyword(2)});
  }
}

template <std::size_t N>
ViStatus kelox_getMultiKeywordSetting(ViSession vi, const MultiKeywordSetting<N>& setting,
                                      const std::array<ViInt32*, N>& outputs) noexcept {
  return kelox_readKeywordFields(vi, setting.query, setting.blanks, setting.fields, outputs);
}

}  // namespace kelox::output
