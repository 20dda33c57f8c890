// kelox-sim run by a test, on a free loopback port or on a pseudo-terminal;
// stopped (and waited for) when the object goes, also when the test fails.
// Every wait is bounded; nothing is timed. The test program names the
// simulator's path in KELOX_SIM_PATH. Also the raw-socket helpers the
// simulator's own process tests talk to it with.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelox::test {

inline constexpr int waitBoundMs = 10000;

class SimProcess {
 public:
  // Starts the simulator with these options (with "--port 0" added unless
  // they choose a port or --pty); throws std::runtime_error when it prints
  // no resource name within 10 s.
  // With `pipeStderr` its standard error goes to a pipe the test may read
  // (stderrFd()) or leave unread; else it is the test's own.
  explicit SimProcess(const std::vector<std::string>& options = {}, bool pipeStderr = false);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // "TCPIP0::127.0.0.1::<port>::SOCKET", "ASRL/dev/pts/<n>::INSTR", or
  // with --vxi11 "TCPIP0::127.0.0.1::inst0::INSTR". A VXI-11 simulator's
  // port mapper is on a free port: the constructor sets
  // KELOX_VXI11_PORTMAPPER_PORT to it in this process, for the bundled VISA.
  const std::string& resource() const { return resource_; }
  // The TCP port, or 0 on a pseudo-terminal or VXI-11.
  std::uint16_t port() const { return port_; }
  // With --prologix: the board declaration it printed (also set as
  // KELOX_VISA_GPIB_BOARDS in this process), else "".
  const std::string& gpibBoards() const { return boards_; }
  // The VXI-11 port mapper's port, or 0.
  std::uint16_t portMapperPort() const { return portMapperPort_; }
  // Every resource name printed, one per supply of "--count N" (else just
  // resource()); with --vxi11 --hislip, the VXI-11 names, then the HiSLIP ones.
  const std::vector<std::string>& resources() const { return resources_; }
  pid_t pid() const { return pid_; }
  // The read end of the standard error pipe, or -1.
  int stderrFd() const { return stderr_; }
  // With --usbtmc DIR (inside the USB test machine, tools/usb-vm.sh
  // --no-sim): once the simulator has written its descriptors, the dummy
  // controller is bound, so the kernel's usbtmc driver makes /dev/usbtmcN;
  // stop() unplugs the device before it stops the simulator.
  // The options that serve count functions of the test machine's gadget, or
  // {} outside it.
  static std::vector<std::string> usbOptions(int count = 1);
  // The pseudo-terminal's path, or "" on TCP.
  std::string ptyPath() const;
  // Whether the process is still running.
  bool running();
  // A new loopback connection to the simulator's port, or -1.
  int connect() const;
  // Sends the signal and waits (bounded) for the exit: the exit status, or
  // -1 when it did not exit by itself (it is then killed).
  int stop(int signal = SIGTERM);

 private:
  bool plug(bool in);

  pid_t pid_ = -1;
  int stderr_ = -1;
  bool plugged_ = false;
  std::vector<std::string> resources_;
  std::string resource_;
  std::string boards_;
  std::uint16_t port_ = 0;
  std::uint16_t portMapperPort_ = 0;
};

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
std::string readLines(int fd, int lines = 1);
// True when the peer closed the connection within the bound.
bool peerCloses(int fd);
void writeAll(int fd, std::string_view bytes);
// A TCP connection to 127.0.0.1:port (with that receive buffer, when not 0), or -1.
int connectLoopback(std::uint16_t port, int receiveBuffer = 0);
// Runs kelox-sim with these arguments to its end (bounded), standard error
// dropped: its exit status (-1 if it did not end) and its standard output.
std::pair<int, std::string> runToEnd(std::vector<std::string> args);

}  // namespace kelox::test
