/*
 * Checks that a byte stream is cut into lines at line feeds, whatever the chunk borders, with an
 * overlong line reported once by a flag and no text.
 */
#include "core/line_splitter.hpp"

#include <gtest/gtest.h>

namespace kelox::sim {
namespace {

using namespace std::string_literals;

TEST(LineSplitter, CutsAtLineFeedsAndKeepsAPartialLineForLater) {
  LineSplitter s;
  auto lines = s.feed("USET 1\nUS"s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "USET 1");
  // "ET?" completes the "US" kept from the first call. The second line feed yields an empty line
  // rather than nothing.
  lines = s.feed("ET?\r\n\n"s);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "USET?\r");  // the interpreter tolerates the CR
  EXPECT_EQ(lines[1].text, "");
}

TEST(LineSplitter, PassesAnyBytesIncludingNul) {
  LineSplitter s;
  const auto lines = s.feed("A\0B\xff\n"s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "A\0B\xff"s);
}

TEST(LineSplitter, DiscardsTheRestOfAnOverlongLineAndMarksIt) {
  LineSplitter s(8);
  // The ninth character passes the cap of 8, but nothing is reported until the line feed arrives
  // in the next call.
  auto lines = s.feed("12345678\n123456789"s);  // exactly the cap, then one past it
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].overlong);
  lines = s.feed(std::string(100000, 'x') + "\nOK\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].overlong);
  EXPECT_EQ(lines[0].text, "");
  EXPECT_EQ(lines[1].text, "OK");
  EXPECT_FALSE(lines[1].overlong);
}

}  // namespace
}  // namespace kelox::sim
