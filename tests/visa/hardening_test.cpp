// A hostile or odd peer and misuse: every operation ends within its time-out
// against a peer that streams without end, a huge formatted write is bounded
// too, the drain before a query takes what is waiting without waiting, and
// serial names lead only to serial ports.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/fake_instrument.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr ViUInt32 timeoutMs = 300;
// What a loaded machine (and the sanitizers) may add to a time-out.
constexpr auto margin = std::chrono::milliseconds(700);

class EndlessStream : public ::testing::TestWithParam<FakeInstrument::Transport> {
 protected:
  EndlessStream() : fake(GetParam()), s(fake.resource(), timeoutMs) {
    Response digits{"1234567890"};
    digits.endless = true;
    fake.on("Q?", digits);
  }
  void SetUp() override {
    ASSERT_EQ(s.openStatus, VI_SUCCESS) << fake.resource();
    s.useDriverSettings();
  }
  // Runs op, which must give VI_ERROR_TMO within the time-out and margin.
  template <class Op>
  void endsInTime(const char* what, Op op) {
    const auto start = Clock::now();
    const ViStatus status = op();
    const auto took = Clock::now() - start;
    EXPECT_EQ(status, VI_ERROR_TMO) << what;
    EXPECT_LT(took, std::chrono::milliseconds(timeoutMs) + margin) << what;
  }
  FakeInstrument fake;
  VisaSession s;
};

TEST_P(EndlessStream, EveryReadEndsWithTheTimeOut) {
  endsInTime("viQueryf %ld", [&] {
    long v = 0;
    return viQueryf(s.vi, "Q?\n", "%ld", &v);
  });
  endsInTime("viQueryf %s", [&] {
    static char text[64000];
    ViInt32 size = sizeof text;
    return viQueryf(s.vi, "Q?\n", "%#s", &size, text);
  });
  endsInTime("viRead", [&] {
    EXPECT_EQ(s.write("Q?\n"), VI_SUCCESS);
    return s.read(1u << 24).status;
  });
  endsInTime("viScanf, then viFlush(VI_READ_BUF)", [&] {
    // The flush, not the scan, reads the rest of the reply.
    EXPECT_EQ(s.set(VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_SUCCESS);
    EXPECT_EQ(viPrintf(s.vi, "Q?\n"), VI_SUCCESS);
    char first[8];
    EXPECT_EQ(viScanf(s.vi, "%7c", first), VI_SUCCESS);
    return viFlush(s.vi, VI_READ_BUF);
  });
}

INSTANTIATE_TEST_SUITE_P(Transports, EndlessStream,
                         ::testing::Values(FakeInstrument::Transport::tcp,
                                           FakeInstrument::Transport::pty),
                         [](const auto& info) {
                           return info.param == FakeInstrument::Transport::tcp ? "Tcp" : "Serial";
                         });

TEST(HugeFormattedWrite, EndsWithTheTimeOutWhileThePeerKeepsReading) {
  FakeInstrument fake;  // reads everything it is sent
  VisaSession s(fake.resource(), timeoutMs);
  ASSERT_EQ(s.openStatus, VI_SUCCESS);
  const auto start = Clock::now();
  EXPECT_EQ(viPrintf(s.vi, "%2147483647d", 1), VI_ERROR_TMO);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(timeoutMs) + margin);
}

TEST(Drain, DiscardsWhatArrivedBeforeTheQuery) {
  FakeInstrument fake;
  VisaSession s(fake.resource(), 1000);
  ASSERT_EQ(s.openStatus, VI_SUCCESS);
  s.useDriverSettings();
  fake.on("UOUT?", "UOUT 1.5\n");
  ASSERT_EQ(s.write("X\n"), VI_SUCCESS);  // connected, so the stray bytes have a peer
  fake.sendUnasked("UOUT 9.9\nUOUT 8.8\n");
  ASSERT_TRUE(fake.waitRepliesSent());
  std::this_thread::sleep_for(50ms);  // the bytes are at the client
  // Half of the stray input already sits in the session's pending input.
  EXPECT_EQ(s.read(9).bytes, "UOUT 9.9\n");
  EXPECT_EQ(viFlush(s.vi, VI_IO_IN_BUF_DISCARD | VI_READ_BUF_DISCARD), VI_SUCCESS);
  char value[32] = "";
  EXPECT_EQ(viQueryf(s.vi, "UOUT?\n", "UOUT %31s", value), VI_SUCCESS);
  EXPECT_STREQ(value, "1.5");
  // Nothing waiting: the drain is still a success.
  EXPECT_EQ(viFlush(s.vi, VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
}

// ---- closing while others are inside a call ---------------------------------

TEST(CloseRace, AttributesEveryObjectHasDoNotWaitForABlockedCall) {
  FakeInstrument fake;
  VisaSession s(fake.resource(), VI_TMO_INFINITE);
  ASSERT_EQ(s.openStatus, VI_SUCCESS);
  ASSERT_EQ(s.set(VI_ATTR_USER_DATA, 42), VI_SUCCESS);
  std::thread reader([&] { s.read(); });  // waits for ever, holding the session
  while (!fake.connected()) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s.get<ViAddr>(VI_ATTR_USER_DATA), reinterpret_cast<ViAddr>(42));
  EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_TMO_VALUE), VI_TMO_INFINITE);
  EXPECT_EQ(viClose(s.vi), VI_SUCCESS);
  reader.join();
}

TEST(CloseRace, OfTwoClosesOneSucceedsAndTheOtherFindsNoObject) {
  FakeInstrument fake;
  fake.on("Q?", "1\n");
  for (int round = 0; round < 20; ++round) {
    VisaSession s(fake.resource(), 500);
    ASSERT_EQ(s.openStatus, VI_SUCCESS);
    ViStatus first = VI_SUCCESS, second = VI_SUCCESS, query = VI_SUCCESS;
    std::thread asker([&] {
      long v = 0;
      query = viQueryf(s.vi, "Q?\n", "%ld", &v);
    });
    std::thread a([&] { first = viClose(s.vi); });
    std::thread b([&] { second = viClose(s.vi); });
    a.join();
    b.join();
    asker.join();
    EXPECT_TRUE((first == VI_SUCCESS) != (second == VI_SUCCESS)) << first << " " << second;
    EXPECT_TRUE(first == VI_ERROR_INV_OBJECT || second == VI_ERROR_INV_OBJECT);
    // The query ran before the close, or found the session gone, or was cut off.
    EXPECT_TRUE(query == VI_SUCCESS || query == VI_ERROR_INV_OBJECT ||
                query == VI_ERROR_CONN_LOST) << std::hex << query;
  }
}

// ---- serial names ----------------------------------------------------------

ViStatus openStatus(const std::string& resource) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  const ViStatus status = viOpen(rm, resource.c_str(), VI_NULL, 500, &vi);
  viClose(rm);
  return status;
}

TEST(SerialNames, OnlyASerialPortOpens) {
  // A private directory under /dev/shm (the names must be under /dev/): a
  // link there to a regular file is refused, and the file stays as it was.
  char dir[] = "/dev/shm/kelox_visa_XXXXXX";
  if (::mkdtemp(dir) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string file = std::string(dir) + "/plain";
  const std::string link = std::string(dir) + "/link";
  { std::ofstream(file) << "keep\n"; }
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(openStatus("ASRL" + link + "::INSTR"), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(openStatus("ASRL" + file + "::INSTR"), VI_ERROR_RSRC_NFOUND);
  std::stringstream all;
  all << std::ifstream(file).rdbuf();
  EXPECT_EQ(all.str(), "keep\n");
  ::unlink(link.c_str());
  ::unlink(file.c_str());
  ::rmdir(dir);

  // The caller's own terminal and standard streams, and what is no device.
  for (const char* name : {"ASRL/dev/tty::INSTR", "ASRL/dev/stdin::INSTR", "ASRL/dev/stdout::INSTR",
                           "ASRL/dev/null::INSTR", "ASRL/dev/no_such_port::INSTR"}) {
    EXPECT_EQ(openStatus(name), VI_ERROR_RSRC_NFOUND) << name;
  }
}

TEST(SerialNames, APortThroughALinkOpensAndGetsItsSettingsBackAtClose) {
  FakeInstrument fake(FakeInstrument::Transport::pty);
  const std::string resource = fake.resource();  // ASRL/dev/pts/<n>::INSTR
  const std::string path = resource.substr(4, resource.size() - 4 - 7);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << path;
  termios before{};
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  cfsetospeed(&before, B19200);
  cfsetispeed(&before, B19200);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
  ASSERT_EQ(::tcgetattr(fd, &before), 0);

  char dir[] = "/dev/shm/kelox_visa_XXXXXX";
  const bool haveDir = ::mkdtemp(dir) != nullptr;
  const std::string link = std::string(dir) + "/port";
  const std::string name =
      haveDir && ::symlink(path.c_str(), link.c_str()) == 0 ? "ASRL" + link + "::INSTR" : resource;
  {
    VisaSession s(name, 500);
    ASSERT_EQ(s.openStatus, VI_SUCCESS) << name;
    EXPECT_EQ(s.get<ViUInt32>(VI_ATTR_ASRL_BAUD), 9600u);  // raw at 9600 while open
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(fd, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  ::close(fd);
  if (haveDir) {
    ::unlink(link.c_str());
    ::rmdir(dir);
  }
}

}  // namespace
}  // namespace kelox::test
