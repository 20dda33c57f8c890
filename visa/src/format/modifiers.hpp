// The parts of a conversion that print and scan formats share: decimal
// counts (widths, precisions), length modifiers and the marks that begin the
// VISA-only forms the engine does not support.
#pragma once

#include <visa.h>

namespace kelox::visa::format::detail {

enum class Length { none, hh, h, l, ll };

// Parses the decimal count at *p (which must start with a digit) and advances
// *p past it. False when it does not fit an int (*p unchanged).
bool parseCount(const char** p, int* value) noexcept;

// Parses an optional length modifier at *p: none, hh, h, l or ll. A second
// modifier after those ("lh", "lll") is VI_ERROR_INV_FMT; L, j, z and Z (long
// double, intmax_t, size_t; element sizes of VISA arrays) are
// VI_ERROR_NSUP_FMT.
ViStatus parseLength(const char** p, Length* length) noexcept;

// True for the characters that begin a VISA-only form inside a conversion:
// '@' numeric forms, ',' array sizes, '!' byte order.
constexpr bool isVisaExtraMark(char c) noexcept { return c == '@' || c == ',' || c == '!'; }

}  // namespace kelox::visa::format::detail
