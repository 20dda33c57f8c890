// kelox-sim run by a test, on a free loopback port or on a pseudo-terminal;
// stopped (and waited for) when the object goes, also when the test fails.
// Every wait is bounded. The test program names the simulator's path in
// KELOX_SIM_PATH.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelox::test {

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
  // The VXI-11 port mapper's port, or 0.
  std::uint16_t portMapperPort() const { return portMapperPort_; }
  // Every resource name printed, one per supply of "--count N" (else just resource()).
  const std::vector<std::string>& resources() const { return resources_; }
  pid_t pid() const { return pid_; }
  // The read end of the standard error pipe, or -1.
  int stderrFd() const { return stderr_; }
  // Whether the process is still running.
  bool running();

 private:
  void stop();

  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string resource_;
  std::vector<std::string> resources_;
  std::uint16_t port_ = 0;
  std::uint16_t portMapperPort_ = 0;
};

}  // namespace kelox::test
