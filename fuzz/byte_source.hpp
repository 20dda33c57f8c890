// A scan source over fixed bytes, shaped like one message of a session whose
// termination character is enabled: the message ends after the first line
// feed is consumed, or at the end of the bytes (END).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

#include "format/format.hpp"

namespace kelox::fuzz {

class ByteSource final : public kelox::visa::format::Source {
 public:
  explicit ByteSource(std::string_view bytes) : bytes_(bytes) {}

  ViStatus peek(int* byte) override {
    *byte = ended() ? -1 : static_cast<unsigned char>(bytes_[pos_]);
    return VI_SUCCESS;
  }
  void consume() override {
    if (ended()) return;
    lineEnded_ = bytes_[pos_] == '\n';
    ++pos_;
  }
  std::size_t consumed() const { return pos_; }

 private:
  bool ended() const { return lineEnded_ || pos_ >= bytes_.size(); }
  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool lineEnded_ = false;
};

// The engine takes a va_list; this builds one from the arguments given.
inline ViStatus scanWith(kelox::visa::format::Source& source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const ViStatus status = kelox::visa::format::scan(source, format, &args);
  va_end(args);
  return status;
}

}  // namespace kelox::fuzz
