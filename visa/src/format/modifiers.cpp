/*
 * Parses the decimal counts and length modifiers of conversions, working on a local pointer and
 * storing the result and new position only on success.
 */
#include "format/modifiers.hpp"

#include <climits>

#include "format/chars.hpp"

namespace kelox::visa::format::detail {

namespace {

constexpr bool isLengthLetter(char c) noexcept {
  return c == 'h' || c == 'l' || c == 'L' || c == 'j' || c == 'z' || c == 'Z';
}

}  // namespace

bool parseCount(const char** p, int* value) noexcept {
  const char* s = *p;
  long long n = 0;
  while (isDigit(*s)) {
    n = n * 10 + (*s - '0');
    // Checked after each digit, so n cannot overflow however long the count: 2147483648 is refused
    // at its last digit.
    if (n > INT_MAX) return false;
    ++s;
  }
  *value = static_cast<int>(n);
  *p = s;
  return true;
}

ViStatus parseLength(const char** p, Length* length) noexcept {
  const char* s = *p;
  Length found = Length::none;
  // Doubled letters come first; otherwise hh would be read as h and its second h refused below as
  // an extra modifier.
  if (s[0] == 'h' && s[1] == 'h') {
    found = Length::hh;
    s += 2;
  } else if (s[0] == 'l' && s[1] == 'l') {
    found = Length::ll;
    s += 2;
  } else if (s[0] == 'h') {
    found = Length::h;
    s += 1;
  } else if (s[0] == 'l') {
    found = Length::l;
    s += 1;
  } else if (isLengthLetter(s[0])) {
    return VI_ERROR_NSUP_FMT;  // L, j, z, Z
  }
  if (found != Length::none && isLengthLetter(*s)) return VI_ERROR_INV_FMT;
  *length = found;
  *p = s;
  return VI_SUCCESS;
}

}  // namespace kelox::visa::format::detail
