// kelox-sim started by a flow test, on a free loopback port or on a
// pseudo-terminal; stopped (and waited for) when the object goes, also when
// the test fails. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelox::flows {

class SimProcess {
 public:
  // Starts the simulator with these options; throws std::runtime_error when
  // it prints no resource name within 10 s.
  explicit SimProcess(const std::vector<std::string>& options);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // "TCPIP0::127.0.0.1::<port>::SOCKET" or "ASRL/dev/pts/<n>::INSTR".
  const std::string& resource() const { return resource_; }

 private:
  void stop();

  pid_t pid_ = -1;
  std::string resource_;
};

}  // namespace kelox::flows
