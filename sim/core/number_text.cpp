/*
 * Turns text into numbers and back with from_chars and to_chars. Both parsers first strip one
 * leading plus, which from_chars does not accept, and then require the conversion to use up the
 * whole text; parseReal() also checks the notation beforehand.
 */
#include "number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kelox::sim {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// from_chars would take "inf", "nan" and hexadecimal-looking text; only plain
// decimal notation is an instrument number.
bool looksDecimal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  bool digits = false;
  while (i < t.size() && isDigit(t[i])) {
    ++i;
    digits = true;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) {
      ++i;
      digits = true;
    }
  }
  // Digits on either side of the point are enough, so ".5" and "3." pass while "." and "-" do not.
  if (!digits) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    bool expDigits = false;
    while (i < t.size() && isDigit(t[i])) {
      ++i;
      expDigits = true;
    }
    if (!expDigits) return false;
  }
  return i == t.size();
}

// A leading plus is allowed, but only before the digits.
std::string_view dropPlus(std::string_view t) {
  if (t.empty() || t.front() != '+') return t;
  t.remove_prefix(1);
  // With the plus gone, "+-5" would read as -5. Handing back a lone "+" makes both parsers refuse
  // it.
  return !t.empty() && (t.front() == '+' || t.front() == '-') ? std::string_view("+") : t;
}

}  // namespace

std::optional<double> parseReal(std::string_view text) {
  text = dropPlus(text);
  if (!looksDecimal(text)) return std::nullopt;
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Well-formed text can still be out of range: "1e999" passes looksDecimal() but gives an error
  // code here.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<long> parseInteger(std::string_view text) {
  text = dropPlus(text);
  if (text.empty() || text.front() == '+')
    return std::nullopt;  // from_chars would read "+" as nothing
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string formatFixed(double value, int decimals) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return "0";
  std::string text(buffer, end);
  // At three decimals -0.0001 comes out as "-0.000", which holds nothing but minus, zeros and
  // point, so the sign goes; "-0.001" keeps it because of the 1.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace kelox::sim
