/*
 * Gathers bytes in one buffer and hands them to the sink in the order they came. They move on when
 * the buffer has no room for more, when a piece is too large for it, or on a flush, which must
 * come last. Sink warnings count as success, errors are returned.
 */
#include "format/output.hpp"

#include <algorithm>
#include <cstring>

namespace kelox::visa::format::detail {

ViStatus Output::put(const char* data, std::size_t count) noexcept {
  if (count >= capacity) {  // large pieces go straight through
    // Bytes gathered earlier must leave first, or the output would change order.
    ViStatus status = flush();
    if (status == VI_SUCCESS) status = sink_.put(data, count);
    return status < VI_SUCCESS ? status : VI_SUCCESS;
  }
  if (count > capacity - used_) {
    ViStatus status = flush();
    if (status != VI_SUCCESS) return status;
  }
  std::memcpy(buffer_ + used_, data, count);
  used_ += count;
  return VI_SUCCESS;
}

ViStatus Output::fill(char c, std::size_t count) noexcept {
  while (count > 0) {
    if (used_ == capacity) {
      ViStatus status = flush();
      if (status != VI_SUCCESS) return status;
    }
    // 600 blanks into an empty buffer go out as 256 and 256, and 88 stay gathered.
    const std::size_t n = std::min(count, capacity - used_);
    std::memset(buffer_ + used_, c, n);
    used_ += n;
    count -= n;
  }
  return VI_SUCCESS;
}

ViStatus Output::flush() noexcept {
  if (used_ == 0) return VI_SUCCESS;
  const std::size_t n = used_;
  // Emptied before the send, so a chunk the sink refuses is dropped and not sent again.
  used_ = 0;
  ViStatus status = sink_.put(buffer_, n);
  return status < VI_SUCCESS ? status : VI_SUCCESS;
}

ViStatus Output::endMessage() noexcept {
  ViStatus status = put("\n", 1);
  if (status == VI_SUCCESS) status = flush();
  if (status != VI_SUCCESS) return status;
  status = sink_.endOfMessage();
  return status < VI_SUCCESS ? status : VI_SUCCESS;
}

}  // namespace kelox::visa::format::detail
