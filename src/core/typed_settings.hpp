// Typed settings: the range tests, the setters and getters of one integer,
// switch, real or keyword value, and the lines and replies of several fields.
#pragma once

#include <kelox_32.h>

#include <initializer_list>
#include <span>

#include "core/line_format.hpp"
#include "core/reply_text.hpp"

namespace kelox::driver {

// The code a helper is given where no argument of the caller can be null or
// out of range (the typed getters' own value text, for instance).
inline constexpr ViStatus noParameterError = VI_SUCCESS;

// Range tests. Bounds are inclusive; a NaN lies outside every range.
bool isInvalidBoolean(ViBoolean value) noexcept;
bool isOutOfRangeInt32(ViInt32 value, ViInt32 min, ViInt32 max) noexcept;
bool isOutOfRangeReal64(ViReal64 value, ViReal64 min, ViReal64 max) noexcept;

// Typed setters: range check (skipped when max is not above min), then the line.
ViStatus setInt32Setting(ViSession vi, const char* header, ViInt32 value, ViInt32 min, ViInt32 max,
                         ViStatus code) noexcept;
ViStatus setBooleanSetting(ViSession vi, const char* header, ViBoolean value,
                           ViStatus code) noexcept;
ViStatus setReal64Setting(ViSession vi, const char* header, ViReal64 value, ViReal64 min,
                          ViReal64 max, ViStatus code) noexcept;
ViStatus setKeywordSetting(ViSession vi, const char* header, ViInt32 index, KeywordTable table,
                           ViStatus code) noexcept;

// Typed getters: a null output gives code with nothing sent; the output is
// written only when the reply carried a value of the right kind.
ViStatus getInt32Setting(ViSession vi, const char* query, ViInt32* output, ViStatus code) noexcept;
ViStatus getBooleanSetting(ViSession vi, const char* query, ViBoolean* output,
                           ViStatus code) noexcept;
ViStatus getReal64Setting(ViSession vi, const char* query, ViReal64* output,
                          ViStatus code) noexcept;
ViStatus getKeywordSetting(ViSession vi, const char* query, ViInt32* output, KeywordTable table,
                           ViStatus code) noexcept;

// "header v1,v2,..." (as formatValues builds it) and a line feed, then the
// status check. A line that cannot be built gives VI_ERROR_ALLOC (nothing sent).
ViStatus sendValues(ViSession vi, const char* header,
                    std::initializer_list<FormatArg> values) noexcept;

// One field of a multi-field line or reply: its keyword table (or none for
// a number), and the parameter error of its position in the exported
// function, for a value out of the table and for a null output.
struct KeywordField {
  KeywordTable keywords;
  ViStatus error;
};

// Whether the fields of a reply lose their leading blanks before the match.
enum class FieldBlanks { kept, skipped };

// "header k1,k2[,k3]": every index checked against its field's table first
// (the error of the first one out of it, nothing sent).
ViStatus setKeywordFields(ViSession vi, const char* header, std::span<const KeywordField> fields,
                          std::span<const ViInt32> values) noexcept;

// One output of a multi-field reply, in the order of the reply's comma
// fields. A null output still takes its field.
struct ReplyField {
  enum class Kind { int32, real64, keyword };
  Kind kind;
  void* output;                     // ViInt32* or ViReal64*
  KeywordTable keywords = nullptr;  // for a keyword field
  FieldBlanks blanks = FieldBlanks::kept;

  static ReplyField int32(ViInt32* out) noexcept { return {Kind::int32, out}; }
  static ReplyField real64(ViReal64* out) noexcept { return {Kind::real64, out}; }
  static ReplyField keyword(ViInt32* out, KeywordTable table, FieldBlanks blanks) noexcept {
    return {Kind::keyword, out, table, blanks};
  }
};

// Sends the query and hands the reply's comma fields to the outputs in
// turn. A non-null output whose field is missing, holds no number, or no
// keyword of its table (the output then gets the keyword count) ends the
// reading with VI_ERROR_INSTR_INTERPRETING_RESPONSE, that output and the
// later ones unwritten. Fields beyond the outputs are ignored.
ViStatus queryFields(ViSession vi, const char* query, ViStatus code,
                     std::span<const ReplyField> fields) noexcept;

}  // namespace kelox::driver
