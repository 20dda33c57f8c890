// Reply text: the value behind a reply's header word, its comma fields, its
// numbers, and the keyword tables a value is looked up in.
#pragma once

#include <kelox_32.h>

#include <string_view>

namespace kelox::driver {

// A keyword table: a constant array of keyword texts ended by a null entry;
// a caller's value is the index of its keyword.
using KeywordTable = const char* const*;

// Capacity of a multi-field value text (the keyword getter's, too).
inline constexpr ViUInt32 valueTextCapacity = 2048;

// The value text of a reply: what follows the header word (characters that
// are neither blank nor tab) and the separator (characters that are not
// letters or digits), up to the first CR, LF or NUL; a sign and a decimal
// point directly before the first letter or digit are kept. False when the
// reply lacks that shape.
bool extractValueText(std::string_view reply, std::string_view* value) noexcept;

// Splits a value text at commas: a run of commas separates two fields like
// one, leading commas are skipped, so no field is empty.
class FieldSplitter {
 public:
  explicit FieldSplitter(std::string_view text) noexcept : rest_(text) {}
  // The next field, or false when there is none left.
  bool next(std::string_view* field) noexcept;

 private:
  std::string_view rest_;
};

// Drops leading blanks (the space character only).
std::string_view skipBlanks(std::string_view text) noexcept;

// A decimal integer at the start of the text: leading white space, an
// optional sign, digits up to the first other character. False when there
// are no digits or the number does not fit a ViInt32.
bool parseInt32(std::string_view text, ViInt32* value) noexcept;
// A decimal real number at the start of the text: leading white space, an
// optional sign, digits with an optional point and exponent. False when
// there is no number ("inf" and "nan" are none), or it lies beyond the
// range of a ViReal64.
bool parseReal64(std::string_view text, ViReal64* value) noexcept;

// Number of keywords before the null entry.
ViInt32 keywordCount(KeywordTable table) noexcept;
// VI_SUCCESS for 0 to count - 1, else code.
ViStatus checkTableIndex(ViInt32 index, KeywordTable table, ViStatus code) noexcept;
// Exact, case-sensitive match of the whole text; the output receives the
// index, or the number of keywords with VI_ERROR_INSTR_INTERPRETING_RESPONSE.
ViStatus lookupKeyword(std::string_view text, KeywordTable table, ViInt32* output) noexcept;

}  // namespace kelox::driver
