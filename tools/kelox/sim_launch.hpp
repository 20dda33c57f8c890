// The bundled simulator: found beside this program, then in the build tree,
// then on PATH (KELOX_SIM names it outright).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace kelox::tool {

std::string simulatorPath();  // a path, or the bare name for a PATH search

// Replaces this process with the simulator (kelox sim); returns only on failure.
int execSimulator(const std::vector<std::string>& args);

// A simulator of our own for one command, stopped when this goes away.
class PrivateSimulator {
 public:
  // Throws DriverError when it does not start; extra options go to the simulator.
  explicit PrivateSimulator(const std::vector<std::string>& extra = {});
  ~PrivateSimulator();
  PrivateSimulator(const PrivateSimulator&) = delete;
  PrivateSimulator& operator=(const PrivateSimulator&) = delete;
  const std::string& resource() const { return resource_; }
  bool running();  // false once it has ended by itself

 private:
  void stop();
  pid_t pid_ = -1;
  int output_ = -1;
  std::string resource_;
};

// Runs this program again with the same arguments and the I/O trace on
// standard error; returns only on failure.
int execWithTrace(char** argv);

}  // namespace kelox::tool
