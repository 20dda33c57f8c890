// A scripted fake VXI-11 device for the tests: port mapper and core channel
// on one loopback port (GETPORT answers that port), one connection at a
// time. It records every call's arguments and answers from a plan; without
// a plan it echoes: what is written is read back, with END at its end.
// Planned answers can carry a device error, come late, come after a reply
// with another xid, come in fragments, be oversized or cut short, close the
// connection instead, or never come while the device floods the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelox::test {

struct Vxi11Answer {
  std::uint32_t error = 0;
  std::uint32_t reason = 0x04;       // device_read: END by default
  std::string data;                  // device_read data; device_readstb: data[0] is the byte
  std::chrono::milliseconds delay{0};
  std::uint32_t takeAtMost = 0xFFFFFFFFu;  // device_write: the bytes it takes
  enum class Trick {
    none,
    staleFirst,    // a reply with the previous call's xid goes first
    wrongXidOnly,  // only a reply with another xid (the call never gets its own)
    fragmented,    // the reply record in 3-byte fragments
    oversized,     // a record mark announcing more than any client takes
    cutShort,      // half the reply, then the connection closes
    close,         // no reply: the connection closes
    // No reply; until the client sends its next call (or goes, or 20 s):
    emptyFragments,  // zero-length, non-final record fragments
    otherReplies,    // whole replies with other xids
  } trick = Trick::none;
};

class FakeVxi11 {
 public:
  FakeVxi11();
  ~FakeVxi11();
  FakeVxi11(const FakeVxi11&) = delete;
  FakeVxi11& operator=(const FakeVxi11&) = delete;

  std::uint16_t port() const;
  // "TCPIP0::127.0.0.1::inst0::INSTR"; open it with the port mapper
  // override set to port().
  std::string resource() const;

  // The maxRecvSize create_link announces (default 1024).
  void setMaxRecvSize(std::uint32_t size);
  // The abortPort create_link announces (default 0).
  void setAbortPort(std::uint32_t port);
  // Answers the next call of this core procedure (one-shot, in order).
  void plan(std::uint32_t proc, Vxi11Answer answer);

  struct Call {
    std::uint32_t proc;
    std::vector<std::uint8_t> args;  // the XDR argument body
  };
  // The core-channel calls received so far, of one procedure or all (proc 0).
  std::vector<Call> calls(std::uint32_t proc = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelox::test
