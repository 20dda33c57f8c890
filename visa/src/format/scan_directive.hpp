// One scanf-style conversion of a scan format, parsed without touching the
// arguments (so a whole format can be checked before any input is taken).
#pragma once

#include <visa.h>

#include <cstdint>

#include "format/modifiers.hpp"

namespace kelox::visa::format::detail {

enum class ScanKind {
  signedInt,    // d i
  unsignedInt,  // u x X o
  floating,     // f F e E g G
  word,         // s: up to white space
  chars,        // c: a count of characters, no NUL
  set,          // [...]: the longest run in (or not in) a set
  toEnd,        // t: to the end of the message
  toLine,       // T: to and including a line feed
  count,        // n: characters consumed so far
};

// The bytes a %[...] accepts.
class ByteSet {
 public:
  void add(unsigned char c) noexcept { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
  void invert() noexcept {
    for (std::uint64_t& word : bits_) word = ~word;
  }
  bool contains(int c) const noexcept {
    return c >= 0 && c <= 0xFF && (bits_[c >> 6] >> (c & 63) & 1) != 0;
  }

 private:
  std::uint64_t bits_[4] = {};
};

struct ScanDirective {
  bool suppress = false;  // '*': parse, store nothing, take no argument
  bool sized = false;     // '#': an int* with the destination size comes first
  int width = 0;          // 0: none given
  Length length = Length::none;
  char conversion = '\0';
  ScanKind kind = ScanKind::word;
  ByteSet set;  // for ScanKind::set
};

// Parses the conversion whose text starts at *p (just past the '%', which is
// not followed by another '%') and advances *p past it (past the ']' of a set).
// VI_ERROR_INV_FMT for a malformed conversion, VI_ERROR_NSUP_FMT for a valid
// one the engine does not support.
ViStatus parseScanDirective(const char** p, ScanDirective* directive) noexcept;

}  // namespace kelox::visa::format::detail
