// Reading the text of a number from the input for the numeric scan
// conversions, without the process locale. Only bytes that can continue a
// number are consumed (C takes the same longest prefix).
#pragma once

#include <cstddef>

#include "format/input.hpp"

namespace kelox::visa::format::detail {

enum class NumberRead {
  found,       // a number was read
  noNumber,    // the input does not hold a number here
  outOfRange,  // a number too large (or small) for the destination
};

struct IntegerText {
  bool negative = false;
  unsigned long long magnitude = 0;
  bool overflow = false;  // more than an unsigned long long holds
};

// An integer for the conversion letter: d u decimal, x X hexadecimal (with an
// optional 0x), o octal, i by its prefix (0x hexadecimal, 0 octal, else
// decimal); all with an optional sign. d i u also take the IEEE 488.2 forms
// #H (hexadecimal), #Q (octal) and #B (binary), without a sign.
// At most limit bytes are taken. Leading white space is not skipped here.
ViStatus readInteger(Input& in, char conversion, std::size_t limit, IntegerText* number,
                     NumberRead* result) noexcept;

// A decimal floating-point number (sign, digits with an optional point,
// optional exponent) or inf, infinity, nan in any case, stored as a float or
// (isDouble) a double. A value outside the destination's range, including one
// that underflows, is outOfRange; so is a number longer than 400 characters.
ViStatus readFloat(Input& in, std::size_t limit, bool isDouble, double* value,
                   NumberRead* result) noexcept;

}  // namespace kelox::visa::format::detail
