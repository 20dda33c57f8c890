// print: the driver's formats, conversions with flags, widths and precisions,
// escapes and message ends, and the statuses for bad formats and arguments.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "visa_format/format_fakes.hpp"

namespace {

using kelox::test::printTo;
using kelox::test::StringSink;
using kelox::visa::format::Sink;
using namespace std::string_literals;

// Checks what print sends and returns, mostly through tables whose rows hold a format, the call
// that supplies its arguments, the expected bytes and a status that defaults to success. runCases
// gives every row a fresh StringSink, so bytes from one row cannot reach the next. The call is a
// plain function pointer and the expected text a std::string, which lets a row expect a NUL byte.
// Tests about message boundaries, null pointers, failing sinks and long output drive a sink
// directly, because the tables compare bytes and status but not where messages ended.
struct PrintCase {
  const char* format;
  ViStatus (*run)(Sink&, const char*);
  std::string expected;
  ViStatus status = VI_SUCCESS;
};

// The lambda captures nothing, so it converts to the function pointer in PrintCase; arguments must
// therefore be constants or statics. __VA_OPT__ drops the comma when ARGS() is empty. The
// arguments travel through C varargs, so their types must fit the format: LONG_MIN is a long for
// "%ld".
#define ARGS(...) [](Sink& s, const char* f) { return printTo(s, f __VA_OPT__(, ) __VA_ARGS__); }

void runCases(const PrintCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const PrintCase& c = cases[i];
    SCOPED_TRACE(c.format);
    StringSink sink;
    EXPECT_EQ(c.run(sink, c.format), c.status);
    EXPECT_EQ(sink.bytes, c.expected);
  }
}

TEST(Print, DriverFormatsEndTheirMessageOnce) {
  const char* commands[] = {"*IDN?\n", "*ESR?\n", "CRA?\n"};
  for (const char* command : commands) {
    StringSink sink;
    EXPECT_EQ(printTo(sink, command), VI_SUCCESS);
    // An ASSERT, since the next line indexes messages[0] and must not run on an empty vector.
    ASSERT_EQ(sink.messages.size(), 1u) << command;
    EXPECT_EQ(sink.messages[0], command);
    EXPECT_EQ(sink.puts, 1);  // a short format goes out in one piece
  }
  StringSink sink;
  EXPECT_EQ(printTo(sink, "%s\n", "USET 12.500"), VI_SUCCESS);
  EXPECT_EQ(sink.messages, std::vector<std::string>{"USET 12.500\n"});
}

// The h and hh rows pass an int and expect it cut to the narrow type: 70000 - 65536 = 4464, 200 -
// 256 = -56, 65541 - 65536 = 5. With '#', zero gets no prefix, and the prefix counts towards the
// width, so "%#08x" leaves six digits for 255. The long rows expect a 64-bit long.
TEST(Print, IntegerConversions) {
  const PrintCase cases[] = {
      {"%d", ARGS(42), "42"},
      {"%i", ARGS(-7), "-7"},
      {"%5d|", ARGS(42), "   42|"},
      {"%-5d|", ARGS(42), "42   |"},
      {"%05d", ARGS(-42), "-0042"},
      {"%-05d|", ARGS(-42), "-42  |"},
      {"%+d % d", ARGS(5, 5), "+5  5"},
      {"%.3d", ARGS(7), "007"},
      {"%06.3d", ARGS(7), "   007"},  // a precision turns the 0 flag off
      {"[%.0d]", ARGS(0), "[]"},
      {"%d", ARGS(INT_MIN), "-2147483648"},
      {"%ld", ARGS(LONG_MIN), "-9223372036854775808"},
      {"%lld", ARGS(LLONG_MAX), "9223372036854775807"},
      {"%hd", ARGS(70000), "4464"},
      {"%hhd", ARGS(200), "-56"},
      {"%u", ARGS(UINT_MAX), "4294967295"},
      {"%lu", ARGS(ULONG_MAX), "18446744073709551615"},
      {"%hu", ARGS(65541), "5"},
      {"%x %X", ARGS(255, 255), "ff FF"},
      {"%#x %#X %#x", ARGS(255, 255, 0), "0xff 0XFF 0"},
      {"%#08x", ARGS(255), "0x0000ff"},
      {"%o %#o %#o", ARGS(8, 8, 0), "10 010 0"},
      {"%llx", ARGS(~0ull), "ffffffffffffffff"},
      {"%*d|", ARGS(5, 42), "   42|"},
      {"%*d|", ARGS(-5, 42), "42   |"},  // a negative '*' width left-justifies
      {"%.*d", ARGS(-1, 5), "5"},        // a negative '*' precision is none
      {"%*.*d", ARGS(6, 4, 7), "  0007"},
  };
  runCases(cases, std::size(cases));
}

TEST(Print, CharactersAndStrings) {
  // Static, so that the captureless lambda can name it. It has no terminating NUL, so a read past
  // the precision would leave the array.
  static const char unterminated[4] = {'a', 'b', 'c', 'd'};
  const PrintCase cases[] = {
      {"%c", ARGS('A'), "A"},
      {"%3c|%-3c|", ARGS('x', 'y'), "  x|y  |"},
      {"%c", ARGS(0), "\0"s},
      {"%s", ARGS("abc"), "abc"},
      {"%5s|%-5s|", ARGS("abc", "abc"), "  abc|abc  |"},
      {"%.2s", ARGS("abc"), "ab"},
      {"%.3s", ARGS(unterminated), "abc"},  // reads no further than the precision
      {"%*.*s|", ARGS(4, 1, "xyz"), "   x|"},
      {"%s", ARGS("line\nfeed"), "line\nfeed"},
      {"100%%\n", ARGS(), "100%\n"},
  };
  runCases(cases, std::size(cases));
}

// The doubled backslashes reach print as a backslash and a letter, so print itself decodes them.
// Octal 101 is 65, 'A', and octal 60 is 48, '0'; in "\\1234" octal 123 is 83, 'S', and the 4 stays
// text.
TEST(Print, EscapesAndMessageEnds) {
  const PrintCase cases[] = {
      {"a\\tb\\rc", ARGS(), "a\tb\rc"},
      {"\\\\ \\\"", ARGS(), "\\ \""},
      {"\\101\\60\\0z", ARGS(), "A0\0z"s},
      {"\\1234", ARGS(), "S4"},  // at most three octal digits
  };
  runCases(cases, std::size(cases));

  StringSink sink;
  EXPECT_EQ(printTo(sink, "A\nB\\nC"), VI_SUCCESS);
  EXPECT_EQ(sink.bytes, "A\nB\nC");
  // A real line feed and the escape \n both end a message. C is sent but belongs to no ended
  // message, so it shows in bytes alone.
  EXPECT_EQ(sink.messages, (std::vector<std::string>{"A\n", "B\n"}));

  StringSink octal;  // an octal line feed is a data byte, not the end
  EXPECT_EQ(printTo(octal, "A\\012B"), VI_SUCCESS);
  EXPECT_EQ(octal.bytes, "A\nB");
  EXPECT_TRUE(octal.messages.empty());
}

// Rows such as "ok\n%b" begin with a complete message, yet nothing may go out: the format has to
// be checked to its end before the first put. INV_FMT marks malformed formats, NSUP_FMT
// conversions and modifiers that are recognised but not offered. 2147483648 is one more than
// INT_MAX, octal 400 is 256 and fits no byte, and a width of INT_MIN has no positive int
// counterpart.
TEST(Print, BadFormatsSendNothing) {
  const PrintCase cases[] = {
      {"VOLT %", ARGS(), "", VI_ERROR_INV_FMT},
      {"VOLT %l", ARGS(), "", VI_ERROR_INV_FMT},
      {"VOLT %q\n", ARGS(), "", VI_ERROR_INV_FMT},
      {"%5%", ARGS(), "", VI_ERROR_INV_FMT},
      {"%llld", ARGS(1), "", VI_ERROR_INV_FMT},
      {"%hld", ARGS(1), "", VI_ERROR_INV_FMT},
      {"%lhd", ARGS(1), "", VI_ERROR_INV_FMT},
      {"%hhhd", ARGS(1), "", VI_ERROR_INV_FMT},
      {"%ls", ARGS("a"), "", VI_ERROR_INV_FMT},
      {"%hf", ARGS(1.0), "", VI_ERROR_INV_FMT},
      {"%.", ARGS(), "", VI_ERROR_INV_FMT},
      {"%*5d", ARGS(1, 2), "", VI_ERROR_INV_FMT},
      {"%2147483648d", ARGS(1), "", VI_ERROR_INV_FMT},
      {"%.2147483648f", ARGS(1.0), "", VI_ERROR_INV_FMT},
      {"ok\n\\q", ARGS(), "", VI_ERROR_INV_FMT},
      {"ok\\", ARGS(), "", VI_ERROR_INV_FMT},
      {"\\400", ARGS(), "", VI_ERROR_INV_FMT},
      {"%*d", ARGS(INT_MIN, 1), "", VI_ERROR_INV_FMT},
      {"%Lf", ARGS(1.0), "", VI_ERROR_NSUP_FMT},
      {"%zd", ARGS(1), "", VI_ERROR_NSUP_FMT},
      {"%jd", ARGS(1), "", VI_ERROR_NSUP_FMT},
      {"ok\n%b", ARGS(), "", VI_ERROR_NSUP_FMT},
      {"%B", ARGS(), "", VI_ERROR_NSUP_FMT},
      {"%y", ARGS(), "", VI_ERROR_NSUP_FMT},
      {"%@1d", ARGS(1), "", VI_ERROR_NSUP_FMT},
      {"%@Hd", ARGS(1), "", VI_ERROR_NSUP_FMT},
      {"%,5d", ARGS(), "", VI_ERROR_NSUP_FMT},
      {"%5,d", ARGS(), "", VI_ERROR_NSUP_FMT},
      {"%!olb", ARGS(), "", VI_ERROR_NSUP_FMT},
      {"%n", ARGS(), "", VI_ERROR_NSUP_FMT},
      {"%p", ARGS(), "", VI_ERROR_NSUP_FMT},
      {"%a", ARGS(1.0), "", VI_ERROR_NSUP_FMT},
  };
  runCases(cases, std::size(cases));
}

TEST(Print, NullPointersAreUserBufferErrors) {
  StringSink sink;
  EXPECT_EQ(printTo(sink, "%s\n", static_cast<const char*>(nullptr)), VI_ERROR_USER_BUF);
  EXPECT_EQ(sink.bytes, "");

  StringSink earlier;  // a message already ended has gone; the unfinished one has not
  EXPECT_EQ(printTo(earlier, "A\nB%s", static_cast<const char*>(nullptr)), VI_ERROR_USER_BUF);
  EXPECT_EQ(earlier.bytes, "A\n");

  // Called directly because printTo passes a real argument list every time. A null list is an
  // error when a conversion needs an argument, and accepted when the format has none.
  EXPECT_EQ(kelox::visa::format::print(sink, nullptr, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(kelox::visa::format::print(sink, "%d", nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(kelox::visa::format::print(sink, "plain\n", nullptr), VI_SUCCESS);
}

TEST(Print, SinkErrorsPassThrough) {
  StringSink put;
  put.putFailure = VI_ERROR_CONN_LOST;
  EXPECT_EQ(printTo(put, "*IDN?\n"), VI_ERROR_CONN_LOST);
  EXPECT_TRUE(put.messages.empty());  // no end after a failed put

  StringSink end;
  end.endFailure = VI_ERROR_TMO;
  // The sink has stored "A\n" by the time endOfMessage reports the failure, so those bytes remain
  // while B is not put.
  EXPECT_EQ(printTo(end, "A\nB\n"), VI_ERROR_TMO);
  EXPECT_EQ(end.bytes, "A\n");  // nothing after the failed end
}

TEST(Print, LongOutputArrivesWhole) {
  const std::string text(1000, 'x');
  StringSink sink;
  EXPECT_EQ(printTo(sink, "<%s>%-600d|%0700d\n", text.c_str(), 1, -2), VI_SUCCESS);
  // The field widths include the value: 1 and 599 blanks make 600, and the sign, 698 zeros and the
  // digit 2 make 700. The whole is 2304 bytes, which may arrive in several puts but must form one
  // message.
  const std::string expected =
      "<" + text + ">1" + std::string(599, ' ') + "|-" + std::string(698, '0') + "2\n";
  EXPECT_EQ(sink.bytes, expected);
  EXPECT_EQ(sink.messages, std::vector<std::string>{expected});
}

}  // namespace
