// A scripted fake HiSLIP server for the tests, on a loopback port: one
// session (the first connection is its sync channel, the second its async
// channel). It answers the handshake itself, as its settings say, records
// every message of both channels byte for byte, and hands every other
// message to the test's script, which answers on either channel (or not).
// Also a bare client of the protocol, for tests that speak it by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hislip/hislip_codec.hpp"

namespace kelox::test {

struct HislipMessage {
  kelox::hislip::Header header;
  std::string payload;
  std::string bytes;  // header and payload as they came
};

// The bytes of one message, for expectations.
std::string hislipBytes(kelox::hislip::Type type, std::uint8_t control, std::uint32_t parameter,
                        std::string_view payload = {});

class FakeHislip {
 public:
  struct Settings {
    std::uint8_t initializeControl = 0;  // InitializeResponse's: overlap preference, encryption
    std::uint16_t version = kelox::hislip::version11;
    std::uint16_t sessionId = 0x0102;
    std::uint64_t maxMessage = 1u << 20;  // AsyncMaximumMessageSizeResponse's
    // false: the message goes to the script, which answers as it likes (or not).
    bool answerInitialize = true;
    bool answerAsyncInitialize = true;
    bool answerMaximumMessageSize = true;
    // false: messages are counted, not kept (a flood of them costs no memory).
    bool record = true;
  };
  // Runs on the server's thread for each message beyond the handshake.
  using Script = std::function<void(FakeHislip&, bool async, const HislipMessage&)>;

  explicit FakeHislip(Script script, Settings settings);
  explicit FakeHislip(Script script) : FakeHislip(std::move(script), Settings{}) {}
  ~FakeHislip();
  FakeHislip(const FakeHislip&) = delete;
  FakeHislip& operator=(const FakeHislip&) = delete;

  std::uint16_t port() const;
  // "TCPIP0::127.0.0.1::hislip0,<port>::INSTR"
  std::string resource() const;

  void send(bool async, const std::string& bytes);
  void send(bool async, kelox::hislip::Type type, std::uint8_t control, std::uint32_t parameter,
            std::string_view payload = {});
  // Closes one channel (the test's script may call it).
  void close(bool async);

  // Every message received on one channel so far, the handshake included.
  std::vector<HislipMessage> received(bool async) const;
  // The messages' bytes, concatenated.
  std::string receivedBytes(bool async) const;
  // The payload bytes of every Data and DataEnd received, recorded or not.
  std::uint64_t dataBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A client speaking HiSLIP by hand over its two channels: the handshake,
// then messages and their answers, every wait bounded.
class RawHislipClient {
 public:
  RawHislipClient(std::uint16_t port, std::string_view subAddress = "hislip0");
  ~RawHislipClient();
  bool ok() const { return sync_ >= 0 && async_ >= 0; }
  std::uint16_t sessionId() const { return session_; }
  void send(bool async, kelox::hislip::Type type, std::uint8_t control, std::uint32_t parameter,
            std::string_view payload = {});
  // The next message on one channel; header type 0xFF when none came in time.
  HislipMessage next(bool async, int boundMs = 5000);

 private:
  int sync_ = -1, async_ = -1;
  std::uint16_t session_ = 0;
  kelox::hislip::Framer syncIn_{1u << 20}, asyncIn_{1u << 20};
};

}  // namespace kelox::test
