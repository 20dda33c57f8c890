// The tool's two kinds of failure, each with its exit status: a usage error
// (bad options, values or files; nothing was sent) and a driver or instrument
// error (a status from the driver).
#pragma once

#include <stdexcept>
#include <string>

#include <kelox_32.h>

namespace kelox::tool {

enum ExitCode : int { kExitOk = 0, kExitDriver = 1, kExitUsage = 2 };

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DriverError : std::runtime_error {
  DriverError(const std::string& message, ViStatus status, ViInt32 instrumentError)
      : std::runtime_error(message), status(status), instrumentError(instrumentError) {}
  ViStatus status;
  ViInt32 instrumentError;  // the instrument's error number, 0 when it gave none
};

// "VI_ERROR_TMO" for a known status, the hexadecimal code otherwise.
std::string statusName(ViStatus status);

}  // namespace kelox::tool
