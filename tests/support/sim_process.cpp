#include "support/sim_process.hpp"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <stdexcept>
#include <thread>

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

// Starts kelox-sim with these arguments; its standard output comes back in
// *stdoutRead. Standard error is kept, or dropped when `quiet`, or goes to a
// pipe whose read end comes back in *stderrRead when that is given.
pid_t spawnSim(const std::vector<std::string>& options, int* stdoutRead, bool quiet,
               int* stderrRead = nullptr) {
  int out[2], err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  if (stderrRead && pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return -1;
  }
  std::vector<std::string> args{KELOX_SIM_PATH};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // A test that dies (a sanitizer's abort) takes its simulator with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], STDOUT_FILENO);
    if (err[1] >= 0) {
      dup2(err[1], STDERR_FILENO);
    } else if (quiet) {
      dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  if (pid < 0) {
    close(out[0]);
    if (err[0] >= 0) close(err[0]);
    return -1;
  }
  *stdoutRead = out[0];
  if (stderrRead) *stderrRead = err[0];
  return pid;
}

// The exit status of a child that has ended, -1 for one killed by a signal.
int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& options, bool pipeStderr) {
  const auto given = [&options](const char* option) {
    return std::find(options.begin(), options.end(), option) != options.end();
  };
  std::vector<std::string> all;
  if (!given("--port") && !given("--pty") && !given("--usbtmc")) all = {"--port", "0"};
  // Port 111 belongs to the machine: a VXI-11 simulator's port mapper takes a free port.
  if (given("--vxi11") && !given("--portmapper-port")) {
    all.insert(all.end(), {"--portmapper-port", "0"});
  }
  all.insert(all.end(), options.begin(), options.end());
  int out = -1;
  pid_ = spawnSim(all, &out, false, pipeStderr ? &stderr_ : nullptr);
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // "--count N" prints N resource names, one per supply.
  const auto count = std::find(options.begin(), options.end(), "--count");
  int lines = count != options.end() && count + 1 != options.end() ? std::stoi(*(count + 1)) : 1;
  // --vxi11 --hislip: the inst<i> names, then the hislip<i> names.
  if (given("--vxi11") && given("--hislip")) lines *= 2;
  if (given("--prologix")) {
    // "KELOX_VISA_GPIB_BOARDS=0=prologix:..." comes before the resource names.
    constexpr std::string_view key = "KELOX_VISA_GPIB_BOARDS=";
    const std::string line = readLine(out, std::chrono::seconds(10));
    if (line.compare(0, key.size(), key) == 0) {
      boards_ = line.substr(key.size());
      setenv("KELOX_VISA_GPIB_BOARDS", boards_.c_str(), 1);
    }
  }
  for (int i = 0; i < lines; ++i) {
    resources_.push_back(readLine(out, std::chrono::seconds(10)));
    if (resources_.back().empty()) break;
  }
  resource_ = resources_.front();
  if (given("--vxi11") && !resources_.back().empty()) {
    // "KELOX_VXI11_PORTMAPPER_PORT=<port>" follows the resource names.
    constexpr std::string_view key = "KELOX_VXI11_PORTMAPPER_PORT=";
    const std::string line = readLine(out, std::chrono::seconds(10));
    if (line.compare(0, key.size(), key) == 0) {
      portMapperPort_ = static_cast<std::uint16_t>(std::stoi(line.substr(key.size())));
      setenv("KELOX_VXI11_PORTMAPPER_PORT", line.c_str() + key.size(), 1);
    }
  }
  close(out);  // the simulator prints nothing else on standard output
  if (resources_.back().empty()) {
    stop(SIGKILL);  // no destructor runs after a throwing constructor
    if (stderr_ >= 0) close(stderr_);
    throw std::runtime_error("kelox-sim printed no resource name");
  }
  if (given("--usbtmc") && !plug(true)) {
    stop(SIGKILL);
    if (stderr_ >= 0) close(stderr_);
    throw std::runtime_error("the USB device did not appear");
  }
  // "TCPIP0::127.0.0.1::<port>::SOCKET"
  const auto end = resource_.rfind("::SOCKET");
  const auto start = end == std::string::npos ? end : resource_.rfind("::", end - 1);
  if (start != std::string::npos) {
    port_ = static_cast<std::uint16_t>(std::stoi(resource_.substr(start + 2, end - start - 2)));
  }
}

SimProcess::~SimProcess() {
  stop();
  if (stderr_ >= 0) close(stderr_);
}

std::string SimProcess::ptyPath() const {
  // "ASRL/dev/pts/<n>::INSTR"
  if (resource_.rfind("ASRL", 0) != 0 || resource_.size() < 4 + 7) return {};
  return resource_.substr(4, resource_.size() - 4 - 7);
}

bool SimProcess::running() {
  if (pid_ <= 0) return false;
  if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

int SimProcess::connect() const {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::string> SimProcess::usbOptions(int count) {
  const char* ffs = std::getenv("KELOX_USB_FFS");
  if (ffs == nullptr || std::getenv("KELOX_USB_GADGET") == nullptr) return {};
  if (count == 1) return {"--usbtmc", std::string(ffs) + "/0"};
  return {"--usbtmc", ffs, "--count", std::to_string(count)};
}

// Binds the gadget to the dummy controller (in) or unbinds it, and waits
// (bounded) until the driver's device file is there or gone.
bool SimProcess::plug(bool in) {
  const char* gadget = std::getenv("KELOX_USB_GADGET");
  const char* udc = std::getenv("KELOX_USB_UDC");
  if (gadget == nullptr || udc == nullptr) return false;
  const std::string config = std::string(gadget) + "/configs/c.1/";
  if (!in) {
    std::ofstream(std::string(gadget) + "/UDC") << "\n";
  }
  // The gadget's configuration holds as many functions as are served.
  for (std::size_t i = 0; i < resources_.size(); ++i) {
    const std::string function = "ffs.tmc" + std::to_string(i);
    const std::string link = config + function;
    if (in) {
      [[maybe_unused]] int r = symlink((std::string(gadget) + "/functions/" + function).c_str(),
                                       link.c_str());
    } else {
      unlink(link.c_str());
    }
  }
  if (in) std::ofstream(std::string(gadget) + "/UDC") << udc << "\n";
  plugged_ = in;
  const std::string last = "/dev/usbtmc" + std::to_string(resources_.size() - 1);
  for (int i = 0; i < waitBoundMs / 10; ++i) {
    if ((access(last.c_str(), F_OK) == 0) == in) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int SimProcess::stop(int signal) {
  if (plugged_) plug(false);
  if (pid_ <= 0) return -1;  // never a broad kill
  const pid_t pid = std::exchange(pid_, -1);
  kill(pid, signal);
  for (int i = 0; i < waitBoundMs / 10; ++i) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return exitStatus(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string readLines(int fd, int lines) {
  return readUntil(fd,
                   [lines](const std::string& s) {
                     return std::count(s.begin(), s.end(), '\n') >= lines;
                   })
      .first;
}

bool peerCloses(int fd) {
  return readUntil(fd, [](const std::string&) { return false; }).second;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int connectLoopback(std::uint16_t port, int receiveBuffer) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::pair<int, std::string> runToEnd(std::vector<std::string> args) {
  int out = -1;
  const pid_t pid = spawnSim(args, &out, true);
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
  return {exitStatus(st), text};
}

}  // namespace kelox::test
