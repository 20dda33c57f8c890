// Numbers as users type them: "12", "12V", "500mA", "1.5kW", "0.5s", "200ms".
#pragma once

#include <string>
#include <string_view>

namespace kelox::tool {

enum class Unit { None, Volt, Ampere, Watt, Second };

const char* unitSymbol(Unit unit);  // "V", "A", "W", "s", ""
int unitDecimals(Unit unit);        // as the instrument reports them

// Throws UsageError naming the text when it is not a finite number with an
// optional prefix (u, m, k) and this unit's symbol (either case).
double parseQuantity(std::string_view text, Unit unit);

// A plain finite number; nothing else allowed.
bool parseNumber(std::string_view text, double& value);

std::string formatQuantity(double value, Unit unit);  // "12.500 V"

// The same letters, regardless of case (ASCII).
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace kelox::tool
