// A driver session for the reliability tests: opened with kelox_init, given a
// short VISA time-out, closed on destruction.
#pragma once

#include <gtest/gtest.h>
#include <kelox_32.h>
#include <visa.h>

#include <chrono>
#include <string>

namespace kelox::reliability {

using namespace std::chrono_literals;

// Short enough to keep the tests quick, long enough that a loaded machine
// does not turn a slow-but-good reply into a time-out.
inline constexpr ViUInt32 shortTimeoutMs = 500;
// Every call must end within its time-out plus this; generous on purpose,
// it bounds hangs, it does not measure speed.
inline constexpr auto timeBoundMargin = 3s;

class DriverSession {
 public:
  // Opens without identification or reset; status() tells how it went.
  explicit DriverSession(const std::string& resource, ViBoolean idQuery = VI_FALSE,
                         ViBoolean reset = VI_FALSE) {
    status_ = kelox_init(resource.c_str(), idQuery, reset, &vi_);
    if (status_ >= VI_SUCCESS) setTimeout(shortTimeoutMs);
  }
  ~DriverSession() { close(); }
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  ViSession vi() const { return vi_; }
  ViStatus status() const { return status_; }
  void setTimeout(ViUInt32 ms) {
    EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, ms), VI_SUCCESS);
  }
  void close() {
    if (vi_ != VI_NULL) {
      EXPECT_GE(kelox_close(vi_), VI_SUCCESS);
    }
    vi_ = VI_NULL;
  }

 private:
  ViSession vi_ = VI_NULL;
  ViStatus status_ = VI_SUCCESS;
};

// Runs f and returns how long it took.
template <typename F>
std::chrono::milliseconds timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// Status codes print as hex in failure messages.
inline std::string hexStatus(ViStatus status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace kelox::reliability
