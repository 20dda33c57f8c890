// Handles, closing, the resource manager's ownership, status texts and the
// serial search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/fake_instrument.hpp"
#include "support/loopback_port.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

TEST(Registry, HandlesRiseAndAClosedOneIsInvalid) {
  FakeInstrument fake;
  ViSession rm1 = VI_NULL, rm2 = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm1), VI_SUCCESS);
  ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
  EXPECT_NE(rm1, static_cast<ViSession>(VI_NULL));
  EXPECT_GT(rm2, rm1);  // a fresh session per call
  ASSERT_EQ(viOpen(rm1, fake.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  EXPECT_GT(vi, rm2);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);

  ViUInt32 n = 0;
  ViUInt32 tmo = 0;
  char byte = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("x"), 1, &n), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(&byte), 1, &n), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viPrintf(vi, "x\n"), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
  EXPECT_EQ(viOpen(vi, fake.resource().c_str(), VI_NULL, 0, &vi), VI_ERROR_INV_OBJECT);

  // Handles are not reused.
  ViSession again = VI_NULL;
  ASSERT_EQ(viOpen(rm1, fake.resource().c_str(), VI_NULL, 0, &again), VI_SUCCESS);
  EXPECT_GT(again, vi);
  viClose(rm1);
  viClose(rm2);
}

TEST(Registry, ClosingTheResourceManagerClosesItsSessionsOnly) {
  FakeInstrument fake;
  ViSession rm1 = VI_NULL, rm2 = VI_NULL, a = VI_NULL, b = VI_NULL, c = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm1), VI_SUCCESS);
  ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm1, fake.resource().c_str(), VI_NULL, 0, &a), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm1, fake.resource().c_str(), VI_NULL, 0, &b), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm2, fake.resource().c_str(), VI_NULL, 0, &c), VI_SUCCESS);
  EXPECT_EQ(viClose(rm1), VI_SUCCESS);
  ViUInt32 tmo = 0;
  EXPECT_EQ(viGetAttribute(a, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viGetAttribute(b, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viGetAttribute(c, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
  EXPECT_EQ(viClose(rm1), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(rm2), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(c, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
}

TEST(Registry, CloseEndsAReadThatWaitsForEver) {
  FakeInstrument fake;
  VisaSession s(fake.resource(), VI_TMO_INFINITE);
  ASSERT_EQ(s.openStatus, VI_SUCCESS);
  ViStatus readStatus = VI_SUCCESS;
  std::thread reader([&] { readStatus = s.read().status; });
  while (!fake.connected()) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);  // let the read start waiting
  EXPECT_EQ(viClose(s.vi), VI_SUCCESS);
  reader.join();
  EXPECT_TRUE(readStatus == VI_ERROR_CONN_LOST || readStatus == VI_ERROR_INV_OBJECT) << readStatus;
}

TEST(Registry, OpenChecksItsArguments) {
  ViSession rm = VI_NULL, vi = 77;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(viOpen(rm, "TCPIP::127.0.0.1::5025::SOCKET", 0x80, 0, &vi), VI_ERROR_INV_ACC_MODE);
  EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
  EXPECT_EQ(viOpen(rm, nullptr, VI_NULL, 0, &vi), VI_ERROR_INV_RSRC_NAME);
  {
    // No port mapper answers, whatever listens on port 111 of the machine.
    LoopbackPort closed;
    ASSERT_TRUE(closed.ok());
    setenv("KELOX_VXI11_PORTMAPPER_PORT", closed.port().c_str(), 1);
    EXPECT_EQ(viOpen(rm, "TCPIP::127.0.0.1::inst0::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
    unsetenv("KELOX_VXI11_PORTMAPPER_PORT");
  }
  // GPIB board 0 is linux-gpib's unless declared otherwise; without its library:
  unsetenv("KELOX_VISA_GPIB_BOARDS");
  setenv("KELOX_VISA_LIBGPIB", "/nonexistent/libgpib.so.0", 1);
  EXPECT_EQ(viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_ERROR_LIBRARY_NFOUND);
  viClose(rm);
}

TEST(StatusDesc, KnownAndUnknownCodesFitTheBuffer) {
  const ViStatus known[] = {VI_SUCCESS, VI_SUCCESS_TERM_CHAR, VI_SUCCESS_MAX_CNT,
                            VI_WARN_UNKNOWN_STATUS, VI_ERROR_TMO, VI_ERROR_CONN_LOST,
                            VI_ERROR_INV_OBJECT, VI_ERROR_RSRC_NFOUND, VI_ERROR_NPERMISSION};
  for (ViStatus code : known) {
    char text[VI_FIND_BUFLEN + 8];
    std::memset(text, 'z', sizeof text);
    EXPECT_EQ(viStatusDesc(VI_NULL, code, text), VI_SUCCESS) << std::hex << code;
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_LT(std::strlen(text), static_cast<std::size_t>(VI_FIND_BUFLEN));
    EXPECT_EQ(std::string(text + VI_FIND_BUFLEN, 8), std::string(8, 'z'));
  }
  char text[VI_FIND_BUFLEN];
  EXPECT_EQ(viStatusDesc(VI_NULL, static_cast<ViStatus>(0xBFFF0014u), text), VI_WARN_UNKNOWN_STATUS);
  EXPECT_STREQ(text, "Unknown status code 0xBFFF0014.");
  EXPECT_EQ(viStatusDesc(12345, static_cast<ViStatus>(0xBFFC0001u), text), VI_WARN_UNKNOWN_STATUS);
  EXPECT_STREQ(text, "Unknown status code 0xBFFC0001.");
}

TEST(FindResources, ListsOnlySerialPortsAndChecksTheExpression) {
  // Only what this machine has: no broadcast onto its network.
  setenv("KELOX_VISA_DISCOVERY", "off", 1);
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  char desc[VI_FIND_BUFLEN] = "";
  const ViStatus st = viFindRsrc(rm, "?*INSTR", &list, &count, desc);
  if (st == VI_SUCCESS) {
    EXPECT_GT(count, 0u);
    EXPECT_EQ(std::string(desc).rfind("ASRL", 0), 0u) << desc;
    for (ViUInt32 i = 1; i < count; ++i) EXPECT_EQ(viFindNext(list, desc), VI_SUCCESS);
    EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viClose(list), VI_SUCCESS);
  } else {
    EXPECT_EQ(st, VI_ERROR_RSRC_NFOUND);  // a machine without serial ports
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(viFindRsrc(rm, "TCPIP?*", &list, &count, desc), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viFindRsrc(rm, "ASRL[0-9", &list, &count, desc), VI_ERROR_INV_EXPR);
  EXPECT_EQ(viFindRsrc(rm, "*INSTR", &list, &count, desc), VI_ERROR_INV_EXPR);
  EXPECT_EQ(viFindRsrc(rm, "?*INSTR{VI_ATTR_ASRL_BAUD==9600}", &list, &count, desc),
            VI_ERROR_INV_EXPR);
  // A find list belongs to its resource manager.
  const bool listed = viFindRsrc(rm, "ASRL?*", &list, &count, desc) == VI_SUCCESS;
  viClose(rm);
  if (listed) {
    EXPECT_EQ(viFindNext(list, desc), VI_ERROR_INV_OBJECT);
  }
}

}  // namespace
}  // namespace kelox::test
