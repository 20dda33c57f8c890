// A minimal instrument stand-in for benchmarks: listens on 127.0.0.1 (a free
// port) and answers a query line "<header>?" with "<header> <value>\n" and
// "*ESR?" with "0\n"; other lines get no answer. One thread per connection,
// all stopped and joined by the destructor. With a CPU number every thread
// of the responder runs on that CPU.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelox::bench {

class LoopbackResponder {
 public:
  explicit LoopbackResponder(int cpu = -1);
  ~LoopbackResponder();
  LoopbackResponder(const LoopbackResponder&) = delete;
  LoopbackResponder& operator=(const LoopbackResponder&) = delete;

  std::uint16_t port() const { return port_; }
  // "TCPIP0::127.0.0.1::<port>::SOCKET"
  std::string resource() const;
  // The value given for header (default "12.500"), e.g. value("OUTP", "ON").
  void value(const std::string& header, const std::string& text);

  // The reply to one line (without its line feed); empty for no reply.
  std::string replyTo(const std::string& line);

 private:
  void acceptLoop();
  void serve(int fd);
  bool waitReadable(int fd);  // false once the responder is stopping

  int cpu_ = -1;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> workers_;                        // guarded by m_
  std::map<std::string, std::string, std::less<>> values_;  // guarded by m_
};

}  // namespace kelox::bench
