// UTF-8 as text from a peer is checked: one well-formed sequence at a time
// (no overlong forms, no surrogates, nothing above U+10FFFF), and text made
// valid by putting U+FFFD for each byte that begins none. Used wherever an
// instrument's or a host's words are written into XML, JSON or a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelox::utf8 {

inline constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// The sequence at s[i] (i < s.size()): its length, with its code point in
// *cp, or 0 when the bytes there are not well-formed UTF-8.
inline std::size_t sequenceAt(std::string_view s, std::size_t i, std::uint32_t* cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  std::uint32_t min = 0;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, min = 0x80, *cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, min = 0x800, *cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, *cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b(k) & 0x3F);
  }
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return n;
}

// The text with every byte that begins no well-formed sequence as U+FFFD.
inline std::string valid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = sequenceAt(text, i, &cp);
    out += n == 0 ? replacement : text.substr(i, n);
    i += n == 0 ? 1 : n;
  }
  return out;
}

}  // namespace kelox::utf8
