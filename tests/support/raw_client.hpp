// A plain blocking client for the fake's own tests: a TCP socket or an opened
// pseudo-terminal slave, with every read bounded so a fault fails, not hangs.
#pragma once

#include <cstdint>
#include <string>

namespace kelox::test {

class RawClient {
 public:
  static RawClient tcp(std::uint16_t port);
  static RawClient tty(const std::string& path);
  RawClient(RawClient&& other) noexcept;
  RawClient& operator=(RawClient&&) = delete;
  ~RawClient();

  void send(const std::string& bytes);
  // Reads up to and including the next line feed; stops early at end of stream or after 5 s.
  std::string readLine();
  // Reads exactly n bytes, or fewer at end of stream or after 5 s.
  std::string readBytes(std::size_t n);
  // Reads until the peer closes (or 5 s of silence); returns what came before.
  std::string readToEnd();
  // Whether a read has seen a clean end of stream (not a reset).
  bool ended() const { return ended_; }
  void close();

 private:
  explicit RawClient(int fd) : fd_(fd) {}
  // One read of at most n bytes: >0 bytes, 0 end of stream, -1 nothing within 5 s.
  long readSome(char* buf, std::size_t n);
  int fd_ = -1;
  bool ended_ = false;
};

}  // namespace kelox::test
