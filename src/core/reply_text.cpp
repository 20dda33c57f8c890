// Reply parsing: the value text behind the header word, comma fields,
// numbers read with std::from_chars so the process locale never matters, and
// keyword tables.
#include "core/reply_text.hpp"

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <limits>

namespace kelox::driver {
namespace {

bool isBlankOrTab(char c) noexcept { return c == ' ' || c == '\t'; }

bool isLetterOrDigit(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// White space as the C locale's isspace knows it.
bool isSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skipSpace(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  return text.substr(i);
}

}  // namespace

// One pass over the reply, a NUL ending it like its end.
bool extractValueText(std::string_view reply, std::string_view* value) noexcept {
  const char* const first = reply.data();
  const char* const last = first + reply.size();
  const auto endsAt = [last](const char* p) { return p == last || *p == '\0'; };

  // Header: at least one character that is neither blank nor tab (CR and LF
  // included, so a bare "0\n" is all header).
  const char* p = first;
  while (!endsAt(p) && !isBlankOrTab(*p)) ++p;
  if (p == first) return false;

  // Separator: at least one character that is not a letter or digit.
  const char* const separator = p;
  while (!endsAt(p) && !isLetterOrDigit(*p)) ++p;
  if (p == separator || endsAt(p)) return false;

  // Keep a decimal point and a sign directly before the first letter or
  // digit. The separator starts with a blank or tab, so it never empties.
  const char* start = p;
  if (start[-1] == '.') --start;
  if (start[-1] == '-' || start[-1] == '+') --start;

  // Value: up to CR or LF (at least the letter or digit found above).
  while (!endsAt(p) && *p != '\r' && *p != '\n') ++p;

  if (value != nullptr) *value = {start, static_cast<std::size_t>(p - start)};
  return true;
}

bool FieldSplitter::next(std::string_view* field) noexcept {
  std::size_t begin = 0;
  while (begin < rest_.size() && rest_[begin] == ',') ++begin;
  if (begin == rest_.size()) {
    rest_ = {};
    return false;
  }
  std::size_t end = rest_.find(',', begin);
  if (end == std::string_view::npos) end = rest_.size();
  if (field != nullptr) *field = rest_.substr(begin, end - begin);
  rest_ = rest_.substr(end);
  return true;
}

std::string_view skipBlanks(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

bool parseInt32(std::string_view text, ViInt32* value) noexcept {
  text = skipSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !isDigit(text[0])) return false;

  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  (void)end;
  if (error != std::errc{}) return false;  // more digits than 64 bits hold

  constexpr std::uint64_t maxPositive = std::numeric_limits<ViInt32>::max();
  if (magnitude > maxPositive + (negative ? 1u : 0u)) return false;
  const std::int64_t signedValue =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value != nullptr) *value = static_cast<ViInt32>(signedValue);
  return true;
}

namespace {

// The plain-decimal path below relies on each double operation rounding
// once, to double; wider intermediate arithmetic (x87) would round twice.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double");

// Powers of ten that a double holds exactly.
constexpr double exactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The common reply number, a plain decimal ("12.500", "-0.25", "7."): at most
// 15 digits in all, an optional point, no exponent. The digits make an
// integer below 10^15, which a double holds exactly, as it does the power of
// ten for the digits after the point; one division, rounded correctly as
// IEEE arithmetic rounds every operation, then gives the double nearest to
// the decimal number, which is what std::from_chars returns too. text has
// no leading plus and starts with a digit, or a point and a digit, after an
// optional minus. False (nothing stored) for anything else, which
// std::from_chars then reads.
bool parsePlainDecimal(std::string_view text, double* value) noexcept {
  constexpr std::size_t maxDigits = 15;
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) ++i;
  std::uint64_t mantissa = 0;
  std::size_t digitCount = 0;
  std::size_t fractionDigits = 0;
  bool seenPoint = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (isDigit(c)) {
      if (++digitCount > maxDigits) return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (seenPoint) ++fractionDigits;
    } else if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  // An exponent may follow ("1.5e3", or "1.5e" that std::from_chars reads
  // as 1.5): leave those to std::from_chars.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) return false;
  const double magnitude = static_cast<double>(mantissa) / exactPowersOfTen[fractionDigits];
  *value = negative ? -magnitude : magnitude;  // "-0" gives -0.0, as std::from_chars does
  return true;
}

}  // namespace

bool parseReal64(std::string_view text, ViReal64* value) noexcept {
  text = skipSpace(text);
  // std::from_chars takes a leading minus but no plus; after a plus, no
  // second sign may follow.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) return false;
  }
  // Digits, or a point and a digit, after the sign: std::from_chars would
  // also take "inf" and "nan", which are no decimal numbers.
  const std::string_view digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  const bool startsNumber =
      !digits.empty() &&
      (isDigit(digits[0]) || (digits[0] == '.' && digits.size() > 1 && isDigit(digits[1])));
  if (!startsNumber) return false;

  double parsed = 0.0;
  if (!parsePlainDecimal(text, &parsed)) {
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
    (void)end;
    if (error != std::errc{}) return false;
  }
  if (value != nullptr) *value = parsed;
  return true;
}

ViInt32 keywordCount(KeywordTable table) noexcept {
  ViInt32 count = 0;
  if (table != nullptr)
    while (table[count] != nullptr) ++count;
  return count;
}

ViStatus checkTableIndex(ViInt32 index, KeywordTable table, ViStatus code) noexcept {
  return (index < 0 || index >= keywordCount(table)) ? code : VI_SUCCESS;
}

// The first keyword equal to the whole text (case counts) wins.
ViStatus lookupKeyword(std::string_view text, KeywordTable table, ViInt32* output) noexcept {
  const ViInt32 count = keywordCount(table);
  ViInt32 index = 0;
  while (index < count && text != table[index]) ++index;
  if (output != nullptr) *output = index;
  return index < count ? VI_SUCCESS : VI_ERROR_INSTR_INTERPRETING_RESPONSE;
}

}  // namespace kelox::driver
