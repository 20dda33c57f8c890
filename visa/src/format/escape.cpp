/*
 * Turns one backslash escape into its byte, trying a table of named letters first and then up to
 * three octal digits.
 */
#include "format/escape.hpp"

namespace kelox::visa::format::detail {

namespace {

struct NamedEscape {
  char letter;
  unsigned char byte;
};

constexpr NamedEscape namedEscapes[] = {
    {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'\\', '\\'}, {'"', '"'}, {'\0', 0},
};

constexpr bool isOctalDigit(char c) noexcept { return c >= '0' && c <= '7'; }

}  // namespace

bool decodeEscape(const char** p, Escape* escape) noexcept {
  const char* s = *p + 1;  // past the backslash
  for (const NamedEscape* e = namedEscapes; e->letter != '\0'; ++e) {
    if (*s == e->letter) {
      *escape = {e->byte, false};
      *p = s + 1;
      return true;
    }
  }
  // The format's terminating '\0' also ends here, so a lone trailing backslash is refused.
  if (!isOctalDigit(*s)) return false;
  unsigned value = 0;
  int digits = 0;
  // Stops after three digits: \1015 gives 65 and leaves the 5 as text.
  while (digits < 3 && isOctalDigit(*s)) {
    value = value * 8 + static_cast<unsigned>(*s - '0');
    ++s;
    ++digits;
  }
  // Three digits reach 511; \400 is 256 and does not fit a byte.
  if (value > 0xFF) return false;
  *escape = {static_cast<unsigned char>(value), true};
  *p = s;
  return true;
}

}  // namespace kelox::visa::format::detail
