// The output side of print: bytes are gathered in a small fixed buffer and
// handed to the sink in chunks, so a short format costs no heap and few calls.
#pragma once

#include <cstddef>

#include "format/format.hpp"

namespace kelox::visa::format::detail {

class Output {
 public:
  explicit Output(Sink& sink) noexcept : sink_(sink) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  ViStatus put(const char* data, std::size_t count) noexcept;
  ViStatus fill(char c, std::size_t count) noexcept;
  // Passes what is gathered to the sink.
  ViStatus flush() noexcept;
  // A line feed that ends the message: put, flushed, then the sink's
  // endOfMessage.
  ViStatus endMessage() noexcept;

 private:
  static constexpr std::size_t capacity = 256;
  Sink& sink_;
  std::size_t used_ = 0;
  char buffer_[capacity];
};

}  // namespace kelox::visa::format::detail
