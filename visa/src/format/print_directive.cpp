/*
 * Turns the text of one conversion into a PrintDirective, reading flags, width, precision, then
 * length and letter. A '*' is only marked here, and the caller fetches its value later. The letter
 * is looked up in a table that gives the kind of argument. For example, -08.3ld gives left and
 * zero, width 8, precision 3, length l and a signed integer.
 */
#include "format/print_directive.hpp"

#include "format/chars.hpp"

namespace kelox::visa::format::detail {

namespace {

struct PrintConversion {
  char letter;
  PrintKind kind;
  unsigned lengths;  // the length modifiers it accepts
};

constexpr PrintConversion printConversions[] = {
    {'d', PrintKind::signedInt, anyIntLength},
    {'i', PrintKind::signedInt, anyIntLength},
    {'u', PrintKind::unsignedInt, anyIntLength},
    {'x', PrintKind::unsignedInt, anyIntLength},
    {'X', PrintKind::unsignedInt, anyIntLength},
    {'o', PrintKind::unsignedInt, anyIntLength},
    {'f', PrintKind::floating, floatLength},  // %lf is %f
    {'F', PrintKind::floating, floatLength},
    {'e', PrintKind::floating, floatLength},
    {'E', PrintKind::floating, floatLength},
    {'g', PrintKind::floating, floatLength},
    {'G', PrintKind::floating, floatLength},
    {'c', PrintKind::character, noLength},
    {'s', PrintKind::string, noLength},
    {'\0', PrintKind::string, 0},
};

// Conversions that exist (in C or in VISA) but are not built: binary blocks,
// hexadecimal floats, pointers, and %n, which writes through an argument.
constexpr char unsupportedPrintConversions[] = "bByaApn";

bool parseFlag(char c, PrintDirective* directive) noexcept {
  switch (c) {
    case '-':
      directive->left = true;
      return true;
    case '+':
      directive->plus = true;
      return true;
    case ' ':
      directive->space = true;
      return true;
    case '0':
      directive->zero = true;
      return true;
    case '#':
      directive->alt = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

ViStatus parsePrintDirective(const char** p, PrintDirective* directive) noexcept {
  const char* s = *p;
  *directive = PrintDirective{};
  while (parseFlag(*s, directive)) ++s;

  // Leading zeros were taken as flags, so a width in digits starts with 1 to 9. Without one the
  // width stays 0, which pads nothing.
  if (*s == '*') {
    directive->widthFromArg = true;
    ++s;
  } else if (isDigit(*s) && !parseCount(&s, &directive->width)) {
    return VI_ERROR_INV_FMT;
  }

  if (*s == '.') {
    ++s;
    if (*s == '*') {
      directive->precisionFromArg = true;
      ++s;
    } else if (isDigit(*s)) {
      if (!parseCount(&s, &directive->precision)) return VI_ERROR_INV_FMT;
    } else {
      directive->precision = 0;  // a lone '.' means precision 0, as in C
    }
  }

  const PrintConversion* conversion = nullptr;
  const ViStatus status = parseLengthAndLetter(&s, printConversions, unsupportedPrintConversions,
                                               &directive->length, &conversion);
  // Errors return before *p is moved, so the caller's pointer advances only on success, though
  // directive may be partly filled.
  if (status != VI_SUCCESS) return status;

  // The letter is kept beside the kind because u, x, X and o share one kind, and rendering picks
  // base and case by the letter.
  directive->conversion = conversion->letter;
  directive->kind = conversion->kind;
  *p = s;
  return VI_SUCCESS;
}

}  // namespace kelox::visa::format::detail
