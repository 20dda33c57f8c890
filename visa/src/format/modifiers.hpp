// The parts of a conversion that print and scan formats share: decimal
// counts (widths, precisions), length modifiers, the marks that begin the
// VISA-only forms the engine does not support, and the conversion letter
// looked up in a table of conversions.
#pragma once

#include <visa.h>

#include "format/chars.hpp"

namespace kelox::visa::format::detail {

enum class Length { none, hh, h, l, ll };

// Parses the decimal count at *p (which must start with a digit) and advances
// *p past it. False when it does not fit an int (*p unchanged).
bool parseCount(const char** p, int* value) noexcept;

// Parses an optional length modifier at *p: none, hh, h, l or ll. A second
// modifier after those ("lh", "lll") is VI_ERROR_INV_FMT; L, j, z and Z (long
// double, intmax_t, size_t; element sizes of VISA arrays) are
// VI_ERROR_NSUP_FMT.
ViStatus parseLength(const char** p, Length* length) noexcept;

// True for the characters that begin a VISA-only form inside a conversion:
// '@' numeric forms, ',' array sizes, '!' byte order.
constexpr bool isVisaExtraMark(char c) noexcept { return c == '@' || c == ',' || c == '!'; }

// The length modifiers a conversion accepts, as a set of bits.
constexpr unsigned lengthBit(Length length) noexcept { return 1u << static_cast<unsigned>(length); }
inline constexpr unsigned anyIntLength = lengthBit(Length::none) | lengthBit(Length::hh) |
                                         lengthBit(Length::h) | lengthBit(Length::l) |
                                         lengthBit(Length::ll);
inline constexpr unsigned floatLength = lengthBit(Length::none) | lengthBit(Length::l);
inline constexpr unsigned noLength = lengthBit(Length::none);

// The end of a conversion, *p just past its flags and width (and precision):
// the length modifier and the letter, looked up in conversions (entries with
// letter and lengths, ended by a '\0' letter); *p is left past the letter.
// A letter of `unsupported` is VI_ERROR_NSUP_FMT, another unknown one, or a
// length the conversion does not take, VI_ERROR_INV_FMT.
template <typename Conversion>
ViStatus parseLengthAndLetter(const char** p, const Conversion* conversions,
                              const char* unsupported, Length* length,
                              const Conversion** found) noexcept {
  const char* s = *p;
  if (isVisaExtraMark(*s)) return VI_ERROR_NSUP_FMT;
  const ViStatus status = parseLength(&s, length);
  if (status != VI_SUCCESS) return status;
  if (isVisaExtraMark(*s)) return VI_ERROR_NSUP_FMT;
  const char letter = *s;
  if (letter == '\0') return VI_ERROR_INV_FMT;
  const Conversion* conversion = findByLetter(conversions, letter);
  if (conversion == nullptr) return isOneOf(unsupported, letter) ? VI_ERROR_NSUP_FMT : VI_ERROR_INV_FMT;
  if ((conversion->lengths & lengthBit(*length)) == 0) return VI_ERROR_INV_FMT;
  *found = conversion;
  *p = s + 1;
  return VI_SUCCESS;
}

}  // namespace kelox::visa::format::detail
