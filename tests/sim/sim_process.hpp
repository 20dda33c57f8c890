// Runs the real kelox-sim and talks to it over a raw socket or its
// pseudo-terminal. Every wait is bounded; nothing is timed.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelox::sim::test {

inline constexpr int waitBoundMs = 10000;

// Reads from fd until `until` returns true for what has arrived, the peer
// closes, or the bound passes. Returns the bytes and whether the peer closed.
template <class Until>
std::pair<std::string, bool> readUntil(int fd, Until until, int boundMs = waitBoundMs) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!until(got)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return {got, true};
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return {got, false};
}

// Lines of reply text: waits for `lines` line feeds.
inline std::string readLines(int fd, int lines = 1) {
  return readUntil(fd,
                   [lines](const std::string& s) {
                     int n = 0;
                     for (char c : s) n += c == '\n';
                     return n >= lines;
                   })
      .first;
}

// True when the peer closed the connection within the bound.
inline bool peerCloses(int fd) {
  return readUntil(fd, [](const std::string&) { return false; }).second;
}

inline void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Starts kelox-sim with these arguments; its standard output comes back in
// `stdoutRead`. Standard error is kept, or dropped when `quiet`.
inline pid_t spawnSim(std::vector<std::string> args, int& stdoutRead, bool quiet) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (quiet) dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::string path = KELOX_SIM_PATH;
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  stdoutRead = out[0];
  return pid;
}

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    pid_ = spawnSim(std::move(args), stdout_, false);
    const std::string line = readLines(stdout_);
    if (!line.empty() && line.back() == '\n') resource_ = line.substr(0, line.size() - 1);
  }
  ~SimProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& resource() const { return resource_; }

  int port() const {
    const auto a = resource_.find("::", 8);
    const auto b = resource_.find("::", a + 2);
    return a == std::string::npos || b == std::string::npos
               ? 0
               : std::stoi(resource_.substr(a + 2, b - a - 2));
  }

  std::string ptyPath() const { return resource_.substr(4, resource_.size() - 4 - 7); }

  // Sends the signal and waits (bounded) for the exit; the exit status or -1.
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0 || reaped_) return -1;  // never a broad kill
    kill(pid_, signal);
    for (int i = 0; i < waitBoundMs / 10; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  int connect() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
  std::string resource_;
};

// Runs kelox-sim with these arguments to its end (bounded): its exit status
// (-1 if it did not end) and everything it wrote to standard output.
inline std::pair<int, std::string> runToEnd(std::vector<std::string> args) {
  int out = -1;
  const pid_t pid = spawnSim(std::move(args), out, true);
  if (pid < 0) return {-1, ""};
  auto [text, closed] = readUntil(out, [](const std::string&) { return false; });
  close(out);
  if (!closed) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {-1, text};
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

}  // namespace kelox::sim::test
