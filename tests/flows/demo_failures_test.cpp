// The demo against a faulty simulator: it stops with exit status 1 and the
// driver's error text on standard error, whichever call meets the fault.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_process.hpp"

namespace kelox::flows {

using kelox::test::SimProcess;
namespace {

struct DemoRun {
  int exitStatus = -1;  // -1: killed or did not end within the bound
  std::string errors;   // standard error
};

// Runs the demo on the resource, bounded at 60 s; its standard output is dropped.
DemoRun runDemo(const std::string& resource) {
  int err[2];
  if (pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execl(KELOX_DEMO_PATH, KELOX_DEMO_PATH, resource.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  DemoRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the demo has ended
    run.errors.append(buffer, static_cast<std::size_t>(n));
  }
  close(err[0]);
  // Its standard error closes a moment before it can be reaped.
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct Fault {
  std::vector<std::string> options;
  std::string message;  // on standard error
};

const Fault faults[] = {
    {{"--garbage"}, "error: open: ERROR: Identification query failed (0xBFFC0011)"},
    {{"--error", "16"}, "ERROR: Instrument status error (0xBFFC09F0)"},
    {{"--drop-after", "30"}, "The connection was lost. (0xBFFF00A6)"},
};

TEST(DemoTest, StopsWithTheDriverErrorOnAFaultySupply) {
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.options.front());
    std::vector<std::string> options{"--port", "0"};
    options.insert(options.end(), f.options.begin(), f.options.end());
    SimProcess sim(options);
    const DemoRun run = runDemo(sim.resource());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find(f.message), std::string::npos) << run.errors;
  }
}

}  // namespace
}  // namespace kelox::flows
