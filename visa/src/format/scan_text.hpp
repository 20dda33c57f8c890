// Reading the characters of the text conversions of a scan (%s %c %[...] %t
// %T) into a bounded destination.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/input.hpp"
#include "format/scan_directive.hpp"

namespace kelox::visa::format::detail {

// Where the characters go: nowhere (suppressed), or dest with room for `room`
// characters and, when terminate is set, a NUL after the last one stored.
struct TextTarget {
  char* dest = nullptr;
  std::size_t room = SIZE_MAX;
  bool terminate = true;
  std::size_t stored = 0;
};

// Takes at most limit bytes that the conversion accepts; each is stored while
// room is left and dropped after that. *matched is false when not one byte
// was accepted; then nothing has been written.
ViStatus readText(Input& in, const ScanDirective& directive, std::size_t limit, TextTarget* target,
                  bool* matched) noexcept;

}  // namespace kelox::visa::format::detail
