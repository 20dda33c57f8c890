// scan: the driver's formats, numbers, literals and white space, statuses for
// bad formats and for failing sources.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "visa_format/scan_cases.hpp"

namespace {

using kelox::test::runScanCases;
using kelox::test::ScanCase;
using kelox::test::scanFrom;
using kelox::test::scanGeneralFrom;
using kelox::test::StringSource;

// Checks scan by its status, the values it stores and the input it leaves unread. Table rows go
// through runScanCases, which gives each row a new StringSource and an output preset to a known
// value, so a conversion that stored nothing shows the preset. The other tests chain conversions
// over one source, where each continues at the byte the previous one stopped at. A mismatch, the
// end of the input or a number out of range stops the scan but still returns VI_SUCCESS; the error
// statuses here come from bad formats, null pointers and failing sources.
const char* const idnReply = "IDN TARVELL-OSTRANIK,PSU 60-180,123456,V1.02\n";

TEST(Scan, DriverIdentificationFormats) {
  {
    StringSource source(idnReply);
    char manufacturer[2048] = "untouched";
    // The first conversion drops "IDN", the blank skips the separator, and the set reads up to the
    // comma, which the literal then takes. The width 2047 leaves room for the NUL in the 2048-byte
    // buffer.
    EXPECT_EQ(scanFrom(source, "%*[^ ] %2047[^,],%*[\r\n]", manufacturer), VI_SUCCESS);
    EXPECT_STREQ(manufacturer, "TARVELL-OSTRANIK");
    EXPECT_EQ(source.rest(), "PSU 60-180,123456,V1.02\n");  // stopped at the failed %*[\r\n]
  }
  {
    StringSource source(idnReply);
    char firmware[256] = "untouched";
    // The sets that stop at a comma accept blanks, so "PSU 60-180" is dropped as one field. The
    // last set stops before the line feed, which stays unread.
    EXPECT_EQ(scanFrom(source, "%*[^ ] %*[^,],%*[^,],%*[^,],%255[^\r\n]", firmware), VI_SUCCESS);
    EXPECT_STREQ(firmware, "V1.02");
    EXPECT_EQ(source.rest(), "\n");
  }
  {  // no blank: the first conversion takes the whole message, nothing is stored
    StringSource source("TARVELL-OSTRANIK,PSU-60-180,1,V1\n");
    char manufacturer[2048] = "untouched";
    // The set [^ ] accepts commas and the line feed too, so it runs to the end of the input. The
    // status is still success, and the unchanged buffer is the one sign that no manufacturer was
    // found.
    EXPECT_EQ(scanFrom(source, "%*[^ ] %2047[^,],%*[\r\n]", manufacturer), VI_SUCCESS);
    EXPECT_STREQ(manufacturer, "untouched");
    EXPECT_EQ(source.rest(), "");
  }
  {
    StringSource source("USET 12.500\r\nnext");
    char line[2048] = "untouched";
    EXPECT_EQ(scanFrom(source, "%2047[^\r\n]", line), VI_SUCCESS);
    EXPECT_STREQ(line, "USET 12.500");
    EXPECT_EQ(source.rest(), "\r\nnext");
  }
}

// A sign without digits is consumed but stores nothing, and the width counts the sign, so "%1d" on
// "-5" takes just the '-'. "%i" picks the base from the prefix: "0x10" is 16, "010" is 8, and a
// bare "0x" gives 0 with the x consumed. The '#' forms work for %d, %i and %u but not for %x,
// which leaves "#H1F" untouched; "#q17" is 1 * 8 + 7 = 15. In "#X1" the '#' is already taken when
// the X turns out wrong.
TEST(Scan, Integers) {
  const ScanCase cases[] = {
      {"32\n", "%ld", INTO(long, -1), "32", "\n"},
      {"+0\r\n", "%ld", INTO(long, -1), "0", "\r\n"},
      {"ESR 32", "%ld", INTO(long, -1), "-1", "ESR 32"},
      {"", "%ld", INTO(long, -1), "-1", ""},
      {" \t\r\n -17 x", "%ld", INTO(long, -1), "-17", " x"},
      {"12.5", "%ld", INTO(long, -1), "12", ".5"},
      {"-", "%ld", INTO(long, -1), "-1", ""},
      {"9223372036854775807", "%ld", INTO(long, -1), "9223372036854775807", ""},
      {"-9223372036854775808", "%ld", INTO(long, -1), "-9223372036854775808", ""},
      {"2147483647", "%d", INTO(int, -1), "2147483647", ""},
      {"-2147483648", "%i", INTO(int, -1), "-2147483648", ""},
      {"-32768", "%hd", INTO(short, -1), "-32768", ""},
      {"-128", "%hhd", INTO(signed char, -1), "-128", ""},
      {"4294967295", "%u", INTO(unsigned, 7), "4294967295", ""},
      {"-0", "%u", INTO(unsigned, 7), "0", ""},
      {"18446744073709551615", "%lu", INTO(unsigned long, 7), "18446744073709551615", ""},
      {"0x1F", "%x", INTO(unsigned, 7), "31", ""},
      {"FFg", "%X", INTO(unsigned, 7), "255", "g"},
      {"ffffffffffffffff", "%llx", INTO(unsigned long long, 7), "18446744073709551615", ""},
      {"0178", "%o", INTO(unsigned, 7), "15", "8"},
      {"0x10", "%i", INTO(int, -1), "16", ""},
      {"010", "%i", INTO(int, -1), "8", ""},
      {"0x", "%i", INTO(int, -1), "0", ""},
      {"12345", "%3d", INTO(int, -1), "123", "45"},  // a width limits the digits taken
      {"-5", "%2d", INTO(int, -1), "-5", ""},
      {"-5", "%1d", INTO(int, -1), "-1", "5"},
      // IEEE 488.2 non-decimal forms
      {"#H1F", "%d", INTO(int, -1), "31", ""},
      {"#q17", "%ld", INTO(long, -1), "15", ""},
      {"#B101 ", "%u", INTO(unsigned, 7), "5", " "},
      {"#HFF", "%i", INTO(int, -1), "255", ""},
      {"#X1", "%d", INTO(int, -1), "-1", "X1"},
      {"-#H1", "%d", INTO(int, -1), "-1", "#H1"},
      {"#H1F", "%x", INTO(unsigned, 7), "7", "#H1F"},
  };
  runScanCases(cases, std::size(cases));
}

// "%ld" takes a shortcut past the format parser; every input, a failing
// source included, must come out as through the general path.
TEST(Scan, LongShortcutMatchesGeneralPath) {
  // The list covers both limits of a 64-bit long and one step beyond them, lone signs, blanks and
  // the '#' forms. "\x80" and "5" are separate literals because a hex escape would otherwise
  // swallow the 5 as a further digit.
  const char* const inputs[] = {
      "0\n", "32\n", "+0\r\n", "\r", "\r\n", "\n", "", " ", "ESR 32", " \t\r\n -17 x",
      "12.5", "-", "+", "--1", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "99999999999999999999999", "#H1F\n",
      "#q17", "#B101 ", "#X1", "#", "0x10", "007", "\r0\r", "\x80" "5",
  };
  for (const char* input : inputs) {
    // npos makes a source that does not fail; 0, 1 and 2 make peek fail once that many bytes are
    // consumed. An input shorter than the limit ends normally, since consume does not move past
    // the end.
    for (std::size_t failAfter : {std::string::npos, std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
      SCOPED_TRACE(std::string("input \"") + input + "\", fail after " + std::to_string(failAfter));
      // Each path needs its own source, because scanning moves the source's position.
      StringSource viaShortcut(input, failAfter, VI_ERROR_TMO);
      StringSource viaGeneral(input, failAfter, VI_ERROR_TMO);
      // Both start from the same value, so outputs that neither path stores compare equal, and a
      // number stored by one path alone shows as a difference.
      long shortcutValue = LONG_MIN, generalValue = LONG_MIN;
      EXPECT_EQ(scanFrom(viaShortcut, "%ld", &shortcutValue),
                scanGeneralFrom(viaGeneral, "%ld", &generalValue));
      EXPECT_EQ(shortcutValue, generalValue);
      EXPECT_EQ(viaShortcut.rest(), viaGeneral.rest());
    }
  }
}

// The digits are consumed even though the value is dropped, hence the empty rest. Nothing wraps or
// saturates: "-1" for %u does not become 4294967295, and 1e39 for a float does not become
// infinity. "#HFFFF" is 65535, too large for a short but the largest unsigned short, so it is
// stored there.
TEST(Scan, NumbersThatDoNotFitStopTheScanUnstored) {
  const ScanCase cases[] = {
      {"9223372036854775808", "%ld", INTO(long, -1), "-1", ""},
      {"-9223372036854775809", "%ld", INTO(long, -1), "-1", ""},
      {"99999999999999999999999", "%lld", INTO(long long, -1), "-1", ""},
      {"2147483648", "%d", INTO(int, -1), "-1", ""},
      {"32768", "%hd", INTO(short, -1), "-1", ""},
      {"#HFFFF", "%hd", INTO(short, -1), "-1", ""},
      {"#HFFFF", "%hu", INTO(unsigned short, 7), "65535", ""},
      {"256", "%hhu", INTO(unsigned char, 7), "7", ""},
      {"-1", "%u", INTO(unsigned, 7), "7", ""},
      {"4294967296", "%u", INTO(unsigned, 7), "7", ""},
      {"1e39", "%f", INTO(float, -1.0f), "-1", ""},
      {"1e309", "%lf", INTO(double, -1.0), "-1", ""},
  };
  runScanCases(cases, std::size(cases));

  StringSource source("99999999999 7");  // suppressed, its range does not matter
  int value = -1;
  // Were the suppressed number held to the range of an int, the scan would stop at it and value
  // would keep its -1.
  EXPECT_EQ(scanFrom(source, "%*d %d", &value), VI_SUCCESS);
  EXPECT_EQ(value, 7);
}

// Values are shown in the shortest form that reads back to the same number in their own type, so
// the float 0.1 appears as "0.1". The width counts the point: "%4lf" takes "1.23". A source offers
// one byte of lookahead and takes nothing back, so "inx" and "1e+x" lose the bytes before the x
// and store nothing. "info" is complete at "inf" and leaves the o. "0x10" reads as 0, as
// hexadecimal floats are not accepted.
TEST(Scan, FloatingPoint) {
  const ScanCase cases[] = {
      {"1.5", "%f", INTO(float, -1.0f), "1.5", ""},
      {"0.1", "%f", INTO(float, -1.0f), "0.1", ""},
      {"  -2.25e3V", "%lf", INTO(double, -1.0), "-2250", "V"},
      {"+.5", "%lf", INTO(double, -1.0), "0.5", ""},
      {"7.", "%le", INTO(double, -1.0), "7", ""},
      {"32", "%lg", INTO(double, -1.0), "32", ""},
      {"9.91E+37", "%lf", INTO(double, -1.0), "9.91e+37", ""},
      {"1,5", "%lf", INTO(double, -1.0), "1", ",5"},
      {"1.2345", "%4lf", INTO(double, -1.0), "1.23", "45"},
      {"inf", "%lf", INTO(double, -1.0), "inf", ""},
      {"-Infinity", "%lf", INTO(double, -1.0), "-inf", ""},
      {"info", "%lf", INTO(double, -1.0), "inf", "o"},
      {"NaN", "%lf", INTO(double, -1.0), "nan", ""},
      {"inx", "%lf", INTO(double, -1.0), "-1", "x"},
      {"1e", "%lf", INTO(double, -1.0), "-1", ""},
      {"1e+x", "%lf", INTO(double, -1.0), "-1", "x"},
      {".", "%lf", INTO(double, -1.0), "-1", ""},
      {"abc", "%lf", INTO(double, -1.0), "-1", "abc"},
      {"0x10", "%lf", INTO(double, -1.0), "0", "x10"},
  };
  runScanCases(cases, std::size(cases));
}

TEST(Scan, LiteralsWhiteSpaceAndCount) {
  {
    StringSource source("1;2");
    int a = -1, b = -1;
    // The literal comma meets ';', which ends the scan without consuming it and without an error
    // status.
    EXPECT_EQ(scanFrom(source, "%d,%d", &a, &b), VI_SUCCESS);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -1);  // after the mismatch: untouched
    EXPECT_EQ(source.rest(), ";2");
  }
  {
    StringSource source("VOLT   12 , 3");
    int a = -1, b = -1;
    // The blank in the format takes the one before the comma; a literal comma alone would not skip
    // it. Each %d skips the blanks in front of its own number.
    EXPECT_EQ(scanFrom(source, "VOLT%d ,%d", &a, &b), VI_SUCCESS);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 3);
  }
  {
    StringSource source("A\r\n\t B");
    char c = '?';
    // The escape skips the whole run of CR, LF, tab and blank. %c skips nothing itself, so it
    // would otherwise return the CR.
    EXPECT_EQ(scanFrom(source, "A\\n%c", &c), VI_SUCCESS);  // an escaped blank skips too
    EXPECT_EQ(c, 'B');
  }
  {
    StringSource source("A B");
    char c = '?';
    EXPECT_EQ(scanFrom(source, "A\\040%c", &c), VI_SUCCESS);  // an octal byte must match exactly
    EXPECT_EQ(c, 'B');
    StringSource other("A  B");
    // The octal byte takes one blank, and %c returns the second.
    EXPECT_EQ(scanFrom(other, "A\\040%c", &c), VI_SUCCESS);
    EXPECT_EQ(c, ' ');
  }
  {
    StringSource source("  %5 x");
    int a = -1;
    // "%%" matches a percent sign after skipping the two leading blanks, and "%d" then reads the
    // 5.
    EXPECT_EQ(scanFrom(source, "%%%d", &a), VI_SUCCESS);
    EXPECT_EQ(a, 5);
  }
  {
    StringSource source("abc def");
    int count = -1, atEnd = -1;
    char word[8] = "~";
    // "%*s" takes no argument, so &count belongs to the first %n. %n stores the number of bytes
    // consumed so far: 3 after "abc", then 3 + 1 + 3 = 7 after the blank and "def".
    EXPECT_EQ(scanFrom(source, "%*s%n %s%n", &count, word, &atEnd), VI_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(word, "def");
    EXPECT_EQ(atEnd, 7);  // %n needs no input left
  }
  {
    StringSource source("5");
    int a = -1, b = -1;
    EXPECT_EQ(scanFrom(source, "%d %d", &a, &b), VI_SUCCESS);  // the message ends first
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, -1);
  }
}

// In "%d%q" the first conversion is good and would take 12 if the format were read piece by piece;
// the -1 and the full rest show that the whole format is checked first. A refused format stores
// nothing, which is why an int can stand in for the text conversions. "%[]" is unterminated,
// because a ']' right after the bracket belongs to the set, and "[z-a]" is a reversed range. The
// "%lld" row is valid and sits beside "%llld" for contrast.
TEST(Scan, BadFormatsTakeNoInput) {
  const ScanCase cases[] = {
      {"12 ab", "%", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%d%", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%d%q", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%l", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%lld", INTO(long long, -1), "12", " ab"},
      {"12 ab", "%llld", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%lhd", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%hhhd", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%0d", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%2147483648d", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%#d", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%*#s", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%#5s", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%3n", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%hs", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%ls", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%hf", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%[abc", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%[]", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%[^]", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%[z-a]", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "1\\q", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%[\\q]", INTO(int, -1), "-1", "12 ab", VI_ERROR_INV_FMT},
      {"12 ab", "%Lf", INTO(int, -1), "-1", "12 ab", VI_ERROR_NSUP_FMT},
      {"12 ab", "%zd", INTO(int, -1), "-1", "12 ab", VI_ERROR_NSUP_FMT},
      {"12 ab", "%d%b", INTO(int, -1), "-1", "12 ab", VI_ERROR_NSUP_FMT},
      {"12 ab", "%B", INTO(int, -1), "-1", "12 ab", VI_ERROR_NSUP_FMT},
      {"12 ab", "%y", INTO(int, -1), "-1", "12 ab", VI_ERROR_NSUP_FMT},
      {"12 ab", "%,3d", INTO(int, -1), "-1", "12 ab", VI_ERROR_NSUP_FMT},
      {"12 ab", "%#,d", INTO(int, -1), "-1", "12 ab", VI_ERROR_NSUP_FMT},
      {"12 ab", "%@1d", INTO(int, -1), "-1", "12 ab", VI_ERROR_NSUP_FMT},
      {"12 ab", "%p", INTO(int, -1), "-1", "12 ab", VI_ERROR_NSUP_FMT},
      {"12 ab", "%a", INTO(int, -1), "-1", "12 ab", VI_ERROR_NSUP_FMT},
  };
  runScanCases(cases, std::size(cases));
}

TEST(Scan, NullPointersAreUserBufferErrors) {
  StringSource source("12 ab");
  // The casts give the variadic call a pointer of the right type. The rest checked below shows
  // that a null output is noticed before any input is taken, so the same source serves all these
  // calls.
  EXPECT_EQ(scanFrom(source, "%d", static_cast<int*>(nullptr)), VI_ERROR_USER_BUF);
  EXPECT_EQ(scanFrom(source, "%s", static_cast<char*>(nullptr)), VI_ERROR_USER_BUF);
  // Called directly because scanFrom passes a real argument list every time.
  EXPECT_EQ(kelox::visa::format::scan(source, nullptr, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(kelox::visa::format::scan(source, "%d", nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(source.rest(), "12 ab");
  EXPECT_EQ(kelox::visa::format::scan(source, "%*d %*s", nullptr), VI_SUCCESS);  // takes no argument
  EXPECT_EQ(source.rest(), "");
}

TEST(Scan, SourceErrorsEndTheScan) {
  {
    StringSource source("12", 2, VI_ERROR_TMO);  // times out looking for the number's end
    int a = -1;
    // After "12" the number might go on, so scan must peek once more, and that peek fails. The
    // digits read so far are discarded, as 12 could be the start of a longer number.
    EXPECT_EQ(scanFrom(source, "%d", &a), VI_ERROR_TMO);
    EXPECT_EQ(a, -1);
  }
  {
    StringSource source("ab cd", 4, VI_ERROR_CONN_LOST);
    char first[8] = "~", second[8] = "~";
    // The failure comes after four bytes: "ab", the blank and "c". Unlike a number, the text read
    // so far is kept, so a caller must check the status before using it.
    EXPECT_EQ(scanFrom(source, "%s %s", first, second), VI_ERROR_CONN_LOST);
    EXPECT_STREQ(first, "ab");
    EXPECT_STREQ(second, "c");  // what came before the failure, terminated
  }
  {
    StringSource source("A", 0, VI_ERROR_IO);
    // The source fails at its first byte and its position does not move, so it can be reused. A
    // literal, white space and a conversion must each hand on the source's status and not treat
    // the failure as a mismatch, which would return success.
    EXPECT_EQ(scanFrom(source, "A"), VI_ERROR_IO);
    EXPECT_EQ(scanFrom(source, " "), VI_ERROR_IO);
    float f = -1;
    EXPECT_EQ(scanFrom(source, "%f", &f), VI_ERROR_IO);
  }
}

}  // namespace
