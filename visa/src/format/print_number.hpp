// The text of a printed number, in the pieces between which field padding
// goes: [prefix][lead zeros][digits][trail zeros][exponent]. Produced with
// std::to_chars, so the process locale never changes a digit or the point.
#pragma once

#include <cstddef>

#include "format/print_directive.hpp"

namespace kelox::visa::format::detail {

struct NumberText {
  // Room for any double in fixed notation with all its exact fraction digits
  // (309 integer digits, the point, 1074 decimals), plus an inserted point.
  static constexpr std::size_t capacity = 1600;

  char buffer[capacity];
  char prefix[3] = {};  // sign, then "0x" or "0X"
  std::size_t prefixLength = 0;
  std::size_t leadZeros = 0;  // from the precision of an integer, or '#' with %o
  const char* digits = buffer;
  std::size_t digitsLength = 0;
  std::size_t trailZeros = 0;  // decimals beyond those a double holds (always zero)
  const char* exponent = buffer;
  std::size_t exponentLength = 0;
  bool zeroPadding = true;  // whether the '0' flag may pad this number
};

// directive.precision is resolved ('*' already read); -1 means none.
void renderSigned(long long value, const PrintDirective& directive, NumberText* text) noexcept;
void renderUnsigned(unsigned long long value, const PrintDirective& directive,
                    NumberText* text) noexcept;
// Infinity prints as "inf" and NaN as "nan" ("INF", "NAN" for %E %F %G),
// NaN without a sign; the '0' flag pads them with blanks.
void renderFloat(double value, const PrintDirective& directive, NumberText* text) noexcept;

}  // namespace kelox::visa::format::detail
