// The USBTMC bulk headers of kelox-sim --usbtmc, byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "usbtmc/messages.hpp"

namespace kelox::sim::usbtmc {
namespace {

// Checks header parsing and reply building against literal bytes. The strings are given explicit
// lengths because they contain zero bytes, which would otherwise end them early. The pointer from
// bytes() refers to the string's own storage, so the string must outlive its use.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(UsbtmcMessages, AHeaderIsReadWithItsTagCheckedAgainstTheInverse) {
  // REQUEST_DEV_DEP_MSG_IN, bTag 7, 0x01020304 bytes, with the termination character '\n'.
  const std::string request("\x02\x07\xF8\x00\x04\x03\x02\x01\x02\x0A\x00\x00", 12);
  const auto h = parseHeader(bytes(request));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->msgId, requestDevDepMsgIn);
  EXPECT_EQ(h->bTag, 7);
  EXPECT_EQ(h->transferSize, 0x01020304u);
  EXPECT_EQ(h->attributes, attrTermCharEnabled);
  EXPECT_EQ(h->termChar, '\n');

  // The inverse of 0x07 is 0xF8, so 0xF7 fails; in the second header 0xFF does match tag 0,
  // leaving the zero tag as the reason to refuse it.
  for (const std::string& bad : {std::string("\x01\x07\xF7\x00\x01\x00\x00\x00\x01\x00\x00\x00", 12),
                                 std::string("\x01\x00\xFF\x00\x01\x00\x00\x00\x01\x00\x00\x00", 12)}) {
    EXPECT_FALSE(parseHeader(bytes(bad)));  // a wrong inverse; bTag 0
  }
}

TEST(UsbtmcMessages, AReplyIsHeaderDataAndPaddingToFourBytes) {
  // 12 header bytes and 7 of data make 19, so one zero is added; the size field still says 7.
  const std::string t = devDepMsgInTransfer(0xFF, "USET 1\n", true);
  EXPECT_EQ(t, std::string("\x02\xFF\x00\x00\x07\x00\x00\x00\x01\x00\x00\x00"
                           "USET 1\n\x00",
                           20));
  EXPECT_EQ(devDepMsgInTransfer(3, "abcd", false),
            std::string("\x02\x03\xFC\x00\x04\x00\x00\x00\x00\x00\x00\x00"
                        "abcd",
                        16));
  EXPECT_EQ(paddedMessageSize(0), 12u);
  EXPECT_EQ(paddedMessageSize(1), 16u);
  EXPECT_EQ(paddedMessageSize(4), 16u);
  EXPECT_EQ(paddedMessageSize(5), 20u);
}

}  // namespace
}  // namespace kelox::sim::usbtmc
