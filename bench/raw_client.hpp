// The physical limit: a plain blocking TCP client (TCP_NODELAY) that writes
// the bytes the driver writes and reads the replies it reads, with nothing
// on top of the socket calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelox::bench {

class RawClient {
 public:
  // blocking: one read() that sleeps until the reply is there (the limit).
  // polled: a non-blocking recv(), and after EAGAIN a poll() and a second
  // recv(), the way the bundled VISA reads; it shows what that pattern costs.
  enum class Wait { blocking, polled };

  // Connects to 127.0.0.1:port; ok() tells whether it worked.
  explicit RawClient(std::uint16_t port, Wait wait = Wait::blocking);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Sends every byte of line (which carries its own line feed).
  bool write(std::string_view line);
  // Reads one reply line (up to and with its line feed) into buffer; the
  // reply length, or 0 on error, time-out or a reply longer than capacity.
  std::size_t readLine(char* buffer, std::size_t capacity);
  // write, then readLine.
  std::size_t query(std::string_view line, char* buffer, std::size_t capacity);

 private:
  long readSome(char* buffer, std::size_t capacity);

  int fd_ = -1;
  Wait wait_;
};

}  // namespace kelox::bench
