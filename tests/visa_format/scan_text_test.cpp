// scan: the text conversions (%s %c %[...] %t %T), their widths, the '#'
// sized forms, and that no destination is written past its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "visa_format/scan_cases.hpp"

namespace {

using kelox::test::runScanCases;
using kelox::test::ScanCase;
using kelox::test::scanFrom;
using kelox::test::StringSource;

// Runs scan on in-memory input and checks both what is stored and what is left unread. Most cases
// are table rows handed to runScanCases: input, format, kind of destination, expected text,
// expected rest and, for failures, a status. The '~' characters in an expected text stand for
// bytes the conversion left alone, so a row also shows whether a NUL was stored. The remaining
// tests call scanFrom on a StringSource directly, where null pointers, guard bytes or suppressed
// fields don't fit a row.
TEST(ScanText, WordsCharactersAndRests) {
  const ScanCase cases[] = {
      {"  hello world", "%s", INTO_TEXT, "hello", " world"},
      {"   ", "%s", INTO_TEXT, "~~~~~~~~~~~~~~~", ""},
      {"abcdef", "%3s", INTO_TEXT, "abc", "def"},
      {" x", "%c", INTO_TEXT, " ~~~~~~~~~~~~~~", "x"},  // %c skips nothing, stores no NUL
      {"abcdef", "%3c", INTO_TEXT, "abc~~~~~~~~~~~~", "def"},
      {"ab", "%3c", INTO_TEXT, "ab~~~~~~~~~~~~~", ""},
      {"one two\r\nthree", "%t", INTO_TEXT, "one two\r\nthree", ""},
      {"one two", "%4t", INTO_TEXT, "one ", "two"},
      {"ab\ncd", "%T", INTO_TEXT, "ab\n", "cd"},
      {"abc", "%T", INTO_TEXT, "abc", ""},
      {"", "%t", INTO_TEXT, "~~~~~~~~~~~~~~~", ""},
  };
  runScanCases(cases, std::size(cases));
}

TEST(ScanText, Sets) {
  // A ']' that comes first, or right after '^', belongs to the set, and a '-' at either end is
  // literal. The doubled backslashes reach scan as escapes it decodes itself: octal 340 to 377 is
  // 0xE0 to 0xFF, which includes 0xE9.
  const ScanCase cases[] = {
      {"abcd", "%[a-c]", INTO_TEXT, "abc", "d"},
      {"x,y", "%[^,]", INTO_TEXT, "x", ",y"},
      {" x", "%[^,]", INTO_TEXT, " x", ""},  // no white space skipped
      {"]a]b", "%[]a]", INTO_TEXT, "]a]", "b"},
      {"ab]c", "%[^]]", INTO_TEXT, "ab", "]c"},
      {"a-b", "%[a-]", INTO_TEXT, "a-", "b"},
      {"-ab", "%[-a]", INTO_TEXT, "-a", "b"},
      {"1F g", "%[0-9A-F]", INTO_TEXT, "1F", " g"},
      {"b", "%[a]", INTO_TEXT, "~~~~~~~~~~~~~~~", "b"},  // at least one must match
      {"ab\r\n", "%[^\\r\\n]", INTO_TEXT, "ab", "\r\n"},
      {"abcdef", "%4[a-z]", INTO_TEXT, "abcd", "ef"},
      {"\xe9t\xe9!", "%[\\340-\\377a-z]", INTO_TEXT, "\xe9t\xe9", "!"},  // escaped range
  };
  runScanCases(cases, std::size(cases));
}

TEST(ScanText, SizedDestinations) {
  // The size goes in as the capacity and comes back as the characters stored, without the NUL:
  // capacity 4 keeps "abc" and returns 3. %#c adds no NUL, so capacity 2 takes two characters and
  // leaves "c" unread.
  const ScanCase cases[] = {
      {"abcdef x", "%#s", INTO_SIZED(4), "abc/3", " x"},  // the rest of the word is dropped
      {"abc", "%#s", INTO_SIZED(1), "/0", ""},
      {"abc", "%#s", INTO_SIZED(16), "abc/3", ""},
      {"abcdef,x", "%#[^,]", INTO_SIZED(4), "abc/3", ",x"},
      {"1", "%#[a-z]", INTO_SIZED(4), "~~~~~~~~~~~~~~~/4", "1"},  // no match: size untouched
      {"abc", "%#c", INTO_SIZED(2), "ab~~~~~~~~~~~~~/2", "c"},
      {"a", "%#c", INTO_SIZED(3), "a~~~~~~~~~~~~~~/1", ""},
      {"abcdef", "%#t", INTO_SIZED(4), "abc/3", ""},
      {"ab\ncd", "%#T", INTO_SIZED(3), "ab/2", "cd"},
      {"abc", "%#s", INTO_SIZED(0), "~~~~~~~~~~~~~~~/0", "abc", VI_ERROR_USER_BUF},
      {"abc", "%#s", INTO_SIZED(-1), "~~~~~~~~~~~~~~~/-1", "abc", VI_ERROR_USER_BUF},
  };
  runScanCases(cases, std::size(cases));

  // Both failing calls share one source, so the final rest also proves that neither consumed
  // input.
  StringSource source("abc");
  char text[4] = "~~~";
  EXPECT_EQ(scanFrom(source, "%#s", static_cast<int*>(nullptr), text), VI_ERROR_USER_BUF);
  int size = 4;
  EXPECT_EQ(scanFrom(source, "%#s", &size, static_cast<char*>(nullptr)), VI_ERROR_USER_BUF);
  EXPECT_EQ(source.rest(), "abc");
}

// A three-byte destination with guard bytes after it.
struct Guarded {
  char text[3];
  // Two char arrays have no padding between them, so a fourth byte written to text would land in
  // guard[0].
  char guard[5];
};

TEST(ScanText, WritesStayWithinTheDestination) {
  const char* const formats[] = {"%2s", "%2[a-z]", "%2t", "%2T"};
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    Guarded g;
    std::memset(&g, '~', sizeof g);
    StringSource source("abcdef");
    EXPECT_EQ(scanFrom(source, format, g.text), VI_SUCCESS);
    // The explicit length 3 keeps the NUL in the comparison.
    EXPECT_EQ(std::string(g.text, 3), std::string("ab\0", 3));
    EXPECT_EQ(std::string(g.guard, 5), "~~~~~");
    EXPECT_EQ(source.rest(), "cdef");  // nothing beyond the width is consumed
  }
  const char* const sizedFormats[] = {"%#s", "%#[a-z]", "%#t", "%#T"};
  for (const char* format : sizedFormats) {
    SCOPED_TRACE(format);
    Guarded g;
    std::memset(&g, '~', sizeof g);
    // Set anew for each format, because the call overwrites it with 2.
    int size = sizeof g.text;
    StringSource source("abcdef");
    EXPECT_EQ(scanFrom(source, format, &size, g.text), VI_SUCCESS);
    EXPECT_EQ(std::string(g.text, 3), std::string("ab\0", 3));
    EXPECT_EQ(size, 2);
    EXPECT_EQ(std::string(g.guard, 5), "~~~~~");
    EXPECT_EQ(source.rest(), "");  // the rest is consumed and dropped
  }
  Guarded g;
  std::memset(&g, '~', sizeof g);
  int size = sizeof g.text;
  StringSource source("abcdef");
  EXPECT_EQ(scanFrom(source, "%#c", &size, g.text), VI_SUCCESS);
  EXPECT_EQ(std::string(g.text, 3), "abc");
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::string(g.guard, 5), "~~~~~");
  EXPECT_EQ(source.rest(), "def");
}

TEST(ScanText, SuppressedFieldsTakeNoArgument) {
  StringSource source("skip,this keep");
  char kept[8] = "~";
  // "skip" and "this" are matched and dropped, so "keep" goes to the only argument.
  EXPECT_EQ(scanFrom(source, "%*[^,],%*s %s", kept), VI_SUCCESS);
  EXPECT_STREQ(kept, "keep");
}

}  // namespace
