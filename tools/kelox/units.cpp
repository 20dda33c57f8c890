#include "units.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "errors.hpp"

namespace kelox::tool {

namespace {

struct UnitInfo {
  Unit unit;
  const char* symbol;
  int decimals;
};

constexpr UnitInfo kUnits[] = {
    {Unit::None, "", 3}, {Unit::Volt, "V", 3}, {Unit::Ampere, "A", 3},
    {Unit::Watt, "W", 1}, {Unit::Second, "s", 3},
};

const UnitInfo& info(Unit unit) {
  for (const auto& entry : kUnits)
    if (entry.unit == unit) return entry;
  return kUnits[0];
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

const char* unitSymbol(Unit unit) { return info(unit).symbol; }
int unitDecimals(Unit unit) { return info(unit).decimals; }

bool parseNumber(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

double parseQuantity(std::string_view text, Unit unit) {
  const std::string_view whole = text;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  auto bad = [&](const std::string& why) {
    std::string message = "\"";
    message.append(whole).append("\": ").append(why);
    return UsageError(message);
  };

  // The trailing letters are the unit; an exponent is followed by digits.
  size_t split = text.size();
  while (split > 0 && std::isalpha(static_cast<unsigned char>(text[split - 1]))) --split;
  std::string_view number = text.substr(0, split);
  std::string_view suffix = text.substr(split);
  while (!number.empty() && std::isspace(static_cast<unsigned char>(number.back()))) number.remove_suffix(1);

  double value = 0;
  if (!parseNumber(number, value)) throw bad("not a number");
  if (suffix.empty()) return value;

  const std::string_view symbol = unitSymbol(unit);
  if (symbol.empty()) throw bad("this value takes no unit");
  double scale = 1;
  if (suffix.size() == symbol.size() + 1 && equalsIgnoreCase(suffix.substr(1), symbol)) {
    switch (suffix.front()) {
      case 'u': scale = 1e-6; break;
      case 'm': scale = 1e-3; break;
      case 'k': case 'K': scale = 1e3; break;
      default: throw bad(std::string("unknown prefix before ") + unitSymbol(unit));
    }
  } else if (!equalsIgnoreCase(suffix, symbol)) {
    throw bad(std::string("expected a value in ") + unitSymbol(unit));
  }
  return value * scale;
}

std::string formatQuantity(double value, Unit unit) {
  char text[64];
  if (unit == Unit::None)
    std::snprintf(text, sizeof text, "%g", value);
  else
    std::snprintf(text, sizeof text, "%.*f %s", unitDecimals(unit), value, unitSymbol(unit));
  return text;
}

}  // namespace kelox::tool
