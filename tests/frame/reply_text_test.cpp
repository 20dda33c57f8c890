// Reading replies: the value text behind the header word, comma fields and
// numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "frame/reply.hpp"

namespace {

std::optional<std::string> valueOf(std::string_view reply) {
  std::string_view value;
  if (!kelox_extractValueText(reply, &value)) return std::nullopt;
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
  FieldSplitter splitter(text);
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

TEST(ParseNumbers, Int32) {
  struct Case {
    const char* text;
    std::optional<ViInt32> value;
  };
  const Case cases[] = {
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
  for (const auto& c : cases) {
    ViInt32 value = 1234;
    const bool ok = kelox_parseInt32(c.text, &value);
    EXPECT_EQ(ok, c.value.has_value()) << c.text;
    EXPECT_EQ(value, c.value.value_or(1234)) << c.text;  // untouched on failure
  }
}

TEST(ParseNumbers, Real64) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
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
  for (const auto& c : cases) {
    double value = 99.0;
    const bool ok = kelox_parseReal64(c.text, &value);
    EXPECT_EQ(ok, c.value.has_value()) << c.text;
    EXPECT_EQ(value, c.value.value_or(99.0)) << c.text;
  }
}

TEST(SkipBlanks, OnlySpaces) {
  EXPECT_EQ(kelox_skipBlanks("  12"), "12");
  EXPECT_EQ(kelox_skipBlanks("\t12"), "\t12");
  EXPECT_EQ(kelox_skipBlanks("   "), "");
}

}  // namespace
