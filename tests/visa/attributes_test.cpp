// Attributes of a SOCKET session: defaults, exact widths, refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "support/fake_instrument.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

class Attributes : public ::testing::Test {
 protected:
  FakeInstrument fake;
  VisaSession s{fake.resource()};
  void SetUp() override { ASSERT_EQ(s.openStatus, VI_SUCCESS); }
};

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
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_RSRC_SPEC_VERSION), 0x00500800u);
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_NO_LOCK));
  EXPECT_EQ(s.get<ViSession>(VI_ATTR_RM_SESSION), s.rm);
  EXPECT_EQ(s.getText(VI_ATTR_RSRC_CLASS), "SOCKET");
  EXPECT_EQ(s.getText(VI_ATTR_TCPIP_ADDR), "127.0.0.1");
  EXPECT_EQ(s.getText(VI_ATTR_RSRC_NAME),
            "TCPIP0::127.0.0.1::" + std::to_string(fake.port()) + "::SOCKET");
}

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
    std::memset(bytes, 0xA5, sizeof bytes);
    ASSERT_EQ(viGetAttribute(s.vi, c.attr, bytes), VI_SUCCESS) << std::hex << c.attr;
    for (std::size_t i = c.width; i < sizeof bytes; ++i) {
      EXPECT_EQ(bytes[i], 0xA5) << std::hex << c.attr << " byte " << i;
    }
  }
}

TEST_F(Attributes, UserDataHoldsAPointer) {
  int record = 0;
  ASSERT_EQ(s.set(VI_ATTR_USER_DATA, reinterpret_cast<ViAttrState>(&record)), VI_SUCCESS);
  void* back = nullptr;
  ASSERT_EQ(viGetAttribute(s.vi, VI_ATTR_USER_DATA, &back), VI_SUCCESS);
  EXPECT_EQ(back, &record);
}

TEST_F(Attributes, SetValuesReadBack) {
  EXPECT_EQ(s.set(VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_TMO_VALUE), VI_TMO_INFINITE);
  EXPECT_EQ(s.set(VI_ATTR_TCPIP_NODELAY, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_TCPIP_NODELAY), VI_FALSE);
  EXPECT_EQ(s.set(VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
  EXPECT_EQ(s.get<ViUInt8>(VI_ATTR_TERMCHAR), '\r');
}

TEST_F(Attributes, RefusedWithTheRightStatus) {
  struct Case {
    ViAttr attr;
    ViAttrState value;
    ViStatus status;
  };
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
  for (const Case& c : cases) {
    EXPECT_EQ(s.set(c.attr, c.value), c.status) << std::hex << c.attr;
  }
  EXPECT_EQ(s.get<ViUInt8>(VI_ATTR_TERMCHAR), '\n');  // nothing changed
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_TMO_VALUE), 2000u);
  ViUInt32 value = 0;
  EXPECT_EQ(viGetAttribute(s.vi, 0x3FFF0FFFu, &value), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viGetAttribute(s.vi, VI_ATTR_ASRL_END_IN, &value), VI_ERROR_NSUP_ATTR);
}

TEST(ResourceManagerAttributes, TimeOutAndVersion) {
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ViVersion version = 0;
  EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RSRC_SPEC_VERSION, &version), VI_SUCCESS);
  EXPECT_EQ(version, 0x00500800u);
  EXPECT_EQ(viSetAttribute(rm, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
  char text[VI_FIND_BUFLEN];
  EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RSRC_CLASS, text), VI_ERROR_NSUP_ATTR);
  viClose(rm);
}

}  // namespace
}  // namespace kelox::test
