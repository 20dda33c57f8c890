// The I/O trace. The variable is read when the library loads, so the traced
// calls run in a child process: this test program again, with only the
// TraceChild test selected.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <kelox_visa_io.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/fake_instrument.hpp"
#include "visa/visa_session.hpp"

extern char** environ;

namespace kelox::test {
namespace {

constexpr const char* childFlag = "KELOX_VISA_TRACE_TEST_CHILD";

// The calls whose lines the parent checks.
TEST(TraceChild, MakesTracedCalls) {
  if (std::getenv(childFlag) == nullptr) GTEST_SKIP() << "runs as the child of TraceFile";
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(viOpen(rm, "TCPIP::bad name\n::1::SOCKET", VI_NULL, 0, &vi), VI_ERROR_INV_RSRC_NAME);
  char text[VI_FIND_BUFLEN];
  viStatusDesc(rm, VI_ERROR_TMO, text);
  viClose(rm);
}

// The calls whose explanations the parent checks: why a resource was not
// found, attributes by name and value, statuses by name, what a query read.
TEST(TraceExplainChild, MakesTracedCalls) {
  if (std::getenv(childFlag) == nullptr) GTEST_SKIP() << "runs as the child of TraceFile";
  FakeInstrument fake;
  fake.on("UOUT?", "UOUT 1.5\n");
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  // GPIB board 0 is linux-gpib's; its library (here a name nothing has) is missing.
  unsetenv("KELOX_VISA_GPIB_BOARDS");
  setenv("KELOX_VISA_LIBGPIB", "libkelox_no_such_gpib.so.0", 1);
  EXPECT_EQ(viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_ERROR_LIBRARY_NFOUND);
  setenv("XDG_CONFIG_HOME", "/nonexistent", 1);  // no configuration file of the user's
  setenv("KELOX_VISA_GPIB_BOARDS", "1=prologix:tcp:nowhere", 1);
  EXPECT_EQ(viOpen(rm, "GPIB1::5::INSTR", VI_NULL, 0, &vi), VI_ERROR_INV_SETUP);
  unsetenv("KELOX_VISA_GPIB_BOARDS");
  EXPECT_EQ(viOpen(rm, "ASRL/dev/kelox_no_such_port::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  {
    // A port bound but not listening: the connect is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string refused = "TCPIP::127.0.0.1::" + std::to_string(ntohs(a.sin_port)) + "::SOCKET";
    EXPECT_EQ(viOpen(rm, refused.c_str(), VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
    ::close(s);
  }
  ASSERT_EQ(viOpen(rm, fake.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200);
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  char value[32] = "";
  EXPECT_EQ(viQueryf(vi, "UOUT?\n", "%31[^\n]", value), VI_SUCCESS);
  char byte = 0;
  ViUInt32 n = 0;
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(&byte), 1, &n), VI_ERROR_TMO);
  // A drain with nothing waiting, then one with a whole reply waiting.
  EXPECT_EQ(viFlush(vi, VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(viPrintf(vi, "%s?\n", "UOUT"), VI_SUCCESS);
  for (int i = 0; i < 200 && fake.received().find("UOUT?\nUOUT?\n") == std::string::npos; ++i) {
    ::usleep(5000);
  }
  ::usleep(50000);
  EXPECT_EQ(viFlush(vi, VI_IO_IN_BUF_DISCARD | VI_READ_BUF_DISCARD), VI_SUCCESS);
  viClose(rm);
}

std::string tempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/kelox_visa_" + std::to_string(getpid()) + "_" + name;
}

// Runs the child tests named by filter with the trace going to traceTarget;
// its standard error goes to errPath when given. A child that does not end
// within 20 s is killed (-2).
int runChild(const std::string& traceTarget, const char* filterText = "TraceChild.*",
             const std::string& errPath = "") {
  const std::string traceVar = "KELOX_VISA_TRACE=" + traceTarget;
  const std::string flagVar = std::string(childFlag) + "=1";
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return -1;
  self.resize(static_cast<std::size_t>(n));
  std::string filter = std::string("--gtest_filter=") + filterText;
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("KELOX_VISA_TRACE=", 0) != 0) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(traceVar.c_str()));
  env.push_back(const_cast<char*>(flagVar.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 2000) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    ::usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TraceFile, OneLinePerCallWithEscapedBytesAndStatus) {
  const std::string path = tempPath("trace.log");
  ::unlink(path.c_str());
  ASSERT_EQ(runChild(path), 0);
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string log = all.str();
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::unlink(path.c_str());

  std::vector<std::string> lines;
  std::istringstream split(log);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << log;
  EXPECT_NE(lines[0].find(" viOpenDefaultRM -> 0x00000000 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" viOpen \"TCPIP::bad name\\n::1::SOCKET\" -> 0xBFFF0012 "),
            std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" viStatusDesc -> 0x00000000 "), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" viClose -> 0x00000000 "), std::string::npos) << lines[3];
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("tid="), 28u) << line;  // after the UTC time stamp
    EXPECT_NE(line.find("us"), std::string::npos) << line;
  }
}

TEST(TraceFile, NeverFollowsASymbolicLink) {
  const std::string target = tempPath("target.log");
  const std::string link = tempPath("link.log");
  { std::ofstream(target) << "keep\n"; }
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(runChild(link), 0);  // tracing is off, the calls still work
  std::ifstream in(target);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "keep\n");
  ::unlink(link.c_str());
  ::unlink(target.c_str());
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(TraceFile, ExplainsNamesValuesRepliesAndReasons) {
  const std::string path = tempPath("explain.log");
  ::unlink(path.c_str());
  ASSERT_EQ(runChild(path, "TraceExplainChild.*"), 0);
  const std::string log = contents(path);
  ::unlink(path.c_str());
  for (const char* expected : {
           "viOpen \"GPIB0::5::INSTR\" -> 0xBFFF009E VI_ERROR_LIBRARY_NFOUND (linux-gpib library "
           "libkelox_no_such_gpib.so.0 (KELOX_VISA_LIBGPIB) not found; a Prologix adapter is declared "
           "in KELOX_VISA_GPIB_BOARDS (see kelox(1)))",
           "viOpen \"GPIB1::5::INSTR\" -> 0xBFFF003A VI_ERROR_INV_SETUP (malformed GPIB board "
           "declaration '1=prologix:tcp:nowhere' in KELOX_VISA_GPIB_BOARDS)",
           "viOpen \"ASRL/dev/kelox_no_such_port::INSTR\" -> 0xBFFF0011 VI_ERROR_RSRC_NFOUND (no such device)",
           "::SOCKET\" -> 0xBFFF0011 VI_ERROR_RSRC_NFOUND (connection refused)",
           "viSetAttribute VI_ATTR_TMO_VALUE=200 -> 0x00000000 VI_SUCCESS",
           // The bytes sent and the whole reply read, not the format or the part scanned.
           "viQueryf \"UOUT?\\n\" read \"UOUT 1.5\\n\" -> 0x00000000 VI_SUCCESS",
           "viRead \"\" -> 0xBFFF0015 VI_ERROR_TMO",
           "viPrintf \"UOUT?\\n\" -> 0x00000000 VI_SUCCESS",
           "viFlush 0x44 10 -> 0x00000000 VI_SUCCESS (input discarded)",
       }) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  }
  // The drain that found nothing has no line; the one that found a reply has one.
  std::size_t flushes = 0;
  for (std::size_t at = log.find(" viFlush "); at != std::string::npos;
       at = log.find(" viFlush ", at + 1)) {
    ++flushes;
  }
  EXPECT_EQ(flushes, 1u) << log;
}

// Refused targets: tracing is off, the program neither blocks nor fails,
// and standard error says so once.
TEST(TraceFile, RefusesAFifoAndADirectoryWithOneWarning) {
  const std::string fifo = tempPath("trace.fifo");
  const std::string err = tempPath("trace.err");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& target : {fifo, std::string("/")}) {
    EXPECT_EQ(runChild(target, "TraceChild.*", err), 0) << target;
    const std::string text = contents(err);
    const std::size_t first = text.find("kelox_visa: no I/O trace: " + target + ": ");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("kelox_visa: no I/O trace", first + 1), std::string::npos) << text;
  }
  ::unlink(fifo.c_str());
  ::unlink(err.c_str());
}


// ---- The I/O observer -------------------------------------------------------

struct Observed {
  ViSession vi;
  std::string resource;
  ViUInt16 direction;
  std::string bytes;  // the shown ones
  ViUInt32 count;
};
std::mutex observedMutex;
std::vector<Observed> observed;

void observe(ViSession vi, ViConstRsrc rsrc, ViUInt16 direction, ViConstBuf bytes, ViUInt32 shown,
             ViUInt32 count) {
  std::lock_guard lock(observedMutex);
  observed.push_back(
      {vi, rsrc, direction, std::string(reinterpret_cast<const char*>(bytes), shown), count});
}

std::vector<Observed> takeObserved() {
  std::lock_guard lock(observedMutex);
  return std::exchange(observed, {});
}

// Each read and write of every session, with the bytes it moved over the
// wire: a scan reports the whole reply it read (not the part it took), a
// formatted call its first 256 bytes and the count; set through any resource
// manager, removed with 0, and no attribute of an instrument session.
TEST(IoObserver, SeesWhatEachCallMovedUntilRemoved) {
  FakeInstrument fake;
  fake.on("UOUT?", "UOUT 1.5\n");
  fake.esr(0);
  const std::string longReply(300, 'x');
  fake.on("LONG?", longReply + "\n");
  ViSession rm = VI_NULL, other = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpenDefaultRM(&other), VI_SUCCESS);
  ASSERT_EQ(viOpen(other, fake.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  // One reply per formatted call, as the driver has it.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
  char name[VI_FIND_BUFLEN] = "";
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
  const auto address = reinterpret_cast<std::uintptr_t>(&observe);
  EXPECT_EQ(viSetAttribute(vi, KELOX_ATTR_IO_OBSERVER, address), VI_ERROR_NSUP_ATTR);
  ASSERT_EQ(viSetAttribute(rm, KELOX_ATTR_IO_OBSERVER, address), VI_SUCCESS);
  ViAttrState held = 0;
  ASSERT_EQ(viGetAttribute(other, KELOX_ATTR_IO_OBSERVER, &held), VI_SUCCESS);
  EXPECT_EQ(held, address);

  char value[32] = "";
  long esr = -1;
  ViByte buf[512];
  ViUInt32 n = 0;
  EXPECT_EQ(viQueryf(vi, "UOUT?\n", "%31[^\n]", value), VI_SUCCESS);
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*ESR?\n"), 6, &n), VI_SUCCESS);
  EXPECT_EQ(viScanf(vi, "%ld", &esr), VI_SUCCESS);
  EXPECT_EQ(esr, 0);
  EXPECT_EQ(viPrintf(vi, "LONG?\n"), VI_SUCCESS);
  EXPECT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(viQueryf(vi, "LONG?\n", "%*[^\n]"), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(rm, KELOX_ATTR_IO_OBSERVER, 0), VI_SUCCESS);
  EXPECT_EQ(viQueryf(vi, "UOUT?\n", "%31[^\n]", value), VI_SUCCESS);

  constexpr ViUInt16 out = KELOX_IO_SENT, in = KELOX_IO_RECEIVED;
  const std::string r = name;
  const std::vector<std::tuple<ViUInt16, std::string, ViUInt32>> expected = {
      {out, "UOUT?\n", 6},
      {in, "UOUT 1.5\n", 9},
      {out, "*ESR?\n", 6},
      {in, "0\n", 2},
      {out, "LONG?\n", 6},
      {in, longReply + "\n", 301},
      {out, "LONG?\n", 6},
      {in, std::string(256, 'x'), 301},
  };
  const std::vector<Observed> seen = takeObserved();
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].vi, vi) << i;
    EXPECT_EQ(seen[i].resource, r) << i;
    EXPECT_EQ(std::make_tuple(seen[i].direction, seen[i].bytes, seen[i].count), expected[i]) << i;
  }
  viClose(vi);
  viClose(other);
  viClose(rm);
}

// Removing the observer waits for the other threads inside it (so what it
// uses may go: an interpreter that shuts down), but not for the thread that
// removes it from inside.
std::atomic<bool> insideSlow{false};
std::atomic<ViSession> removeFromInside{VI_NULL};

void slowObserver(ViSession, ViConstRsrc, ViUInt16, ViConstBuf, ViUInt32, ViUInt32) {
  if (removeFromInside.load() != VI_NULL) {
    viSetAttribute(removeFromInside.load(), KELOX_ATTR_IO_OBSERVER, 0);
    return;
  }
  insideSlow = true;
  std::this_thread::sleep_for(200ms);
  insideSlow = false;
}

TEST(IoObserver, RemovalWaitsForOtherThreadsInsideIt) {
  FakeInstrument fake;
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, fake.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
  const auto address = reinterpret_cast<std::uintptr_t>(&slowObserver);
  ASSERT_EQ(viSetAttribute(rm, KELOX_ATTR_IO_OBSERVER, address), VI_SUCCESS);
  std::thread writer([&] {
    ViUInt32 n = 0;
    viWrite(vi, reinterpret_cast<ViConstBuf>("A\n"), 2, &n);
  });
  while (!insideSlow) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(viSetAttribute(rm, KELOX_ATTR_IO_OBSERVER, 0), VI_SUCCESS);
  EXPECT_FALSE(insideSlow);
  writer.join();

  removeFromInside = rm;
  ASSERT_EQ(viSetAttribute(rm, KELOX_ATTR_IO_OBSERVER, address), VI_SUCCESS);
  ViUInt32 n = 0;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("B\n"), 2, &n), VI_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // not the 2 s bound
  ViAttrState held = 1;
  EXPECT_EQ(viGetAttribute(rm, KELOX_ATTR_IO_OBSERVER, &held), VI_SUCCESS);
  EXPECT_EQ(held, 0u);
  removeFromInside = VI_NULL;
  viClose(vi);
  viClose(rm);
}

}  // namespace
}  // namespace kelox::test
