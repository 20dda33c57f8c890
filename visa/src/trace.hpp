// The I/O trace: with KELOX_VISA_TRACE set to a file path (or "-" for
// standard error) every VISA call writes one line: time, thread, session,
// operation, the bytes (escaped), status and duration. The variable is read
// once, when the library loads; with it unset each call costs one branch.
#pragma once

#include <visa.h>

#include <chrono>
#include <cstddef>

namespace kvisa::trace {

extern int traceFd;  // -1: tracing off

inline bool on() { return traceFd >= 0; }

class Call {
 public:
  Call(const char* operation, ViObject vi) noexcept : operation_(operation), vi_(vi) {
    if (on()) start_ = std::chrono::steady_clock::now();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The bytes the call moved (written, read or formatted); kept by pointer
  // until done().
  void bytes(const void* data, std::size_t count) noexcept {
    data_ = data;
    count_ = count;
  }
  // Short free text (a resource name, a format); kept by pointer.
  void note(const char* text) noexcept { note_ = text; }
  // A number shown in hexadecimal (an attribute id, a mask).
  void number(unsigned long value) noexcept {
    number_ = value;
    hasNumber_ = true;
  }

  // Writes the line (when tracing) and returns status.
  ViStatus done(ViStatus status) noexcept {
    if (on()) write(status);
    return status;
  }

 private:
  void write(ViStatus status) noexcept;

  const char* operation_;
  ViObject vi_;
  std::chrono::steady_clock::time_point start_{};
  const void* data_ = nullptr;
  std::size_t count_ = 0;
  const char* note_ = nullptr;
  unsigned long number_ = 0;
  bool hasNumber_ = false;
};

}  // namespace kvisa::trace
