// Character classes for the format engine, fixed to the C locale's meaning
// whatever the process locale is (<cctype> would follow setlocale).
#pragma once

namespace kelox::visa::format::detail {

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

// The entry of a conversion table (ended by a '\0' letter) for letter, or
// nullptr.
template <typename Entry>
constexpr const Entry* findByLetter(const Entry* table, char letter) noexcept {
  for (const Entry* e = table; e->letter != '\0'; ++e) {
    if (e->letter == letter) return e;
  }
  return nullptr;
}

// Whether letter is one of the letters of a zero-terminated list.
constexpr bool isOneOf(const char* letters, char letter) noexcept {
  for (const char* l = letters; *l != '\0'; ++l) {
    if (*l == letter) return true;
  }
  return false;
}

}  // namespace kelox::visa::format::detail
