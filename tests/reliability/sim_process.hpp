// kelox-sim run by a test: started on a free loopback port, stopped (and
// waited for) when the object goes. Every wait here is bounded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelox::reliability {

class SimProcess {
 public:
  // Starts the simulator with --port 0 and the extra options; throws
  // std::runtime_error when it does not print its resource name within 10 s.
  explicit SimProcess(const std::vector<std::string>& options = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& resource() const { return resource_; }
  std::uint16_t port() const { return port_; }
  // Whether the process is still running.
  bool running();

 private:
  pid_t pid_ = -1;
  std::string resource_;
  std::uint16_t port_ = 0;
};

}  // namespace kelox::reliability
