// One printf-style conversion of a print format, parsed without touching the
// arguments (so a whole format can be checked before anything is sent).
#pragma once

#include <visa.h>

#include "format/modifiers.hpp"

namespace kelox::visa::format::detail {

enum class PrintKind { signedInt, unsignedInt, floating, character, string };

struct PrintDirective {
  bool left = false;   // '-'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  bool zero = false;   // '0'
  bool alt = false;    // '#'
  bool widthFromArg = false;
  bool precisionFromArg = false;
  int width = 0;
  int precision = -1;  // -1: none given
  Length length = Length::none;
  char conversion = '\0';
  PrintKind kind = PrintKind::string;
};

// Parses the conversion whose text starts at *p (just past the '%', which is
// not followed by another '%') and advances *p past its letter.
// VI_ERROR_INV_FMT for a malformed conversion, VI_ERROR_NSUP_FMT for a valid
// one the engine does not support.
ViStatus parsePrintDirective(const char** p, PrintDirective* directive) noexcept;

}  // namespace kelox::visa::format::detail
