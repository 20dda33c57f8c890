#include "sim_launch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

// The program a PATH search finds, resolved before fork so that the child
// only calls exec.
std::string resolveOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;  // exec then fails with ENOENT, reported as such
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
  std::vector<std::string> args{simulatorPath()};
  args.insert(args.end(), extra.begin(), extra.end());
  const std::string program = resolveOnPath(args[0]);
  auto argv = argvOf(args);
  // Output carries the resource name; status carries errno when exec fails
  // and closes by itself (close-on-exec) when it succeeds.
  int outputFds[2], statusFds[2];
  if (pipe2(outputFds, O_CLOEXEC) != 0) throw DriverError("cannot start the simulator: no pipe", VI_ERROR_SYSTEM_ERROR, 0);
  if (pipe2(statusFds, O_CLOEXEC) != 0) {
    close(outputFds[0]);
    close(outputFds[1]);
    throw DriverError("cannot start the simulator: no pipe", VI_ERROR_SYSTEM_ERROR, 0);
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec. The simulator ends when
    // this program does, however it ends (SIGKILL included); its own process
    // group keeps Ctrl-C for this program, which then stops it.
    int error = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);  // parent already gone
    setpgid(0, 0);
    if (dup2(outputFds[1], STDOUT_FILENO) < 0) error = errno;
    if (error == 0) {
      execv(program.c_str(), argv.data());
      error = errno;
    }
    ssize_t ignored = write(statusFds[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  const int forkError = errno;
  close(outputFds[1]);
  close(statusFds[1]);
  output_ = outputFds[0];
  int execError = pid_ < 0 ? forkError : 0;
  if (pid_ > 0) {
    ssize_t n;
    while ((n = read(statusFds[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof execError)) execError = 0;
  }
  close(statusFds[0]);
  if (execError != 0) {
    stop();
    pid_ = -1;
    throw DriverError("cannot run " + args[0] + ": " + std::strerror(execError) + " (set KELOX_SIM to its path)",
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
