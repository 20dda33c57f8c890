/*
 * Turns an integer or a double into the pieces of a NumberText, which the caller prints in order.
 * The sign goes to the prefix, std::to_chars writes the absolute value to the buffer, and runs of
 * padding zeros are only counted. The digit and exponent pointers refer to that same buffer, so a
 * copied NumberText would still point into the original. Each render call needs a fresh object,
 * since the prefix is appended to and unset counts keep their defaults.
 */
#include "format/print_number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kelox::visa::format::detail {

namespace {

// Beyond these, a double has no more non-zero digits: fixed notation ends
// after 1074 decimals, and no double has more than 767 significant digits.
constexpr int maxExactFixedDecimals = 1074;
constexpr int maxExactScientificDecimals = 800;

void addPrefix(NumberText* text, char c) noexcept { text->prefix[text->prefixLength++] = c; }

void addSign(bool negative, const PrintDirective& directive, NumberText* text) noexcept {
  const char sign = negative ? '-' : directive.plus ? '+' : directive.space ? ' ' : '\0';
  if (sign != '\0') addPrefix(text, sign);
}

void toUpper(char* first, char* last) noexcept {
  for (char* c = first; c != last; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
}

void renderMagnitude(unsigned long long magnitude, int base, const PrintDirective& directive,
                     NumberText* text) noexcept {
  std::size_t length = 0;
  if (!(magnitude == 0 && directive.precision == 0)) {  // C: %.0d of 0 prints no digit
    length = static_cast<std::size_t>(
        std::to_chars(text->buffer, text->buffer + NumberText::capacity, magnitude, base).ptr -
        text->buffer);
  }
  if (directive.conversion == 'X') toUpper(text->buffer, text->buffer + length);
  text->digits = text->buffer;
  text->digitsLength = length;
  // The precision is the least number of digits: 255 with %.4x gives ff and two lead zeros, 00ff.
  if (directive.precision > 0 && static_cast<std::size_t>(directive.precision) > length) {
    text->leadZeros = static_cast<std::size_t>(directive.precision) - length;
  }
  // '#': octal begins with a zero; hexadecimal other than zero gets 0x.
  if (directive.alt && base == 8 && text->leadZeros == 0 &&
      (length == 0 || text->buffer[0] != '0')) {
    // 8 with %#o becomes 010. A zero already there is not doubled, and %#.0o of 0 still prints one
    // 0.
    text->leadZeros = 1;
  }
  if (directive.alt && base == 16 && magnitude != 0) {
    addPrefix(text, '0');
    addPrefix(text, directive.conversion == 'X' ? 'X' : 'x');
  }
  // A precision switches the '0' flag off, as in C: 5 with %08.3d is 005 after five blanks.
  text->zeroPadding = directive.precision < 0;
}

// Writes magnitude in the given notation and precision at text->buffer,
// capping the precision at the exact digits and counting the rest as trail
// zeros. Splits digits from the exponent.
void writeFloat(double magnitude, std::chars_format notation, long long precision,
                NumberText* text) noexcept {
  const int cap =
      notation == std::chars_format::fixed ? maxExactFixedDecimals : maxExactScientificDecimals;
  // %.2000f writes 1074 decimals and counts 926 trail zeros. The cap keeps fixed text within 309 +
  // 1 + 1074 = 1384 characters, so std::to_chars has room for it.
  const int exact = static_cast<int>(std::min<long long>(precision, cap));
  char* const first = text->buffer;
  // Leave one byte spare for a point that '#' may insert.
  char* const last =
      std::to_chars(first, first + NumberText::capacity - 1, magnitude, notation, exact).ptr;
  // Fixed text has no 'e', which leaves the exponent empty. The split lets trail zeros go in
  // before the exponent.
  char* const e = std::find(first, last, 'e');
  text->digits = first;
  text->digitsLength = static_cast<std::size_t>(e - first);
  text->exponent = e;
  text->exponentLength = static_cast<std::size_t>(last - e);
  text->trailZeros =
      notation == std::chars_format::general ? 0 : static_cast<std::size_t>(precision - exact);
}

// '#': the point stays even without decimals ("3.", "3.e+00").
void keepPoint(NumberText* text) noexcept {
  char* const first = text->buffer;
  char* const end = first + text->digitsLength;
  if (std::find(first, end, '.') != end) return;
  // The exponent moves one byte right, over itself, to make room: 3e+00 becomes 3. and e+00.
  std::memmove(end + 1, end, text->exponentLength);
  *end = '.';
  ++text->digitsLength;
  text->exponent = end + 1;
}

int exponentOf(const NumberText& text) noexcept {
  int value = 0;
  const char* first = text.exponent + 1;  // past the 'e'
  const char* last = text.exponent + text.exponentLength;
  // std::from_chars accepts a '-' but no '+'.
  if (first != last && *first == '+') ++first;
  std::from_chars(first, last, value);
  return value;
}

// %#g: C's choice between fixed and scientific, keeping trailing zeros
// (std::to_chars's general notation removes them).
void writeGeneralKeepingZeros(double magnitude, int significant, NumberText* text) noexcept {
  // Scientific comes first because the choice needs the exponent after rounding: 999999.9 at 6
  // digits becomes 1.00000e+06, so x is 6, not 5.
  writeFloat(magnitude, std::chars_format::scientific, significant - 1, text);
  const int x = exponentOf(*text);
  if (significant > x && x >= -4) {
    // 100 at 6 digits has x = 2 and gets 3 decimals, 100.000. The sum is a long long because a
    // negative x can carry a huge precision past int.
    writeFloat(magnitude, std::chars_format::fixed, static_cast<long long>(significant) - 1 - x,
               text);
  } else {
    writeFloat(magnitude, std::chars_format::scientific, significant - 1, text);
  }
}

}  // namespace

void renderSigned(long long value, const PrintDirective& directive, NumberText* text) noexcept {
  const bool negative = value < 0;
  // Subtracting as unsigned also works for the lowest long long, whose signed negation would
  // overflow.
  const unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value);
  addSign(negative, directive, text);
  renderMagnitude(magnitude, 10, directive, text);
}

void renderUnsigned(unsigned long long value, const PrintDirective& directive,
                    NumberText* text) noexcept {
  const int base = directive.conversion == 'o' ? 8 : (directive.conversion == 'u' ? 10 : 16);
  renderMagnitude(value, base, directive, text);
}

void renderFloat(double value, const PrintDirective& directive, NumberText* text) noexcept {
  const bool upper =
      directive.conversion == 'E' || directive.conversion == 'F' || directive.conversion == 'G';
  const bool isNan = std::isnan(value);
  // signbit sees the minus of -0.0, which a test for value < 0 would miss.
  addSign(!isNan && std::signbit(value), directive, text);
  const double magnitude = std::fabs(value);

  if (!std::isfinite(value)) {
    std::memcpy(text->buffer, isNan ? "nan" : "inf", 3);
    text->digitsLength = 3;
    text->exponent = text->buffer + 3;
    text->zeroPadding = false;
  } else {
    const int precision = directive.precision < 0 ? 6 : directive.precision;
    switch (directive.conversion) {
      case 'f':
      case 'F': writeFloat(magnitude, std::chars_format::fixed, precision, text); break;
      case 'e':
      case 'E': writeFloat(magnitude, std::chars_format::scientific, precision, text); break;
      default: {  // g, G
        const int significant = precision == 0 ? 1 : precision;
        if (directive.alt) {
          writeGeneralKeepingZeros(magnitude, significant, text);
        } else {
          // General notation drops trailing zeros, so digits past the cap would add nothing.
          writeFloat(magnitude, std::chars_format::general,
                     std::min(significant, maxExactScientificDecimals), text);
        }
        break;
      }
    }
    if (directive.alt) keepPoint(text);
  }
  // This comes last, since the steps above look for a lower-case 'e'. Digits and exponent lie side
  // by side in the buffer, so one range covers both.
  if (upper) toUpper(text->buffer, text->buffer + text->digitsLength + text->exponentLength);
}

}  // namespace kelox::visa::format::detail
