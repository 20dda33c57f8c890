// The input side of scan: the source's bytes one at a time, with a count of
// those consumed (for %n) and the source's errors kept as statuses.
#pragma once

#include <cstddef>

#include "format/format.hpp"

namespace kelox::visa::format::detail {

class Input {
 public:
  explicit Input(Source& source) noexcept : source_(source) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The next byte (0..255) in *byte, or -1 once the message has ended. An
  // error of the source (time-out, lost connection) is returned as it is.
  ViStatus peek(int* byte) noexcept {
    if (!peeked_) {
      const ViStatus status = source_.peek(&next_);
      if (status < VI_SUCCESS) return status;
      peeked_ = true;
    }
    *byte = next_;
    return VI_SUCCESS;
  }

  // Consumes the byte the last peek returned (never the end).
  void consume() noexcept {
    source_.consume();
    peeked_ = false;
    ++consumed_;
  }

  std::size_t consumed() const noexcept { return consumed_; }

 private:
  Source& source_;
  int next_ = -1;
  bool peeked_ = false;
  std::size_t consumed_ = 0;
};

}  // namespace kelox::visa::format::detail
