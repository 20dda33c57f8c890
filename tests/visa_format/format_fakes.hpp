// In-memory ends for the format engine: a sink that keeps what it is given
// and where each message ended, a source that serves one message from a
// string (and can fail after some bytes), and variadic front ends.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "format/format.hpp"

namespace kelox::test {

class StringSink : public kelox::visa::format::Sink {
 public:
  ViStatus put(const char* data, std::size_t count) override {
    ++puts;
    if (putFailure != VI_SUCCESS) return putFailure;
    bytes.append(data, count);
    return VI_SUCCESS;
  }
  ViStatus endOfMessage() override {
    messages.push_back(bytes.substr(messageStart_));
    messageStart_ = bytes.size();
    return endFailure;
  }

  std::string bytes;
  std::vector<std::string> messages;  // the bytes of each ended message
  int puts = 0;
  ViStatus putFailure = VI_SUCCESS;
  ViStatus endFailure = VI_SUCCESS;

 private:
  std::size_t messageStart_ = 0;
};

class StringSource : public kelox::visa::format::Source {
 public:
  explicit StringSource(std::string bytes, std::size_t failAfter = std::string::npos,
                        ViStatus failure = VI_SUCCESS)
      : bytes_(std::move(bytes)), failAfter_(failAfter), failure_(failure) {}

  ViStatus peek(int* byte) override {
    if (position_ >= failAfter_) return failure_;
    *byte = position_ < bytes_.size() ? static_cast<unsigned char>(bytes_[position_]) : -1;
    return VI_SUCCESS;
  }
  void consume() override {
    if (position_ < bytes_.size()) ++position_;
  }

  // What the scan left unread.
  std::string rest() const { return bytes_.substr(position_); }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  std::size_t failAfter_;
  ViStatus failure_;
};

inline ViStatus printTo(kelox::visa::format::Sink& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const ViStatus status = kelox::visa::format::print(sink, format, &args);
  va_end(args);
  return status;
}

inline ViStatus scanFrom(kelox::visa::format::Source& source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const ViStatus status = kelox::visa::format::scan(source, format, &args);
  va_end(args);
  return status;
}

// The same scan without the engine's shortcut for "%ld".
inline ViStatus scanGeneralFrom(kelox::visa::format::Source& source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const ViStatus status = kelox::visa::format::detail::scanGeneral(source, format, &args);
  va_end(args);
  return status;
}

}  // namespace kelox::test
