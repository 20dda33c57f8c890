#include "format/print_directive.hpp"

#include "format/chars.hpp"

namespace kelox::visa::format::detail {

namespace {

constexpr unsigned bit(Length length) noexcept { return 1u << static_cast<unsigned>(length); }

constexpr unsigned anyIntLength =
    bit(Length::none) | bit(Length::hh) | bit(Length::h) | bit(Length::l) | bit(Length::ll);
constexpr unsigned floatLength = bit(Length::none) | bit(Length::l);  // %lf is %f
constexpr unsigned noLength = bit(Length::none);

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
    {'f', PrintKind::floating, floatLength},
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

const PrintConversion* findConversion(char letter) noexcept {
  return findByLetter(printConversions, letter);
}

bool isUnsupported(char letter) noexcept { return isOneOf(unsupportedPrintConversions, letter); }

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

  if (isVisaExtraMark(*s)) return VI_ERROR_NSUP_FMT;
  ViStatus status = parseLength(&s, &directive->length);
  if (status != VI_SUCCESS) return status;
  if (isVisaExtraMark(*s)) return VI_ERROR_NSUP_FMT;

  const char letter = *s;
  if (letter == '\0') return VI_ERROR_INV_FMT;
  const PrintConversion* conversion = findConversion(letter);
  if (conversion == nullptr) return isUnsupported(letter) ? VI_ERROR_NSUP_FMT : VI_ERROR_INV_FMT;
  if ((conversion->lengths & bit(directive->length)) == 0) return VI_ERROR_INV_FMT;

  directive->conversion = letter;
  directive->kind = conversion->kind;
  *p = s + 1;
  return VI_SUCCESS;
}

}  // namespace kelox::visa::format::detail
