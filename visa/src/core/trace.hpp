// The I/O trace: with KELOX_VISA_TRACE set to a file path (or "-" for
// standard error) every VISA call writes one line: time, thread, session,
// operation, what it was given (a resource name, a format, an attribute by
// name and its value, the bytes written), what it got (the bytes read or
// scanned, why a resource was not found), the status by name and the
// duration. The variable is read once, when the library loads; a path that
// is not a regular file of the user's (a FIFO, a link, another user's file)
// is refused with one warning on standard error. With tracing off each call
// costs one branch.
#pragma once

#include <visa.h>

#include <chrono>
#include <cstddef>

namespace kelox::visa::trace {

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
  // The bytes a formatted read took (viScanf, viQueryf); kept by pointer.
  void reply(const void* data, std::size_t count) noexcept {
    reply_ = data;
    replyCount_ = count;
  }
  // Short free text (a resource name, a format); kept by pointer.
  void note(const char* text) noexcept { note_ = text; }
  // Why the call failed, in a few words (a static text).
  void reason(const char* text) noexcept { reason_ = text; }
  // A number shown in hexadecimal (a mask, a lock type).
  void number(unsigned long value) noexcept {
    number_ = value;
    hasNumber_ = true;
  }
  // An attribute by name, and the value given or read.
  void attribute(ViAttr id) noexcept {
    attr_ = id;
    hasAttr_ = true;
  }
  void value(ViAttrState v) noexcept {
    value_ = v;
    hasValue_ = true;
  }
  void textValue(const char* text) noexcept { textValue_ = text; }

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
  const void* reply_ = nullptr;
  std::size_t replyCount_ = 0;
  const char* note_ = nullptr;
  const char* reason_ = nullptr;
  const char* textValue_ = nullptr;
  unsigned long number_ = 0;
  ViAttr attr_ = 0;
  ViAttrState value_ = 0;
  bool hasNumber_ = false;
  bool hasAttr_ = false;
  bool hasValue_ = false;
};

}  // namespace kelox::visa::trace
