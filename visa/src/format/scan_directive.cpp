#include "format/scan_directive.hpp"

#include "format/chars.hpp"
#include "format/escape.hpp"

namespace kelox::visa::format::detail {

namespace {

struct ScanConversion {
  char letter;
  ScanKind kind;
  unsigned lengths;  // the length modifiers it accepts
  bool sizable;      // accepts '#'
};

constexpr ScanConversion scanConversions[] = {
    {'d', ScanKind::signedInt, anyIntLength, false},
    {'i', ScanKind::signedInt, anyIntLength, false},
    {'u', ScanKind::unsignedInt, anyIntLength, false},
    {'x', ScanKind::unsignedInt, anyIntLength, false},
    {'X', ScanKind::unsignedInt, anyIntLength, false},
    {'o', ScanKind::unsignedInt, anyIntLength, false},
    {'f', ScanKind::floating, floatLength, false},  // %f float, %lf double
    {'F', ScanKind::floating, floatLength, false},
    {'e', ScanKind::floating, floatLength, false},
    {'E', ScanKind::floating, floatLength, false},
    {'g', ScanKind::floating, floatLength, false},
    {'G', ScanKind::floating, floatLength, false},
    {'s', ScanKind::word, noLength, true},
    {'c', ScanKind::chars, noLength, true},
    {'[', ScanKind::set, noLength, true},
    {'t', ScanKind::toEnd, noLength, true},
    {'T', ScanKind::toLine, noLength, true},
    {'n', ScanKind::count, anyIntLength, false},
    {'\0', ScanKind::word, 0, false},
};

// Conversions that exist (in C or in VISA) but are not built: binary blocks,
// hexadecimal floats, pointers.
constexpr char unsupportedScanConversions[] = "bByaAp";

// One member byte of a set: a raw byte or a backslash escape.
bool setByte(const char** p, unsigned char* byte) noexcept {
  if (**p == '\\') {
    Escape e;
    if (!decodeEscape(p, &e)) return false;
    *byte = e.byte;
    return true;
  }
  *byte = static_cast<unsigned char>(**p);
  ++*p;
  return true;
}

// The members of a set, *p just past the '['. A ']' first (after any '^') is a
// member; "a-b" is the range a..b; a '-' first or last is a member.
ViStatus parseSet(const char** p, ByteSet* set) noexcept {
  const char* s = *p;
  const bool negated = *s == '^';
  if (negated) ++s;
  bool first = true;
  while (*s != ']' || first) {
    if (*s == '\0') return VI_ERROR_INV_FMT;
    unsigned char low = 0;
    if (!setByte(&s, &low)) return VI_ERROR_INV_FMT;
    first = false;
    if (s[0] == '-' && s[1] != ']' && s[1] != '\0') {
      ++s;
      unsigned char high = 0;
      if (!setByte(&s, &high) || high < low) return VI_ERROR_INV_FMT;
      for (unsigned c = low; c <= high; ++c) set->add(static_cast<unsigned char>(c));
    } else {
      set->add(low);
    }
  }
  if (negated) set->invert();
  *p = s + 1;
  return VI_SUCCESS;
}

}  // namespace

ViStatus parseScanDirective(const char** p, ScanDirective* directive) noexcept {
  const char* s = *p;
  *directive = ScanDirective{};
  if (*s == '*') {
    directive->suppress = true;
    ++s;
  }
  if (*s == '#') {
    directive->sized = true;
    ++s;
  } else if (isDigit(*s)) {
    if (!parseCount(&s, &directive->width) || directive->width == 0) return VI_ERROR_INV_FMT;
  }

  const ScanConversion* conversion = nullptr;
  ViStatus status = parseLengthAndLetter(&s, scanConversions, unsupportedScanConversions,
                                         &directive->length, &conversion);
  if (status != VI_SUCCESS) return status;
  // '#' sizes a destination: it needs one that can be sized, and one at all.
  if (directive->sized && (!conversion->sizable || directive->suppress)) return VI_ERROR_INV_FMT;
  if (conversion->kind == ScanKind::count && directive->width != 0) return VI_ERROR_INV_FMT;

  directive->conversion = conversion->letter;
  directive->kind = conversion->kind;
  if (directive->kind == ScanKind::set) {
    status = parseSet(&s, &directive->set);
    if (status != VI_SUCCESS) return status;
  }
  *p = s;
  return VI_SUCCESS;
}

}  // namespace kelox::visa::format::detail
