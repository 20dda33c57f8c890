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
//
// The same calls feed the process's I/O observer (KELOX_ATTR_IO_OBSERVER,
// kelox_visa_io.h): the bytes each read and write moved, with the session's
// resource name, reported once the call has let go of its session.
#pragma once

#include <kelox_visa_io.h>
#include <visa.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace kelox::visa::trace {

extern int traceFd;  // -1: tracing off
extern std::atomic<KeloxIoObserver> observer;  // null: nobody observes
// Bits of who wants the calls' records (tracing, observing, recording: a
// recording file is open, core/recorder.hpp): one load tells a call whether
// to keep anything.
enum : unsigned { tracing = 1, observing = 2, recording = 4 };
extern std::atomic<unsigned> active;
// KELOX_ATTR_IO_OBSERVER; null removes it, and waits (up to 2 s) until no
// other thread is inside the one removed.
void setObserver(KeloxIoObserver fn) noexcept;

// How many of a call's bytes a line shows (the count says how many there were).
constexpr std::size_t shownBytes = 256;

// Why a call failed, in words (KELOX_ATTR_CAUSE): the reason its trace line
// gives, kept after the call, per session and per thread.
struct Cause {
  ViStatus status = VI_SUCCESS;
  char text[VI_FIND_BUFLEN] = "";
  void note(ViStatus failed, const char* why) noexcept;  // why may be null: no cause
};
// The calling thread's: of its last call that failed.
Cause& threadCause() noexcept;

// Whether a call keeps what it moved: for the trace line or the observer.
inline bool on() { return active.load(std::memory_order_relaxed) != 0; }
inline bool observed() { return (active.load(std::memory_order_relaxed) & observing) != 0; }
inline bool recorded() { return (active.load(std::memory_order_relaxed) & recording) != 0; }

// What the bytes of Call::bytes are, for the observer (none: moved nothing,
// as viSPrintf's); cut: only the first shownBytes of count are there.
enum BytesKind : unsigned { none = 0, sent = 1u << 12, received = 1u << 13, cut = 1u << 14 };

class Call {
 public:
  Call(const char* operation, ViObject vi) noexcept : operation_(operation), vi_(vi) {
    if (on()) start_ = std::chrono::steady_clock::now();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The bytes the call moved (written, read, or formatted and sent); kept by
  // pointer until done(). Only the first 256 are shown, with count.
  void bytes(const void* data, std::size_t count, unsigned kind = none) noexcept {
    data_ = data;
    count_ = count;
    has_ |= hasBytes | kind;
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
  // Why the call failed, in a few words (kept by pointer until done()).
  void reason(const char* text) noexcept {
    reason_ = text;
    has_ |= hasReason;
  }
  const char* reasonGiven() const noexcept { return has(hasReason) ? reason_ : nullptr; }
  // The same from text that may not outlive the call (a transport's note,
  // a certificate's fingerprints): copied into this thread's own buffer,
  // and only when no reason was given already.
  void reasonCopy(std::string_view text) noexcept;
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

  // The session's resource name, for the observer: copied into this
  // thread's own buffer (the session may be closed before done(); a buffer in
  // the Call would grow every call's frame).
  void resource(const char* name) noexcept;
  // What a formatted read took from the device, for the observer (the
  // trace line shows reply()): the first shown of count bytes, by pointer.
  void arrived(const void* data, std::size_t shown, std::size_t count) noexcept {
    arrived_ = data;
    arrivedShown_ = shown;
    arrivedCount_ = count;
    has_ |= hasArrived;
  }

  // No line for this call (a flush that found nothing to discard: the
  // drain before every query would fill the trace otherwise).
  void omit() noexcept { has_ |= omitted; }

  // What the recorder takes from the call (core/recorder.hpp): its name,
  // when it started (set while on()), and the number and value given.
  const char* operation() const noexcept { return operation_; }
  std::chrono::steady_clock::time_point started() const noexcept { return start_; }
  bool numberGiven(unsigned long* out) const noexcept {
    if (has(hasNumber)) *out = number_;
    return has(hasNumber);
  }
  bool valueGiven(ViAttrState* out) const noexcept {
    if (has(hasValue)) *out = value_;
    return has(hasValue);
  }

  // Writes the line (when tracing), tells the observer, keeps a failure's
  // cause for the thread, and returns status.
  ViStatus done(ViStatus status) noexcept {
    if (on()) finish(status);
    if (status < VI_SUCCESS) threadCause().note(status, reasonGiven());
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
    hasResource = 1u << 9,
    hasArrived = 1u << 10,
    // 12 to 14: BytesKind
  };
  bool has(unsigned bits) const { return (has_ & bits) != 0; }
  void finish(ViStatus status) noexcept;
  void write(ViStatus status) noexcept;
  void notify() noexcept;
  void tellObserver(KeloxIoObserver observe) noexcept;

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
  const void* arrived_;
  std::size_t arrivedShown_;
  std::size_t arrivedCount_;
};

}  // namespace kelox::visa::trace
