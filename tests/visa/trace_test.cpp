// The I/O trace. The variable is read when the library loads, so the traced
// calls run in a child process: this test program again, with only the
// TraceChild test selected.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

std::string tempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/kelox_visa_" + std::to_string(getpid()) + "_" + name;
}

int runChild(const std::string& traceTarget) {
  const std::string traceVar = "KELOX_VISA_TRACE=" + traceTarget;
  const std::string flagVar = std::string(childFlag) + "=1";
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return -1;
  self.resize(static_cast<std::size_t>(n));
  std::string filter = "--gtest_filter=TraceChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("KELOX_VISA_TRACE=", 0) != 0) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(traceVar.c_str()));
  env.push_back(const_cast<char*>(flagVar.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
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

}  // namespace
}  // namespace kelox::test
