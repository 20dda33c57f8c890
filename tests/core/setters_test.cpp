// Setters: the exact line each one sends, and that a refused value sends
// nothing and gives exactly the caller's code.
#include <cmath>
#include <limits>
#include <span>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// Differs from VI_ERROR_ALLOC, so a refused value and a line that cannot be built stay
// distinguishable.
constexpr ViStatus kCode = VI_ERROR_PARAMETER3;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A value against its range: the line sent, or (line nullptr) refused with
// kCode and nothing sent.
template <typename Value>
struct RangeCase {
  Value value, min, max;
  const char* line;
};

class SetterTest : public SessionTest {
 protected:
  // Callers name Value explicitly, since a plain array argument does not let the compiler deduce
  // it through std::span.
  template <typename Value, typename Setter>
  void expectRangeCases(std::span<const RangeCase<Value>> cases, Setter set) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.value << " in " << c.min << ".." << c.max);
      // Without this, lines sent by earlier cases would count against the present one.
      fake.clearLines();
      const ViStatus status = set(c.value, c.min, c.max);
      EXPECT_EQ(status, c.line ? VI_SUCCESS : kCode);
      EXPECT_EQ(fake.lines(), c.line ? Lines{c.line} : Lines{});
    }
  }
};

TEST_F(SetterTest, Int32RangeBounds) {
  // Both bounds are inclusive: 1 and 12 pass in 1..12, while 0 and 13 are refused. The smallest
  // ViInt32 is written as a subtraction because 2147483648 does not fit a 32-bit int literal.
  const RangeCase<ViInt32> cases[] = {
      {1, 1, 12, "SEQ 1"},  {12, 1, 12, "SEQ 12"},
      {0, 1, 12, nullptr},  {13, 1, 12, nullptr},
      {-5, 0, 0, "SEQ -5"},  // max not above min: unchecked
      {99, 5, 2, "SEQ 99"}, {-2147483647 - 1, -2147483647 - 1, 0, "SEQ -2147483648"},
  };
  expectRangeCases<ViInt32>(cases, [&](ViInt32 value, ViInt32 min, ViInt32 max) {
    return kelox::driver::setInt32Setting(vi, "SEQ", value, min, max, kCode);
  });
}

TEST_F(SetterTest, Real64RangeBounds) {
  // NaN compares false with both bounds, so a check that only asks whether the value is below min
  // or above max would let it through. The 0.0..1e-15 row shows that a tiny positive span counts
  // as no range, so -1.0 is sent.
  const RangeCase<ViReal64> cases[] = {
      {12.5, 0.0, 60.0, "USET 12.500000"},
      {60.0, 0.0, 60.0, "USET 60.000000"},
      {0.0, 0.0, 60.0, "USET 0.000000"},
      {60.1, 0.0, 60.0, nullptr},
      {-0.001, 0.0, 60.0, nullptr},
      {kNaN, 0.0, 60.0, nullptr},
      {std::numeric_limits<double>::infinity(), 0.0, 60.0, nullptr},
      {123.0, 5.0, 5.0, "USET 123.000000"},  // span 0: unchecked
      {-1.0, 0.0, 1e-15, "USET -1.000000"},  // span below the threshold: unchecked
      {0.001, 0.001, 65.535, "USET 0.001000"},
  };
  expectRangeCases<ViReal64>(cases, [&](ViReal64 value, ViReal64 min, ViReal64 max) {
    return kelox::driver::setReal64Setting(vi, "USET", value, min, max, kCode);
  });
}

TEST_F(SetterTest, BooleanOnOffAndRefusal) {
  EXPECT_EQ(kelox::driver::setBooleanSetting(vi, "OUTPUT", VI_TRUE, kCode), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::setBooleanSetting(vi, "OUTPUT", VI_FALSE, kCode), VI_SUCCESS);
  // ViBoolean is an integer type, so 2 compiles but is neither VI_TRUE nor VI_FALSE.
  EXPECT_EQ(kelox::driver::setBooleanSetting(vi, "OUTPUT", 2, kCode), kCode);
  EXPECT_EQ(fake.lines(), (Lines{"OUTPUT ON", "OUTPUT OFF"}));
}

TEST_F(SetterTest, CommandLinesAreWrittenWhole) {
  EXPECT_EQ(kelox::driver::sendCommand(vi, "*RST"), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::sendCommandWithText(vi, "POWER_ON", "SBY", kCode), VI_SUCCESS);
  EXPECT_EQ(kelox::driver::sendCommandWithText(vi, "POWER_ON", nullptr, kCode), kCode);
  // Integers go out without decimals and reals with six, joined by a comma without a space.
  EXPECT_EQ(kelox::driver::sendValues(vi, "STEP", {3L, 1.5}), VI_SUCCESS);
  // sendValues takes no caller's code, so a null header is reported as VI_ERROR_ALLOC.
  EXPECT_EQ(kelox::driver::sendValues(vi, nullptr, {1.5}), VI_ERROR_ALLOC);
  // Compares the raw bytes, so line ends count too, and the two refused calls must have added
  // nothing.
  EXPECT_EQ(fake.received(), "*RST\nPOWER_ON SBY\nSTEP 3,1.500000\n");
}

TEST_F(SetterTest, OverlongLineIsRefusedUnsent) {
  // The header alone uses up the whole capacity, leaving no room for the value. Limits 0, 0 switch
  // the range check off, so only the length can cause the refusal.
  const std::string header(kelox::driver::commandLineCapacity, 'H');
  EXPECT_EQ(kelox::driver::setInt32Setting(vi, header.c_str(), 1, 0, 0, kCode), VI_ERROR_ALLOC);
  EXPECT_EQ(fake.lines(), Lines{});
}

}  // namespace
}  // namespace kelox::test
