/*
 * Pins how numbers are read from commands and written into replies. Parsing must use up the whole
 * text or yield nothing, and neither direction may depend on the locale.
 */
#include "core/number_text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>

namespace kelox::sim {
namespace {

TEST(NumberText, ReadsDecimalRealsOnly) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"12.500000", 12.5},    {"-1.5", -1.5},          {".5", 0.5},
      {"+3.", 3.0},           {"1e1", 10.0},           {"0", 0.0},
      {"", std::nullopt},     {"-", std::nullopt},     {".", std::nullopt},
      {"1e", std::nullopt},   {"nan", std::nullopt},   {"inf", std::nullopt},
      {"0x10", std::nullopt}, {"1,5", std::nullopt},   {"12 ", std::nullopt},
      {"+-1", std::nullopt},  {"1e999", std::nullopt},
  };
  // Trailing blanks, hex and a decimal comma are refused, and 1e999 gives no value rather than
  // infinity.
  for (const auto& c : cases) EXPECT_EQ(parseReal(c.text), c.value) << c.text;
}

TEST(NumberText, ReadsIntegersOnly) {
  EXPECT_EQ(parseInteger("4096"), 4096);
  EXPECT_EQ(parseInteger("+3"), 3);
  EXPECT_EQ(parseInteger("-1"), -1);
  EXPECT_EQ(parseInteger("3.0"), std::nullopt);
  EXPECT_EQ(parseInteger("++3"), std::nullopt);
  EXPECT_EQ(parseInteger("+-3"), std::nullopt);
  // Twenty digits do not fit a 64-bit integer, so the result is empty instead of a clamped value.
  EXPECT_EQ(parseInteger("99999999999999999999"), std::nullopt);
}

TEST(NumberText, WritesFixedDecimalsWithAPointWhateverTheLocale) {
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // may not exist; then the C locale stays
  EXPECT_EQ(formatFixed(12.5, 3), "12.500");
  EXPECT_EQ(formatFixed(15.625, 1), "15.6");
  // The value rounds to zero, and the sign must go with it: "-0.000" would be wrong.
  EXPECT_EQ(formatFixed(-0.0001, 3), "0.000");
  EXPECT_EQ(formatFixed(65.535, 3), "65.535");
  // The locale is global to the process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace kelox::sim
