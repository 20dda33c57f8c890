// A driver session on the scripted fake instrument, opened without any
// exchange and with state checking off.
#pragma once

#include <gtest/gtest.h>
#include <kelox_32.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/driver_session.hpp"

namespace kelox::test {

using OutputSession = DriverSession<>;

template <typename Case>
using OutputSessionWith = DriverSession<::testing::TestWithParam<Case>>;

// Test names from the cases' name fields.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// Cases print as their names in failure messages.
template <typename Case>
requires requires(const Case& c) { std::string{c.name}; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Marks an output the call must not write.
inline constexpr ViInt32 untouched = -77;

}  // namespace kelox::test
