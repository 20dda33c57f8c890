// Attributes of a SOCKET session: defaults, exact widths, refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using Attributes = FakeSessionTest<>;

// Runs on a freshly opened session, before any set. The type given to each get has to match the
// attribute's width, since the library writes through an untyped pointer.
TEST_F(Attributes, SocketDefaults) {
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_TMO_VALUE), 2000u);
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_TERMCHAR_EN), VI_FALSE);
  EXPECT_EQ(s.get<ViUInt8>(VI_ATTR_TERMCHAR), '\n');
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_SUPPRESS_END_EN), VI_TRUE);
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_SEND_END_EN), VI_TRUE);
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_TCPIP_NODELAY), VI_TRUE);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_IO_PROT), VI_PROT_NORMAL);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_RD_BUF_OPER_MODE), VI_FLUSH_DISABLE);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_WR_BUF_OPER_MODE), VI_FLUSH_WHEN_FULL);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_INTF_TYPE), VI_INTF_TCPIP);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_INTF_NUM), 0);
  EXPECT_EQ(s.get<ViUInt16>(VI_ATTR_TCPIP_PORT), fake.port());
  // A ViVersion holds the major number in its top 12 bits, the minor in the next 12 and the
  // sub-minor in the low 8: 0x005, 0x008, 0x00 is 5.8.0.
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_RSRC_SPEC_VERSION), 0x00500800u);
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_NO_LOCK));
  EXPECT_EQ(s.get<ViSession>(VI_ATTR_RM_SESSION), s.rm);
  EXPECT_EQ(s.getText(VI_ATTR_RSRC_CLASS), "SOCKET");
  EXPECT_EQ(s.getText(VI_ATTR_TCPIP_ADDR), "127.0.0.1");
  // The port differs from run to run, so the expected name is built from the fake's own port.
  EXPECT_EQ(s.getText(VI_ATTR_RSRC_NAME),
            "TCPIP0::127.0.0.1::" + std::to_string(fake.port()) + "::SOCKET");
}

// viGetAttribute takes a void pointer and no size, so a get that writes too much would overwrite
// whatever lies next to the caller's variable.
TEST_F(Attributes, GetWritesExactlyTheDeclaredWidth) {
  struct Case {
    ViAttr attr;
    std::size_t width;
  };
  const Case cases[] = {
      {VI_ATTR_TERMCHAR, 1},      {VI_ATTR_TERMCHAR_EN, 2}, {VI_ATTR_INTF_TYPE, 2},
      {VI_ATTR_TCPIP_PORT, 2},    {VI_ATTR_TMO_VALUE, 4},   {VI_ATTR_RM_SESSION, 4},
      {VI_ATTR_USER_DATA_64, 8},
  };
  for (const Case& c : cases) {
    unsigned char bytes[16];
    // The buffer is larger than the widest case (8 bytes) and filled with a marker, so a write
    // past the declared width shows.
    std::memset(bytes, 0xA5, sizeof bytes);
    ASSERT_EQ(viGetAttribute(s.vi, c.attr, bytes), VI_SUCCESS) << std::hex << c.attr;
    // For a width of 2, bytes 2 to 15 must still hold the marker.
    for (std::size_t i = c.width; i < sizeof bytes; ++i) {
      EXPECT_EQ(bytes[i], 0xA5) << std::hex << c.attr << " byte " << i;
    }
  }
}

// Every attribute the bundled VISA knows, on a socket session and on its
// resource manager: which objects have it, the bytes a get writes (0: text),
// and whether a set is refused as read-only.
TEST_F(Attributes, EveryAttributeOnEachObject) {
  // Says which objects answer: rmToo is the session and the resource manager, instrOnly and
  // socketOnly the session alone, serialOnly neither of the two. A new attribute needs its row
  // here with the right one.
  enum On { rmToo, instrOnly, socketOnly, serialOnly };
  struct Case {
    ViAttr attr;
    std::size_t width;
    bool readOnly;
    On on;
  };
  const Case cases[] = {
      {VI_ATTR_RSRC_CLASS, 0, true, instrOnly},
      {VI_ATTR_RSRC_NAME, 0, true, instrOnly},
      {VI_ATTR_RSRC_IMPL_VERSION, 4, true, rmToo},
      {VI_ATTR_RSRC_SPEC_VERSION, 4, true, rmToo},
      {VI_ATTR_RSRC_LOCK_STATE, 4, true, rmToo},
      {VI_ATTR_RSRC_MANF_NAME, 0, true, rmToo},
      {VI_ATTR_RSRC_MANF_ID, 2, true, rmToo},
      {VI_ATTR_INTF_TYPE, 2, true, instrOnly},
      {VI_ATTR_INTF_NUM, 2, true, instrOnly},
      {VI_ATTR_INTF_INST_NAME, 0, true, instrOnly},
      {VI_ATTR_TMO_VALUE, 4, false, rmToo},
      {VI_ATTR_USER_DATA_32, 4, false, rmToo},
      {VI_ATTR_USER_DATA_64, 8, false, rmToo},
      {VI_ATTR_MAX_QUEUE_LENGTH, 4, false, rmToo},
      {VI_ATTR_RM_SESSION, 4, true, instrOnly},
      {VI_ATTR_SEND_END_EN, 2, false, instrOnly},
      {VI_ATTR_TERMCHAR, 1, false, instrOnly},
      {VI_ATTR_TERMCHAR_EN, 2, false, instrOnly},
      {VI_ATTR_SUPPRESS_END_EN, 2, false, instrOnly},
      {VI_ATTR_IO_PROT, 2, false, instrOnly},
      {VI_ATTR_RD_BUF_OPER_MODE, 2, false, instrOnly},
      {VI_ATTR_RD_BUF_SIZE, 4, true, instrOnly},
      {VI_ATTR_WR_BUF_OPER_MODE, 2, false, instrOnly},
      {VI_ATTR_WR_BUF_SIZE, 4, true, instrOnly},
      {VI_ATTR_TCPIP_ADDR, 0, true, socketOnly},
      {VI_ATTR_TCPIP_HOSTNAME, 0, true, socketOnly},
      {VI_ATTR_TCPIP_PORT, 2, true, socketOnly},
      {VI_ATTR_TCPIP_NODELAY, 2, false, socketOnly},
      {VI_ATTR_TCPIP_KEEPALIVE, 2, false, socketOnly},
      {VI_ATTR_ASRL_BAUD, 4, false, serialOnly},
      {VI_ATTR_ASRL_DATA_BITS, 2, false, serialOnly},
      {VI_ATTR_ASRL_PARITY, 2, false, serialOnly},
      {VI_ATTR_ASRL_STOP_BITS, 2, false, serialOnly},
      {VI_ATTR_ASRL_FLOW_CNTRL, 2, false, serialOnly},
      {VI_ATTR_ASRL_END_IN, 2, false, serialOnly},
      {VI_ATTR_ASRL_END_OUT, 2, false, serialOnly},
      {VI_ATTR_ASRL_AVAIL_NUM, 4, true, serialOnly},
  };
  for (const Case& c : cases) {
    for (const ViSession object : {s.vi, s.rm}) {
      // VI_ATTR_TCPIP_PORT, for example, is socketOnly: true for the session, false for the
      // manager.
      const bool has = object == s.vi ? c.on != serialOnly : c.on == rmToo;
      // Eight bytes beyond VI_FIND_BUFLEN leave some marker bytes to check even after a text that
      // fills a buffer of that length.
      unsigned char bytes[VI_FIND_BUFLEN + 8];
      std::memset(bytes, 0xA5, sizeof bytes);
      const ViStatus got = viGetAttribute(object, c.attr, bytes);
      if (!has) {
        EXPECT_EQ(got, VI_ERROR_NSUP_ATTR) << std::hex << c.attr;
        // Lack of support takes precedence over read-only: setting VI_ATTR_RSRC_CLASS on the
        // manager must give VI_ERROR_NSUP_ATTR, though its row is marked read-only.
        EXPECT_EQ(viSetAttribute(object, c.attr, 0), VI_ERROR_NSUP_ATTR) << std::hex << c.attr;
        continue;
      }
      // This has to stop the test on failure: a buffer left full of markers has no terminator for
      // the strlen below to find.
      ASSERT_EQ(got, VI_SUCCESS) << std::hex << c.attr;
      // A text's width is its length plus the terminator, so "SOCKET" counts as 7 bytes.
      const std::size_t width =
          c.width != 0 ? c.width : std::strlen(reinterpret_cast<const char*>(bytes)) + 1;
      for (std::size_t i = width; i < sizeof bytes; ++i) {
        ASSERT_EQ(bytes[i], 0xA5) << std::hex << c.attr << " byte " << i;
      }
      // Writable attributes are not set here, because 0 is not a valid state for each of them, and
      // a successful set would change the session for later rows.
      if (c.readOnly) {
        EXPECT_EQ(viSetAttribute(object, c.attr, 0), VI_ERROR_ATTR_READONLY) << std::hex << c.attr;
      }
    }
  }
}

// The address travels as an integer in ViAttrState and comes back through a get that fills a
// pointer variable, so set and get must both keep its full width. The record itself is never read.
TEST_F(Attributes, UserDataHoldsAPointer) {
  int record = 0;
  ASSERT_EQ(s.set(VI_ATTR_USER_DATA, reinterpret_cast<ViAttrState>(&record)), VI_SUCCESS);
  void* back = nullptr;
  ASSERT_EQ(viGetAttribute(s.vi, VI_ATTR_USER_DATA, &back), VI_SUCCESS);
  EXPECT_EQ(back, &record);
}

TEST_F(Attributes, SetValuesReadBack) {
  // VI_TMO_INFINITE is 0xFFFFFFFF, the largest value that fits the 32-bit attribute; the next one
  // up, 0x100000000, is refused in the test below.
  EXPECT_EQ(s.set(VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_TMO_VALUE), VI_TMO_INFINITE);
  EXPECT_EQ(s.set(VI_ATTR_TCPIP_NODELAY, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_TCPIP_NODELAY), VI_FALSE);
  EXPECT_EQ(s.set(VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
  EXPECT_EQ(s.get<ViUInt8>(VI_ATTR_TERMCHAR), '\r');
}

// Three refusals are told apart: the attribute cannot be written, the session does not have it, or
// it exists but does not take that value.
TEST_F(Attributes, RefusedWithTheRightStatus) {
  struct Case {
    ViAttr attr;
    ViAttrState value;
    ViStatus status;
  };
  // Several values sit just past a limit. 256 is one more than a ViUInt8 holds, and 0x100000000
  // cut to 32 bits would become 0, which is VI_TMO_IMMEDIATE, so the range check has to come
  // before any narrowing. The two buffer modes are each given the other's default.
  const Case cases[] = {
      {VI_ATTR_RSRC_CLASS, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_INTF_TYPE, VI_INTF_ASRL, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_TCPIP_PORT, 80, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_RM_SESSION, 1, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_RD_BUF_SIZE, 10, VI_ERROR_ATTR_READONLY},
      {0x3FFF0FFFu, 0, VI_ERROR_NSUP_ATTR},
      {VI_ATTR_ASRL_BAUD, 9600, VI_ERROR_NSUP_ATTR},  // not on a socket
      {VI_ATTR_TERMCHAR, 256, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_TERMCHAR_EN, 2, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_TMO_VALUE, 0x100000000ull, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_DISABLE, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_IO_PROT, 9, VI_ERROR_NSUP_ATTR_STATE},
  };
  // The rows share one session without a reset between them, which works because each set is
  // expected to fail.
  for (const Case& c : cases) {
    EXPECT_EQ(s.set(c.attr, c.value), c.status) << std::hex << c.attr;
  }
  // A refused set must leave the old value in place; these are the defaults from the first test.
  EXPECT_EQ(s.get<ViUInt8>(VI_ATTR_TERMCHAR), '\n');  // nothing changed
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_TMO_VALUE), 2000u);
  ViUInt32 value = 0;
  // Gets are refused like sets, for an unknown attribute and for one that belongs to serial
  // sessions.
  EXPECT_EQ(viGetAttribute(s.vi, 0x3FFF0FFFu, &value), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viGetAttribute(s.vi, VI_ATTR_ASRL_END_IN, &value), VI_ERROR_NSUP_ATTR);
}

// Uses a resource manager opened directly, with no instrument session, so it needs no fake
// instrument.
TEST(ResourceManagerAttributes, TimeOutAndVersion) {
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ViVersion version = 0;
  EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RSRC_SPEC_VERSION, &version), VI_SUCCESS);
  EXPECT_EQ(version, 0x00500800u);
  EXPECT_EQ(viSetAttribute(rm, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
  char text[VI_FIND_BUFLEN];
  // The class is an attribute of instrument sessions only, matching its instrOnly row above.
  EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RSRC_CLASS, text), VI_ERROR_NSUP_ATTR);
  viClose(rm);
}

}  // namespace
}  // namespace kelox::test
