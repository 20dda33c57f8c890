#include "support/sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kelox::test {

namespace {

// The next line the child writes, or "" after the deadline or at its end.
std::string readLine(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& options, bool pipeStderr) {
  int out[2], err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipeStderr && pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{KELOX_SIM_PATH};
  const auto given = [&options](const char* option) {
    return std::find(options.begin(), options.end(), option) != options.end();
  };
  if (!given("--port") && !given("--pty")) args.insert(args.end(), {"--port", "0"});
  // Port 111 belongs to the machine: a VXI-11 simulator's port mapper takes a free port.
  if (given("--vxi11") && !given("--portmapper-port"))
    args.insert(args.end(), {"--portmapper-port", "0"});
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (err[1] >= 0) dup2(err[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  stderr_ = err[0];
  if (pid_ < 0) {
    close(out[0]);
    throw std::runtime_error("fork failed");
  }
  const auto count = std::find(options.begin(), options.end(), "--count");
  const int lines =
      count != options.end() && count + 1 != options.end() ? std::stoi(*(count + 1)) : 1;
  for (int i = 0; i < lines; ++i) {
    resources_.push_back(readLine(out[0], std::chrono::seconds(10)));
    if (resources_.back().empty()) break;
  }
  resource_ = resources_.front();
  if (given("--vxi11") && !resources_.back().empty()) {
    // "KELOX_VXI11_PORTMAPPER_PORT=<port>" follows the resource names.
    constexpr std::string_view key = "KELOX_VXI11_PORTMAPPER_PORT=";
    const std::string line = readLine(out[0], std::chrono::seconds(10));
    if (line.compare(0, key.size(), key) == 0) {
      portMapperPort_ = static_cast<std::uint16_t>(std::stoi(line.substr(key.size())));
      setenv("KELOX_VXI11_PORTMAPPER_PORT", line.c_str() + key.size(), 1);
    }
  }
  close(out[0]);  // the simulator prints nothing else on standard output
  if (resources_.back().empty()) {
    stop();  // no destructor runs after a throwing constructor
    if (stderr_ >= 0) close(stderr_);
    throw std::runtime_error("kelox-sim printed no resource name");
  }
  // "TCPIP0::127.0.0.1::<port>::SOCKET"
  const auto end = resource_.rfind("::SOCKET");
  const auto start = end == std::string::npos ? end : resource_.rfind("::", end - 1);
  if (start != std::string::npos) {
    port_ = static_cast<std::uint16_t>(std::stoi(resource_.substr(start + 2, end - start - 2)));
  }
}

bool SimProcess::running() {
  if (pid_ <= 0) return false;
  if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

SimProcess::~SimProcess() {
  stop();
  if (stderr_ >= 0) close(stderr_);
}

void SimProcess::stop() {
  if (pid_ <= 0) return;
  const pid_t pid = std::exchange(pid_, -1);
  kill(pid, SIGTERM);
  // Up to 5 s for a clean stop, then no more waiting.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace kelox::test
