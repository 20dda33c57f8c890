// Character classes for the format engine, fixed to the C locale's meaning
// whatever the process locale is (<cctype> would follow setlocale).
#pragma once

namespace kvisa::format::detail {

// Blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isWhite(int c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool isDigit(int c) noexcept { return c >= '0' && c <= '9'; }

// The value of c as a digit of base (2..16), or -1 if it is none.
constexpr int digitValue(int c, int base) noexcept {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value < base ? value : -1;
}

constexpr char toLower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace kvisa::format::detail
