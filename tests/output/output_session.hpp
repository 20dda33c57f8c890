// A driver session on the scripted fake instrument, opened without any
// exchange and with state checking off.
#pragma once

#include <kelox_32.h>

#include "support/fake_instrument.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelox::test {

class OutputSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kelox_init(fake.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
  }
  void TearDown() override {
    if (vi != VI_NULL) kelox_close(vi);
  }
  // Every exchange followed by "*ESR?", answered with 0 unless a test says otherwise.
  void checkStateAfterEachExchange() {
    fake.esr(0);
    ASSERT_EQ(kelox_errorCheckState(vi, VI_TRUE), VI_SUCCESS);
  }
  using Lines = std::vector<std::string>;

  FakeInstrument fake;
  ViSession vi = VI_NULL;
};

template <typename Case>
class OutputSessionWith : public OutputSession, public ::testing::WithParamInterface<Case> {};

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
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Marks an output the call must not write.
inline constexpr ViInt32 untouched = -77;

}  // namespace kelox::test
