// Numbers from the comma fields of a multi-field value text.
#pragma once

#include "frame/reply.hpp"

#include <string_view>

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
