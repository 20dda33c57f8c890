// How kelox-describe writes a fact of the description into the header: a
// number, a range with its unit, the name of a choice's constant.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/description.hpp"

namespace kelox::driver::model {

// The shortest decimal text with at least one digit after the point that
// reads back as the same value: 60.0, 65.535, 0.001.
inline std::string decimal(double value) {
  char text[32];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

inline std::string range(RealRange r, const char* unit) {
  return decimal(r.min) + " to " + decimal(r.max) + " " + unit;
}
inline std::string range(IntRange r) {
  return std::to_string(r.min) + " to " + std::to_string(r.max);
}

}  // namespace kelox::driver::model
