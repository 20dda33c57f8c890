/*
 * Parses one printf-style conversion into a PrintSpec without touching the arguments.
 * parsePrintSpec walks the text once, in the order flags, width, precision, length, letter, then
 * checks the letter and its length modifier against a table. A '*' is merely recorded, since its
 * value comes from an argument.
 */
#include "format_print_spec.hpp"

#include "format_chars.hpp"

namespace kvisa::format::detail {

namespace {

// Gives each Length its own bit, so a set of allowed modifiers fits an unsigned and membership is
// a single AND.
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

// The '\0' row ends the search in findConversion and must stay last.
constexpr PrintConversion printConversions[] = {
    {'d', PrintKind::signedInt, anyIntLength},   {'i', PrintKind::signedInt, anyIntLength},
    {'u', PrintKind::unsignedInt, anyIntLength}, {'x', PrintKind::unsignedInt, anyIntLength},
    {'X', PrintKind::unsignedInt, anyIntLength}, {'o', PrintKind::unsignedInt, anyIntLength},
    {'f', PrintKind::floating, floatLength},     {'F', PrintKind::floating, floatLength},
    {'e', PrintKind::floating, floatLength},     {'E', PrintKind::floating, floatLength},
    {'g', PrintKind::floating, floatLength},     {'G', PrintKind::floating, floatLength},
    {'c', PrintKind::character, noLength},       {'s', PrintKind::string, noLength},
    {'\0', PrintKind::string, 0},
};

// Conversions that exist (in C or in VISA) but are not built: binary blocks,
// hexadecimal floats, pointers, and %n, which writes through an argument.
constexpr char unsupportedPrintConversions[] = "bByaApn";

const PrintConversion* findConversion(char letter) noexcept {
  for (const PrintConversion* c = printConversions; c->letter != '\0'; ++c) {
    if (c->letter == letter) return c;
  }
  return nullptr;
}

bool isUnsupported(char letter) noexcept {
  for (const char* u = unsupportedPrintConversions; *u != '\0'; ++u) {
    if (*u == letter) return true;
  }
  return false;
}

// Returns false at the first character that is no flag, which ends the caller's loop; flags may
// repeat and come in any order.
bool parseFlag(char c, PrintSpec* spec) noexcept {
  switch (c) {
    case '-': spec->left = true; return true;
    case '+': spec->plus = true; return true;
    case ' ': spec->space = true; return true;
    case '0': spec->zero = true; return true;
    case '#': spec->alt = true; return true;
    default: return false;
  }
}

}  // namespace

// *p moves on success alone, but *spec is overwritten from the start and may be half filled after
// an error. For example, "-08.3lf" sets left and zero, width 8, precision 3, length l and kind
// floating.
ViStatus parsePrintSpec(const char** p, PrintSpec* spec) noexcept {
  const char* s = *p;
  *spec = PrintSpec{};
  while (parseFlag(*s, spec)) ++s;

  if (*s == '*') {
    spec->widthFromArg = true;
    ++s;
  } else if (isDigit(*s) && !parseCount(&s, &spec->width)) {
    return VI_ERROR_INV_FMT;
  }

  if (*s == '.') {
    ++s;
    if (*s == '*') {
      spec->precisionFromArg = true;
      ++s;
    } else if (isDigit(*s)) {
      if (!parseCount(&s, &spec->precision)) return VI_ERROR_INV_FMT;
    } else {
      spec->precision = 0;  // a lone '.' means precision 0, as in C
    }
  }

  if (isVisaExtraMark(*s)) return VI_ERROR_NSUP_FMT;
  ViStatus status = parseLength(&s, &spec->length);
  if (status != VI_SUCCESS) return status;
  // Tested on both sides of the length modifier, so the mark gets the same error in either
  // position.
  if (isVisaExtraMark(*s)) return VI_ERROR_NSUP_FMT;

  const char letter = *s;
  if (letter == '\0') return VI_ERROR_INV_FMT;
  const PrintConversion* conversion = findConversion(letter);
  if (conversion == nullptr) return isUnsupported(letter) ? VI_ERROR_NSUP_FMT : VI_ERROR_INV_FMT;
  // "%hs" fails here: the bit for h is not in noLength.
  if ((conversion->lengths & bit(spec->length)) == 0) return VI_ERROR_INV_FMT;

  spec->conversion = letter;
  spec->kind = conversion->kind;
  *p = s + 1;
  return VI_SUCCESS;
}

}  // namespace kvisa::format::detail
