// Reading replies: the value text behind the header word, comma fields and
// numbers.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"

namespace {

std::optional<std::string> valueOf(std::string_view reply) {
  std::string_view value;
  if (!kelox::driver::extractValueText(reply, &value)) return std::nullopt;
  return std::string(value);
}

struct ReplyCase {
  std::string reply;
  std::optional<std::string> value;  // nullopt: the reply has no value
};

TEST(ExtractValueText, ReplyShapes) {
  using namespace std::string_literals;
  const ReplyCase cases[] = {
      {"USET 12.500\r\n", "12.500"},
      {"USET 12.500\n", "12.500"},
      {"USET -1.5\n", "-1.5"},  // the sign is kept
      {"TDEF .5\n", ".5"},      // the point is kept
      {"X -.5\n", "-.5"},
      {"X +7\n", "+7"},
      {"X - 5\n", "5"},  // a sign not directly before the digit goes
      {"X ..5\n", ".5"},
      {"OUTPUT\t ON\r\n", "ON"},
      {"MODE CV \n", "CV "},  // trailing blank stays in the value
      {"SEQ 1,2,3\n", "1,2,3"},
      {"USET 1\rjunk\n", "1"},      // CR ends the value
      {"USET 12\0 34\n"s, "12"},    // so does a NUL
      {"USET 5", "5"},              // no line end at all
      {"USET\n", std::nullopt},     // header alone
      {"0\n", std::nullopt},        // bare number: all header
      {" USET 1\n", std::nullopt},  // begins with a blank
      {"USET \n", std::nullopt},    // nothing after the separator
      {"USET --\n", std::nullopt},
      {"\r", std::nullopt},  // CR only
      {"\n", std::nullopt},
      {"", std::nullopt},
      {"\0USET 1\n"s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(valueOf(c.reply), c.value) << "reply: " << c.reply;
}

std::vector<std::string> fieldsOf(std::string_view text) {
  std::vector<std::string> fields;
  kelox::driver::FieldSplitter splitter(text);
  std::string_view field;
  while (splitter.next(&field)) fields.emplace_back(field);
  return fields;
}

TEST(FieldSplitter, CommaRunsSeparateLikeOneComma) {
  using V = std::vector<std::string>;
  EXPECT_EQ(fieldsOf("1,2,3"), (V{"1", "2", "3"}));
  EXPECT_EQ(fieldsOf(",,1,,2,"), (V{"1", "2"}));
  EXPECT_EQ(fieldsOf(" 1, 2"), (V{" 1", " 2"}));
  EXPECT_EQ(fieldsOf(""), V{});
  EXPECT_EQ(fieldsOf(",,,"), V{});
}

// A text and the number it parses to (none: refused, output untouched).
template <typename Value>
struct ParseCase {
  const char* text;
  std::optional<Value> value;
};

template <typename Value>
void expectParses(bool (*parse)(std::string_view, Value*), std::span<const ParseCase<Value>> cases,
                  Value untouched) {
  for (const auto& c : cases) {
    Value value = untouched;
    const bool ok = parse(c.text, &value);
    EXPECT_EQ(ok, c.value.has_value()) << c.text;
    EXPECT_EQ(value, c.value.value_or(untouched)) << c.text;
  }
}

TEST(ParseNumbers, Int32) {
  const ParseCase<ViInt32> cases[] = {
      {"42", 42},
      {"  -7xyz", -7},
      {"+15", 15},
      {"\t3", 3},
      {"12.9", 12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"ON", std::nullopt},
      {".5", std::nullopt},
  };
  expectParses<ViInt32>(kelox::driver::parseInt32, cases, 1234);
}

TEST(ParseNumbers, Real64) {
  const ParseCase<ViReal64> cases[] = {
      {"12.500", 12.5},
      {"-1.5", -1.5},
      {".5", 0.5},
      {"-.5", -0.5},
      {"+2.25", 2.25},
      {" 1e3", 1000.0},
      {"5.", 5.0},
      {"3,5", 3.0},
      {"1.5V", 1.5},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"ON", std::nullopt},
      {".", std::nullopt},
      {"-x", std::nullopt},
      // Words that std::from_chars would read as numbers are none here.
      {"nan", std::nullopt},
      {"-nan", std::nullopt},
      {"inf", std::nullopt},
      {"+INF", std::nullopt},
      {"-infinity", std::nullopt},
      {"-.x", std::nullopt},
  };
  expectParses<ViReal64>(kelox::driver::parseReal64, cases, 99.0);
}

// Plain decimals are read without std::from_chars; the result must be the
// very double std::from_chars gives (bit for bit, -0.0 included), whether the
// text takes that path or not: around 15 digits, with zeros leading and
// trailing, and with what may follow a number in a reply.
TEST(ParseNumbers, Real64IsTheDoubleFromChars) {
  std::vector<std::string> texts = {
      "0",
      "-0",
      "-0.0",
      "0.1",
      "0.3",
      "2.675",
      "12.500",
      "7.",
      ".5",
      "-.5",
      "999999999999999",
      "999999999999999.9",
      "99999999999999.99",
      "123456789012345",
      "1234567890123456",
      "9007199254740993",
      "0.000000000000001",
      "0.0000000000000001",
      "000000000000012.5",
      "0000000000000012.5",
      "1.7976931348623157",
      "4.9406564584124654",
      "12.5e3",
      "12.5E-3",
      "12.5e",
      "1.5.3",
      "3,5",
      "1.5V",
      "-0.000000000000000",
  };
  // Random shapes: an optional minus, 0 to 18 digits before and after an
  // optional point (zeros more often than other digits), something after.
  const char* const tails[] = {"", "\r", "V", ",1.5", "e3", "E-2", "e", ".", " 5"};
  std::mt19937_64 random(20261222);
  const auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  const auto digits = [&](unsigned count) {
    std::string d;
    for (unsigned i = 0; i < count; ++i)
      d += below(3) == 0 ? '0' : static_cast<char>('0' + below(10));
    return d;
  };
  for (int n = 0; n < 100000; ++n) {
    std::string text = below(4) == 0 ? "-" : "";
    const unsigned whole = below(19);
    text += digits(whole);
    if (whole == 0 || below(3) != 0) text += '.' + digits(whole == 0 ? 1 + below(18) : below(19));
    text += tails[below(std::size(tails))];
    texts.push_back(text);
  }

  for (const std::string& text : texts) {
    double expected = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    (void)end;
    ASSERT_EQ(error, std::errc{}) << text;
    double value = 99.0;
    ASSERT_TRUE(kelox::driver::parseReal64(text, &value)) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected)) << text;
  }
}

TEST(SkipBlanks, OnlySpaces) {
  EXPECT_EQ(kelox::driver::skipBlanks("  12"), "12");
  EXPECT_EQ(kelox::driver::skipBlanks("\t12"), "\t12");
  EXPECT_EQ(kelox::driver::skipBlanks("   "), "");
}

}  // namespace
