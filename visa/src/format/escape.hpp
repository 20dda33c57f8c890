// Backslash escapes in print and scan formats, so that a format behaves the
// same whether the compiler or the engine turns "\n" into a byte (formats
// built at run time, e.g. from Python, often arrive with the two characters).
#pragma once

namespace kelox::visa::format::detail {

struct Escape {
  unsigned char byte;  // the byte the escape stands for
  bool octal;          // written as \ooo: always that exact byte, never END or a blank
};

// Decodes the escape that starts at *p (a backslash) and advances *p past it.
// Named escapes: \n \r \t \\ \" ; octal: one to three digits, at most \377.
// Returns false (with *p unchanged) for an unknown or truncated escape.
bool decodeEscape(const char** p, Escape* escape) noexcept;

}  // namespace kelox::visa::format::detail
