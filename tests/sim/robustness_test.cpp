// The real kelox-sim against clients that misbehave: one that floods it with
// costly lines, idle ones, a standard error nobody reads, and running out of
// descriptors. Each case ends in bounded time; nothing is timed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/raw_client.hpp"
#include "support/sim_process.hpp"

namespace kelox::sim::test {
namespace {

using kelox::test::RawClient;
using kelox::test::SimProcess;

std::string ask(RawClient& c, const std::string& line) {
  c.send(line + "\n");
  return c.readLine();
}

// Whether the pipe has anything to read within a short wait.
bool hasOutput(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 200) == 1;
}

TEST(Robustness, AClientFloodingCostlyLinesDoesNotStarveTheOthers) {
  SimProcess sim({"--time-scale", "0"});
  RawClient other = RawClient::tcp(sim.port());
  EXPECT_EQ(ask(other, "*TST?"), "*TST 0\n");
  RawClient hog = RawClient::tcp(sim.port());
  // A full 4096-step run with 255 repetitions, restarted and run to its end
  // again and again: thousands of the costliest lines there are, in one go.
  std::string flood = "TDEF 0.001\nSTART_STOP 1,4096\nREPETITION 255\n";
  for (int i = 0; i < 2000; ++i) flood += "SEQUENCE STRT\nSIM:ADVANCE 1000000\n";
  hog.send(flood + "SIM:TIME?\n");
  EXPECT_EQ(ask(other, "*TST?"), "*TST 0\n");
  EXPECT_EQ(ask(other, "*IDN?"), "*IDN TARVELL-OSTRANIK,PSU 60-180,SIM000001,1.00-SIM\n");
}

TEST(Robustness, QuietWithoutVerboseEvenForRefusedControlLines) {
  SimProcess sim(std::vector<std::string>{}, true);
  RawClient c = RawClient::tcp(sim.port());
  c.send("SIM:BOGUS 1\nSIM:DELAY -5\n");
  EXPECT_EQ(ask(c, "*TST?"), "*TST 0\n");
  EXPECT_FALSE(hasOutput(sim.stderrFd()));
}

TEST(Robustness, AVerboseLogNobodyReadsNeverHoldsUpReplies) {
  SimProcess sim({"--verbose"}, true);  // standard error is a pipe never read
  RawClient c = RawClient::tcp(sim.port());
  // Each line logs twice as much as the pipe's 64 KiB holds, many times over.
  const std::string line = "SIM:LOAD? " + std::string(300, 'x') + "\n*TST?\n";
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += line;
  c.send(lines);
  std::string replies;
  for (int i = 0; i < 1000; ++i) {
    const std::string reply = c.readLine();
    if (reply.empty()) break;  // held up: no need to wait 5 s a thousand times
    replies += reply;
  }
  EXPECT_EQ(replies.size(), 1000u * 7u);
  EXPECT_EQ(ask(c, "*TST?"), "*TST 0\n");
  EXPECT_TRUE(hasOutput(sim.stderrFd()));  // it does log
}

TEST(Robustness, IdleConnectionsAreClosedSoOthersGetIn) {
  SimProcess sim({"--idle-timeout", "0.3", "--max-clients", "1"});
  RawClient idle = RawClient::tcp(sim.port());
  EXPECT_EQ(ask(idle, "*TST?"), "*TST 0\n");
  EXPECT_EQ(idle.readToEnd(), "");
  EXPECT_TRUE(idle.ended());  // an orderly close
  RawClient next = RawClient::tcp(sim.port());
  // Waiting for a late reply is not idling.
  EXPECT_EQ(ask(next, "SIM:DELAY 700\nUSET?"), "USET 0.000\n");
  EXPECT_EQ(ask(next, "SIM:DELAY?"), "SIM:DELAY 700\n");
}

// The lowest descriptor number the process has free: with the limit just
// above it, the process can open one more descriptor and no more.
int lowestFreeDescriptor(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  std::set<int> used;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') used.insert(std::stoi(e->d_name));
  closedir(d);
  int free = 0;
  while (used.contains(free)) ++free;
  return free;
}

TEST(Robustness, OutOfDescriptorsNewcomersAreClosedAndServiceGoesOn) {
  SimProcess sim;
  RawClient first = RawClient::tcp(sim.port());
  EXPECT_EQ(ask(first, "*TST?"), "*TST 0\n");
  const int free = lowestFreeDescriptor(sim.pid());
  ASSERT_GT(free, 0);
  // Room for one more connection only.
  const rlimit lim{static_cast<rlim_t>(free + 1), static_cast<rlim_t>(free + 1)};
  ASSERT_EQ(prlimit(sim.pid(), RLIMIT_NOFILE, &lim, nullptr), 0);
  RawClient second = RawClient::tcp(sim.port());
  EXPECT_EQ(ask(second, "*TST?"), "*TST 0\n");
  for (int i = 0; i < 3; ++i) {
    RawClient extra = RawClient::tcp(sim.port());  // sends nothing, so the close is a clean one
    EXPECT_EQ(extra.readToEnd(), "");
    EXPECT_TRUE(extra.ended()) << "left waiting instead of closed";
  }
  EXPECT_EQ(ask(first, "*TST?"), "*TST 0\n");
  second.close();
  RawClient later = RawClient::tcp(sim.port());  // the freed place is used again
  EXPECT_EQ(ask(later, "*TST?"), "*TST 0\n");
}

// Run in a child process whose descriptor limit is 48 (soft and hard), so
// the simulator it starts inherits it: --max-clients 64 cannot be held, and
// the simulator serves only what fits, saying so, and closes the rest.
TEST(Robustness, MaxClientsIsHeldWithinTheDescriptorLimit) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit lim{48, 48};
    int code = setrlimit(RLIMIT_NOFILE, &lim) == 0 ? 0 : 10;
    try {
      SimProcess sim({"--max-clients", "64"}, true);
      char note[512] = {};
      pollfd p{sim.stderrFd(), POLLIN, 0};
      if (poll(&p, 1, 5000) != 1 || read(sim.stderrFd(), note, sizeof note - 1) <= 0 ||
          std::string(note).find("serving 13 per supply") == std::string::npos)
        code = 11;
      std::vector<RawClient> served;
      for (int i = 0; i < 13 && code == 0; ++i) {
        served.push_back(RawClient::tcp(sim.port()));
        if (ask(served.back(), "*TST?") != "*TST 0\n") code = 12;
      }
      RawClient extra = RawClient::tcp(sim.port());
      if (code == 0 && (extra.readToEnd() != "" || !extra.ended())) code = 13;
    } catch (...) {
      code = 14;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 11: no note, 12: a client within the cap not served, 13: one beyond it not closed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kelox::sim::test
