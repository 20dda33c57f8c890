// One driver session for one command: opened with state checking on, so an
// instrument refusal shows as an error at once, and closed on scope exit.
#pragma once

#include <string>

#include <kelox_32.h>

#include "errors.hpp"

namespace kelox::tool {

struct SessionOptions {
  std::string resource;
  int timeoutMs = -1;  // < 0: the VISA default
  bool reset = false;
};

class Session {
 public:
  explicit Session(const SessionOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ViSession handle() const { return vi_; }

  // Throws DriverError for a negative status; warnings go to standard error.
  void check(ViStatus status, const std::string& what) const;

  // One command line, then the instrument's error number if it refused it.
  void writeLine(const std::string& line) const;
  // One query line and its reply line, without the line end.
  std::string query(const std::string& line) const;

 private:
  ViSession vi_ = VI_NULL;
};

// The resource from the option or KELOX_RESOURCE; a usage error when neither.
std::string resolveResource(const std::string& option);

}  // namespace kelox::tool
