// The command-line builder: exact text for each conversion, and refusal
// (an empty line) for everything that does not fit or does not match.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"

namespace {

std::string format(const char* fmt, std::initializer_list<kelox::driver::FormatArg> args,
                   std::size_t capacity = 256) {
  std::string out(capacity, '#');
  if (!kelox::driver::formatLine(out.data(), capacity, fmt, args)) {
    EXPECT_EQ(out[0], '\0') << "a refused line must leave the buffer empty";
    return "<refused>";
  }
  return out.c_str();
}

TEST(FormatLine, Conversions) {
  EXPECT_EQ(format("%s %ld", {"SEQ", 12L}), "SEQ 12");
  EXPECT_EQ(format("%s %ld", {"X", -2147483647L - 1}), "X -2147483648");
  EXPECT_EQ(format("%ld", {0L}), "0");
  EXPECT_EQ(format("%ld", {std::numeric_limits<long>::min()}), "-9223372036854775808");
  EXPECT_EQ(format("%s %f", {"USET", 12.5}), "USET 12.500000");
  EXPECT_EQ(format("%s %f", {"USET", -0.25}), "USET -0.250000");
  EXPECT_EQ(format("%s %f", {"T", 65.535}), "T 65.535000");
  EXPECT_EQ(format("%s %f", {"T", 0.0000015}), "T 0.000002");  // rounds to six decimals
  EXPECT_EQ(format("%s %f", {"T", 1e20}), "T 100000000000000000000.000000");
  EXPECT_EQ(format("%s %f", {"T", std::nan("")}), "T nan");
  EXPECT_EQ(format("%s,%s %d%%", {"A", "B"}), "<refused>");  // %d is not a conversion here
  EXPECT_EQ(format("100%% %s", {"ON"}), "100% ON");
  EXPECT_EQ(format("*RST", {}), "*RST");
}

// The same text as the C library's "%f" in the "C" locale (the test process
// runs in it), rounding included.
TEST(FormatLine, RealsMatchCLocalePrintf) {
  const double values[] = {0.0,    -0.0,   0.1,    1.0 / 3.0, 2.5e-7,        4.9999995, 59.9999995,
                           65.535, 4000.0, -180.0, 1e-300,    123456789.125, 0.0000005, 1e15 + 0.3};
  for (double v : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", v);
    EXPECT_EQ(format("%f", {v}), expected) << v;
  }
}

// The driver rounds the values of its ratings itself: the same text as
// std::to_chars (and "%f") for values drawn across and beyond them, and for
// the exact halfway cases, which go to the even digit.
TEST(FormatLine, OwnRoundingMatchesToChars) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> rating(-5000.0, 5000.0);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::vector<double> values = {0.0078125, 0.0234375, -0.0078125, 2.5e-7, 4503599626.9999995,
                                4503599627.5, 0.5e-6, 1.5e-6};
  for (int i = 0; i < 20000; ++i) values.push_back(rating(random));
  for (int i = 0; i < 20000; ++i) {
    const double v = std::bit_cast<double>(bits(random));
    if (std::isfinite(v)) values.push_back(v);
  }
  for (int micro = 0; micro < 2000000; micro += 7) values.push_back(micro / 1e6 + 0.0000005);
  for (double v : values) {
    char expected[400];
    const auto end = std::to_chars(expected, expected + sizeof expected, v,
                                   std::chars_format::fixed, 6).ptr;
    char got[kelox::driver::realTextCapacity];
    char* gotEnd = kelox::driver::formatFixed6(got, v);
    ASSERT_EQ(std::string(got, static_cast<std::size_t>(gotEnd - got)),
              std::string(expected, static_cast<std::size_t>(end - expected)))
        << v;
  }
}

TEST(FormatLine, RefusesMismatchesAndOverflow) {
  EXPECT_EQ(format("%s %ld", {"X", 1.5}), "<refused>");  // real for %ld
  EXPECT_EQ(format("%s %f", {"X", 1L}), "<refused>");    // integer for %f
  EXPECT_EQ(format("%s", {static_cast<const char*>(nullptr)}), "<refused>");
  EXPECT_EQ(format("%s %s", {"X"}), "<refused>");    // too few arguments
  EXPECT_EQ(format("%s", {"X", "Y"}), "<refused>");  // too many
  EXPECT_EQ(format("%s %", {"X"}), "<refused>");     // dangling percent
  // Capacity counts the terminating NUL: 4 characters need 5 bytes.
  EXPECT_EQ(format("%s", {"ABCD"}, 5), "ABCD");
  EXPECT_EQ(format("%s", {"ABCDE"}, 5), "<refused>");
  EXPECT_EQ(format("%ld", {123456L}, 6), "<refused>");
  EXPECT_EQ(format("%f", {1.0}, 9), "1.000000");
  EXPECT_EQ(format("%f", {10.0}, 9), "<refused>");
}

}  // namespace
