// Reading replies: the value text behind the header word, comma fields, and
// numbers, never through the process locale.
#pragma once

#include <kelox_32.h>

#include <string_view>

// The value text of a reply: what follows the header word (characters that
// are neither blank nor tab) and the separator (characters that are not
// letters or digits), up to the first CR, LF or NUL; a sign and a decimal
// point directly before the first letter or digit are kept. False when the
// reply lacks that shape.
bool kelox_extractValueText(std::string_view reply, std::string_view* value) noexcept;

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
std::string_view kelox_skipBlanks(std::string_view text) noexcept;

// A decimal integer at the start of the text: leading white space, an
// optional sign, digits up to the first other character. False when there
// are no digits or the number does not fit a ViInt32.
bool kelox_parseInt32(std::string_view text, ViInt32* value) noexcept;

// A decimal real number at the start of the text: leading white space, an
// optional sign, digits with an optional point and exponent. False when
// there is no number ("inf" and "nan" are none), or it lies beyond the
// range of a ViReal64.
bool kelox_parseReal64(std::string_view text, ViReal64* value) noexcept;

// Numbers from the comma fields of a multi-field value text:
// Takes the next field and reads it as a number. False when no field is left
// or the field does not begin with a number; the output is then not written.
inline bool kelox_nextInt32Field(FieldSplitter& fields, ViInt32* output) noexcept {
  std::string_view field;
  ViInt32 value = 0;
  if (!fields.next(&field) || !kelox_parseInt32(field, &value)) return false;
  *output = value;
  return true;
}

inline bool kelox_nextReal64Field(FieldSplitter& fields, ViReal64* output) noexcept {
  std::string_view field;
  ViReal64 value = 0.0;
  if (!fields.next(&field) || !kelox_parseReal64(field, &value)) return false;
  *output = value;
  return true;
}
