// Reply parsing: the value text behind the header word, comma fields, and
// numbers read with std::from_chars so the process locale never matters.
#include "frame/reply.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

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

bool kelox_extractValueText(std::string_view reply, std::string_view* value) noexcept {
  // The reply is text: a NUL ends it.
  if (const std::size_t nul = reply.find('\0'); nul != std::string_view::npos)
    reply = reply.substr(0, nul);

  // Header: at least one character that is neither blank nor tab (CR and LF
  // included, so a bare "0\n" is all header).
  std::size_t pos = 0;
  while (pos < reply.size() && !isBlankOrTab(reply[pos])) ++pos;
  if (pos == 0) return false;

  // Separator: at least one character that is not a letter or digit.
  const std::size_t separatorStart = pos;
  while (pos < reply.size() && !isLetterOrDigit(reply[pos])) ++pos;
  if (pos == separatorStart || pos == reply.size()) return false;

  // Keep a decimal point and a sign directly before the first letter or
  // digit. The separator starts with a blank or tab, so it never empties.
  std::size_t start = pos;
  if (reply[start - 1] == '.') --start;
  if (reply[start - 1] == '-' || reply[start - 1] == '+') --start;

  // Value: up to CR or LF (at least the letter or digit found above).
  std::size_t end = pos;
  while (end < reply.size() && reply[end] != '\r' && reply[end] != '\n') ++end;

  if (value != nullptr) *value = reply.substr(start, end - start);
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

std::string_view kelox_skipBlanks(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

bool kelox_parseInt32(std::string_view text, ViInt32* value) noexcept {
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

bool kelox_parseReal64(std::string_view text, ViReal64* value) noexcept {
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
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
  (void)end;
  if (error != std::errc{}) return false;
  if (value != nullptr) *value = parsed;
  return true;
}
