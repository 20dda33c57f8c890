// What a failure says beyond its status (KELOX_ATTR_CAUSE and
// KELOX_ATTR_CAUSE_STATUS): the session's last failed operation, and on a
// resource manager the calling thread's last failed call; and a thread's own
// time-out (KELOX_ATTR_THREAD_TMO_VALUE) over its sessions' own.
#include <gtest/gtest.h>
#include <kelox_visa_io.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/fake_instrument.hpp"
#include "support/loopback_port.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Cause {
  ViStatus status;
  std::string text;
  bool operator==(const Cause&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cause& c) {
  return out << std::hex << "0x" << static_cast<ViUInt32>(c.status) << std::dec << " \"" << c.text
             << "\"";
}

Cause causeOf(ViObject vi) {
  Cause c{VI_SUCCESS, ""};
  char text[VI_FIND_BUFLEN] = "";
  EXPECT_EQ(viGetAttribute(vi, KELOX_ATTR_CAUSE_STATUS, &c.status), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, KELOX_ATTR_CAUSE, text), VI_SUCCESS);
  c.text = text;
  return c;
}

// A read that times out says what it waited for: the last line written.
TEST(Causes, AReadThatTimesOutSaysWhatItWaitedFor) {
  FakeInstrument fake;
  fake.on("PART?", "12");  // no line end: the reply never ends
  VisaSession s(fake.resource(), 200);
  ASSERT_EQ(s.openStatus, VI_SUCCESS);
  s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE);
  const struct {
    const char* written;
    const char* cause;
  } cases[] = {
      {"UOUT?\n", "no answer to UOUT? within 200 ms"},
      {"USET 1\n*ESR?\n", "no answer to *ESR? within 200 ms"},
      {"PART?\n", "the answer to PART? stopped short after 200 ms (2 bytes)"},
      {"DATA 0123456789012345678901234567890123456789012345678901234567890?\n",
       "no answer to ...45678901234567890123456789012345678901234567890? within 200 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    ASSERT_EQ(s.write(c.written), VI_SUCCESS);
    EXPECT_EQ(s.read().status, VI_ERROR_TMO);
    EXPECT_EQ(causeOf(s.vi), (Cause{VI_ERROR_TMO, c.cause}));
    EXPECT_EQ(causeOf(s.rm), (Cause{VI_ERROR_TMO, c.cause}));  // the thread's, the same
  }
  // A success keeps the cause; a failure that has none clears it.
  EXPECT_EQ(s.write("X\n"), VI_SUCCESS);
  EXPECT_EQ(causeOf(s.vi).text, cases[3].cause);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(s.vi, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(causeOf(s.vi), (Cause{VI_ERROR_NSUP_OPER, ""}));
  EXPECT_EQ(causeOf(s.rm), (Cause{VI_ERROR_NSUP_OPER, ""}));
  EXPECT_EQ(viSetAttribute(s.vi, KELOX_ATTR_CAUSE, 0), VI_ERROR_ATTR_READONLY);
}

// A failed open leaves its cause with the thread: readable on any resource
// manager, also when the session never came to be.
TEST(Causes, AFailedOpenLeavesItsCauseWithTheThread) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  LoopbackPort closed;
  ASSERT_TRUE(closed.ok());
  const std::string refused = "TCPIP0::127.0.0.1::" + closed.port() + "::SOCKET";
  EXPECT_EQ(viOpen(rm, refused.c_str(), VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(causeOf(rm), (Cause{VI_ERROR_RSRC_NFOUND, "connection refused"}));
  unsetenv("KELOX_VISA_GPIB_BOARDS");
  setenv("KELOX_VISA_LIBGPIB", "/nonexistent/libgpib.so.0", 1);
  EXPECT_EQ(viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_ERROR_LIBRARY_NFOUND);
  EXPECT_EQ(causeOf(rm), (Cause{VI_ERROR_LIBRARY_NFOUND,
                                "linux-gpib library /nonexistent/libgpib.so.0 (KELOX_VISA_LIBGPIB) "
                                "not found; a Prologix adapter is declared in "
                                "KELOX_VISA_GPIB_BOARDS (see kelox(1))"}));
  unsetenv("KELOX_VISA_LIBGPIB");
  // Each thread has its own.
  Cause other{VI_SUCCESS, "?"};
  std::thread([&] { other = causeOf(rm); }).join();
  EXPECT_EQ(other, (Cause{VI_SUCCESS, ""}));
  viClose(rm);
}

// The thread's own time-out bounds its operations and its opens, whatever
// the sessions' own; other threads and the sessions' attribute keep theirs.
TEST(ThreadTimeOut, BoundsTheOperationsAndOpensOfItsThreadOnly) {
  FakeInstrument fake;  // answers nothing
  VisaSession s(fake.resource(), 10000);
  ASSERT_EQ(s.openStatus, VI_SUCCESS);
  ViUInt32 value = 1;
  EXPECT_EQ(viGetAttribute(s.rm, KELOX_ATTR_THREAD_TMO_VALUE, &value), VI_SUCCESS);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(viSetAttribute(s.rm, KELOX_ATTR_THREAD_TMO_VALUE, 300), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(s.vi, KELOX_ATTR_THREAD_TMO_VALUE, 300), VI_ERROR_NSUP_ATTR);

  auto start = Clock::now();
  EXPECT_EQ(s.read().status, VI_ERROR_TMO);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1300));
  EXPECT_EQ(causeOf(s.vi).text, "nothing received within 300 ms");
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_TMO_VALUE), 10000u);

  // An open: a port mapper that takes the connection and never answers.
  LoopbackPort silent(AF_INET, true);
  ASSERT_TRUE(silent.ok());
  setenv("KELOX_VXI11_PORTMAPPER_PORT", silent.port().c_str(), 1);
  ViSession vi = VI_NULL;
  start = Clock::now();
  EXPECT_EQ(viOpen(s.rm, "TCPIP0::127.0.0.1::inst0::INSTR", VI_NULL, 10000, &vi), VI_ERROR_TMO);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2300));  // 300 ms + VXI-11's 1 s margin
  unsetenv("KELOX_VXI11_PORTMAPPER_PORT");

  value = 1;
  std::thread([&] { viGetAttribute(s.rm, KELOX_ATTR_THREAD_TMO_VALUE, &value); }).join();
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(viSetAttribute(s.rm, KELOX_ATTR_THREAD_TMO_VALUE, 0), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(s.rm, KELOX_ATTR_THREAD_TMO_VALUE, &value), VI_SUCCESS);
  EXPECT_EQ(value, 0u);
}

}  // namespace
}  // namespace kelox::test
