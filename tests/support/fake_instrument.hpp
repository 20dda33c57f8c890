// A scripted fake instrument for the tests: it listens on 127.0.0.1 (a free
// port) or serves a pseudo-terminal, records every line it receives, and
// answers chosen lines with exact reply bytes. It can stay silent, answer
// late, answer in pieces, stream without end, or drop the connection before,
// in the middle of, or after a reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelox::test {

using namespace std::chrono_literals;

// What the fake does when a given line arrives.
struct Response {
  std::string bytes;                      // sent as the reply; empty: no reply
  std::chrono::milliseconds delay{0};     // wait before the first byte (after earlier replies:
                                          // replies leave in line order)
  std::size_t chunkSize = 0;              // 0: one piece; else pieces of this many bytes
  std::chrono::milliseconds chunkGap{0};  // pause between pieces
  enum class Close { never, before, midway, after } close = Close::never;
  bool endless = false;  // send bytes again and again, for ever (a streaming peer)
};

class FakeInstrument {
 public:
  enum class Transport { tcp, pty };

  explicit FakeInstrument(Transport transport = Transport::tcp);
  ~FakeInstrument();
  FakeInstrument(const FakeInstrument&) = delete;
  FakeInstrument& operator=(const FakeInstrument&) = delete;

  // VISA resource name to open: "TCPIP0::127.0.0.1::<port>::SOCKET" or
  // "ASRL/dev/pts/<n>::INSTR".
  std::string resource() const;
  std::uint16_t port() const;  // 0 for a pseudo-terminal

  // Answer every arrival of line (received without its line feed) with r.
  void on(const std::string& line, Response r);
  void on(const std::string& line, const std::string& bytes) { on(line, Response{bytes}); }
  // One-shot answers, used in order before the permanent one.
  void once(const std::string& line, Response r);
  void once(const std::string& line, const std::string& bytes) { once(line, Response{bytes}); }
  // Convenience: "*ESR?" answered with the number and a line feed.
  void esr(int value) { on("*ESR?", std::to_string(value) + "\n"); }
  // Forget every answer (lines with no answer get none).
  void clearAnswers();

  // Lines received so far, in order, without their line feeds (a CR stays),
  // once no new byte has arrived for a short settle time.
  std::vector<std::string> lines() const;
  // Waits (bounded) until at least n lines have arrived, then as lines().
  std::vector<std::string> waitLines(std::size_t n, std::chrono::milliseconds timeout = 5s) const;
  // Every byte received so far, as received.
  std::string received() const;
  void clearLines();

  // Connections accepted so far, and whether one is open now.
  int connectionsAccepted() const;
  bool connected() const;
  // Sends bytes unasked on the open connection (a late or stray reply).
  void sendUnasked(const std::string& bytes);
  // Closes the open connection now.
  void dropConnection();
  // Waits (bounded) until every reply due so far, delayed ones included, has
  // been handed to the peer; false on time-out. Lets a test make sure a late
  // reply is already waiting at the client before its next step.
  bool waitRepliesSent(std::chrono::milliseconds timeout = 5s) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelox::test
