#include "sim_launch.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors.hpp"

extern char** environ;

namespace kelox::tool {

namespace fs = std::filesystem;

namespace {

fs::path selfDirectory() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string simulatorPath() {
  if (const char* env = std::getenv("KELOX_SIM"); env && *env) return env;
  const fs::path here = selfDirectory();
  // Installed side by side, then the build tree (tools/kelox/kelox, sim/kelox-sim).
  for (const fs::path& candidate : {here / "kelox-sim", here / ".." / ".." / "sim" / "kelox-sim"}) {
    std::error_code ec;
    if (!here.empty() && fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0)
      return candidate.lexically_normal().string();
  }
  return "kelox-sim";
}

int execSimulator(const std::vector<std::string>& extra) {
  std::vector<std::string> args{simulatorPath()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto argv = argvOf(args);
  execvp(argv[0], argv.data());
  std::fprintf(stderr, "kelox: cannot run %s: %s (set KELOX_SIM to its path)\n", argv[0], std::strerror(errno));
  return kExitDriver;
}

PrivateSimulator::PrivateSimulator(const std::vector<std::string>& extra) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw DriverError("cannot start the simulator: no pipe", VI_ERROR_SYSTEM_ERROR, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // Its own process group: Ctrl-C is for this program, which then stops it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> args{simulatorPath()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto argv = argvOf(args);
  const int rc = posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipeFds[1]);
  output_ = pipeFds[0];
  if (rc != 0) {
    pid_ = -1;
    close(output_);
    throw DriverError("cannot run " + args[0] + ": " + std::strerror(rc) + " (set KELOX_SIM to its path)",
                      VI_ERROR_SYSTEM_ERROR, 0);
  }
  // Its first line is the resource name; give it a few seconds.
  std::string line;
  for (;;) {
    pollfd p{output_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char c;
    if (read(output_, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  if (line.empty()) {
    stop();
    throw DriverError("the simulator " + args[0] + " printed no resource name", VI_ERROR_SYSTEM_ERROR, 0);
  }
  resource_ = line;
}

PrivateSimulator::~PrivateSimulator() { stop(); }

bool PrivateSimulator::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  pid_ = -1;
  return false;
}

void PrivateSimulator::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
}

int execWithTrace(char** argv) {
  setenv("KELOX_VISA_TRACE", "-", 1);
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "kelox: cannot run again with the trace: %s\n", std::strerror(errno));
  return kExitDriver;
}

}  // namespace kelox::tool
