// Numbers on the wire: read and written without regard to the process locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelox::sim {

// A finite decimal real: optional sign, digits with an optional point, an
// optional exponent ("12.5", "-1", ".5", "1e1", "+3."). The whole text must be
// the number; NaN and infinities are refused.
std::optional<double> parseReal(std::string_view text);

// A decimal integer: optional sign and digits only, within the range of long.
std::optional<long> parseInteger(std::string_view text);

// Fixed notation with the given number of decimals and a point; never "-0.000".
std::string formatFixed(double value, int decimals);

}  // namespace kelox::sim
