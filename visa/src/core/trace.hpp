// The I/O trace: with KELOX_VISA_TRACE set to a file path (or "-" for
// standard error) every VISA call writes one line: time, thread, session,
// operation, what it was given (a resource name, an attribute by name and its
// value, the bytes written or formatted and sent), what it got (the bytes
// read, the whole reply a query read, why a resource was not found), the
// status by name and the duration. A flush that discarded nothing writes no
// line. The variable is read once, when the library loads; a path that
// is not a regular file of the user's (a FIFO, a link, another user's file)
// is refused with one warning on standard error. With tracing off each call
// costs one branch.
#pragma once

#include <visa.h>

#include <chrono>
#include <cstddef>

namespace kelox::visa::trace {

extern int traceFd;  // -1: tracing off

// How many of a call's bytes a line shows (the count says how many there were).
constexpr std::size_t shownBytes = 256;

inline bool on() { return traceFd >= 0; }

class Call {
 public:
  Call(const char* operation, ViObject vi) noexcept : operation_(operation), vi_(vi) {
    if (on()) start_ = std::chrono::steady_clock::now();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The bytes the call moved (written, read, or formatted and sent); kept by
  // pointer until done(). Only the first 256 are shown, with count.
  void bytes(const void* data, std::size_t count) noexcept {
    data_ = data;
    count_ = count;
    has_ |= hasBytes;
  }
  // What a formatted read got (viScanf: the bytes it took; viQueryf: the
  // whole reply read); kept by pointer.
  void reply(const void* data, std::size_t count) noexcept {
    reply_ = data;
    replyCount_ = count;
    has_ |= hasReply;
  }
  // Short free text (a resource name, a format); kept by pointer.
  void note(const char* text) noexcept {
    note_ = text;
    has_ |= hasNote;
  }
  // Why the call failed, in a few words (a static text).
  void reason(const char* text) noexcept {
    reason_ = text;
    has_ |= hasReason;
  }
  // A number shown in hexadecimal (a mask, a lock type).
  void number(unsigned long value) noexcept {
    number_ = value;
    has_ |= hasNumber;
  }
  // An attribute by name, and the value given or read.
  void attribute(ViAttr id) noexcept {
    attr_ = id;
    has_ |= hasAttr;
  }
  void value(ViAttrState v) noexcept {
    value_ = v;
    has_ |= hasValue;
  }
  void textValue(const char* text) noexcept {
    textValue_ = text;
    has_ |= hasText;
  }

  // No line for this call (a flush that found nothing to discard: the
  // drain before every query would fill the trace otherwise).
  void omit() noexcept { has_ |= omitted; }

  // Writes the line (when tracing) and returns status.
  ViStatus done(ViStatus status) noexcept {
    if (on() && !has(omitted)) write(status);
    return status;
  }

 private:
  // Which of the fields below hold something: only those are ever read, so
  // a call with tracing off sets up three words.
  enum : unsigned {
    hasBytes = 1u << 0,
    hasReply = 1u << 1,
    hasNote = 1u << 2,
    hasReason = 1u << 3,
    hasNumber = 1u << 4,
    hasAttr = 1u << 5,
    hasValue = 1u << 6,
    hasText = 1u << 7,
    omitted = 1u << 8,
  };
  bool has(unsigned bit) const { return (has_ & bit) != 0; }
  void write(ViStatus status) noexcept;

  const char* operation_;
  ViObject vi_;
  unsigned has_ = 0;
  std::chrono::steady_clock::time_point start_;
  const void* data_;
  std::size_t count_;
  const void* reply_;
  std::size_t replyCount_;
  const char* note_;
  const char* reason_;
  const char* textValue_;
  unsigned long number_;
  ViAttr attr_;
  ViAttrState value_;
};

}  // namespace kelox::visa::trace
