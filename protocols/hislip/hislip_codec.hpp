// HiSLIP (IVI-6.1, versions 1.0, 1.1 and 2.0) messages: the 16-byte header, the
// message types and codes, and a framer that cuts a byte stream into
// messages. Header-only and free of VISA types: the bundled VISA's client,
// the simulator's server, the tests and the fuzz target share it.
//
// Every message is "HS", type, control code, a 32-bit parameter and a 64-bit
// payload length (big-endian), then the payload. The framer refuses a
// length over the cap its owner gives before it keeps a byte of the
// payload, so a hostile peer costs at most that cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kelox::hislip {

inline constexpr std::uint16_t defaultPort = 4880;
inline constexpr std::size_t headerSize = 16;
inline constexpr std::uint8_t prologue0 = 'H', prologue1 = 'S';

// Protocol versions as the Initialize messages carry them: major << 8 | minor.
inline constexpr std::uint16_t version10 = 0x0100, version11 = 0x0101, version20 = 0x0200;

// Message ids start here, step by 2 and start again after a device clear.
inline constexpr std::uint32_t firstMessageId = 0xFFFFFF00u;

enum class Type : std::uint8_t {
  initialize = 0,
  initializeResponse = 1,
  fatalError = 2,
  error = 3,
  asyncLock = 4,
  asyncLockResponse = 5,
  data = 6,
  dataEnd = 7,
  deviceClearComplete = 8,
  deviceClearAcknowledge = 9,
  asyncRemoteLocalControl = 10,
  asyncRemoteLocalResponse = 11,
  trigger = 12,
  interrupted = 13,
  asyncInterrupted = 14,
  asyncMaximumMessageSize = 15,
  asyncMaximumMessageSizeResponse = 16,
  asyncInitialize = 17,
  asyncInitializeResponse = 18,
  asyncDeviceClear = 19,
  asyncServiceRequest = 20,
  asyncStatusQuery = 21,
  asyncStatusResponse = 22,
  asyncDeviceClearAcknowledge = 23,
  asyncLockInfo = 24,
  asyncLockInfoResponse = 25,
  // 2.0: descriptors, and the secure connection (TLS, then SASL).
  getDescriptors = 26,
  getDescriptorsResponse = 27,
  startTls = 28,
  asyncStartTls = 29,
  asyncStartTlsResponse = 30,
  endTls = 31,
  asyncEndTls = 32,
  asyncEndTlsResponse = 33,
  getSaslMechanismList = 34,
  getSaslMechanismListResponse = 35,
  authenticationStart = 36,
  authenticationExchange = 37,
  authenticationResult = 38,
};
// The last type of 2.0; 39..127 are reserved, 128..255 vendor-defined.
inline constexpr std::uint8_t lastKnownType = 38;
inline constexpr std::uint8_t firstVendorType = 128;

// Control-code bits.
inline constexpr std::uint8_t rmtDelivered = 0x01;         // Data, DataEnd, Trigger, StatusQuery
inline constexpr std::uint8_t preferOverlap = 0x01;        // InitializeResponse, clear acknowledges
// 2.0's feature bits, in InitializeResponse and the device-clear messages.
inline constexpr std::uint8_t encryptionMandatory = 0x02;
inline constexpr std::uint8_t initialEncryption = 0x04;  // TLS before anything else
// AsyncInitializeResponse's control code: the server has secure connections.
inline constexpr std::uint8_t secureConnectionSupported = 0x01;
// AsyncStartTLSResponse and AsyncEndTLSResponse: try again, done, refused.
inline constexpr std::uint8_t tlsBusy = 0, tlsSuccess = 1, tlsError = 3;
// AuthenticationResult's control code.
inline constexpr std::uint8_t authenticationSucceeded = 1;

// AsyncLock's control code and AsyncLockResponse's.
inline constexpr std::uint8_t lockRelease = 0, lockRequest = 1;
inline constexpr std::uint8_t lockFailure = 0, lockSuccess = 1, lockSharedReleased = 2,
                              lockError = 3;

// FatalError codes.
enum class Fatal : std::uint8_t {
  unidentified = 0,
  badHeader = 1,
  channelsNotReady = 2,
  badInitialization = 3,
  tooManyClients = 4,
  secureConnectionFailed = 5,
};
// Error codes.
enum class Nonfatal : std::uint8_t {
  unidentified = 0,
  unknownType = 1,
  unknownControl = 2,
  unknownVendorType = 3,
  tooLarge = 4,
  authenticationFailed = 5,
};

struct Header {
  std::uint8_t type = 0;
  std::uint8_t control = 0;
  std::uint32_t parameter = 0;
  std::uint64_t length = 0;
};

inline void putHeader(const Header& h, std::uint8_t* out) {
  out[0] = prologue0;
  out[1] = prologue1;
  out[2] = h.type;
  out[3] = h.control;
  for (int i = 0; i < 4; ++i) out[4 + i] = std::uint8_t(h.parameter >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) out[8 + i] = std::uint8_t(h.length >> (56 - 8 * i));
}

// The header of bytes [0, 16); false when the prologue is not "HS".
inline bool getHeader(const std::uint8_t* in, Header* h) {
  if (in[0] != prologue0 || in[1] != prologue1) return false;
  h->type = in[2];
  h->control = in[3];
  h->parameter = 0;
  for (int i = 0; i < 4; ++i) h->parameter = h->parameter << 8 | in[4 + i];
  h->length = 0;
  for (int i = 0; i < 8; ++i) h->length = h->length << 8 | in[8 + i];
  return true;
}

// One whole message: header and payload.
inline std::vector<std::uint8_t> message(Type type, std::uint8_t control, std::uint32_t parameter,
                                         std::string_view payload = {}) {
  std::vector<std::uint8_t> out(headerSize + payload.size());
  putHeader({static_cast<std::uint8_t>(type), control, parameter, payload.size()}, out.data());
  if (!payload.empty()) std::memcpy(out.data() + headerSize, payload.data(), payload.size());
  return out;
}

// The 4-byte payload of AsyncStartTLS and AsyncEndTLS: a message id.
inline std::string u32Payload(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

// The 8-byte payload of the maximum-message-size pair.
inline std::string u64Payload(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (56 - 8 * i));
  return s;
}
inline bool getU64Payload(std::string_view p, std::uint64_t* v) {
  if (p.size() != 8) return false;
  *v = 0;
  for (unsigned char c : p) *v = *v << 8 | c;
  return true;
}

// Parameter fields of the two Initialize messages.
inline std::uint32_t initializeParameter(std::uint16_t version, std::uint16_t vendor) {
  return std::uint32_t(version) << 16 | vendor;
}
inline std::uint16_t upper16(std::uint32_t p) { return std::uint16_t(p >> 16); }
inline std::uint16_t lower16(std::uint32_t p) { return std::uint16_t(p & 0xFFFF); }

// Message ids compare in a ring: a is at or after b when it lies less than
// half the ring ahead (ids wrap from 0xFFFFFFFE to 0).
inline bool idAtOrAfter(std::uint32_t a, std::uint32_t b) {
  return std::uint32_t(a - b) < 0x80000000u;
}

// Cuts one channel's byte stream into messages. feed() appends what arrived;
// next() gives each complete message in turn.
class Framer {
 public:
  enum class Result {
    message,    // *h and payload() hold the next message
    needMore,   // not a whole message yet
    badHeader,  // the prologue is not "HS": the stream cannot be followed
    tooLarge,   // *h holds a header whose payload is over the cap
  };

  explicit Framer(std::uint64_t maxPayload) : max_(maxPayload) {}

  void feed(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;  // an empty piece may come with no buffer at all
    std::memcpy(reserve(n), data, n);
    end_ += n;
  }
  // Room for n more bytes at the end, filled by a read; commit() says how
  // many arrived. The storage only grows (and is zero-filled only then), so
  // a read into it costs no clearing.
  std::uint8_t* reserve(std::size_t n) {
    compact();
    if (buffer_.size() < end_ + n) buffer_.resize(end_ + n);
    return buffer_.data() + end_;
  }
  void commit(std::size_t n) { end_ += n; }

  Result next(Header* h) {
    payload_ = {};
    const std::size_t have = end_ - start_;
    if (have < headerSize) return Result::needMore;
    if (!getHeader(buffer_.data() + start_, h)) return Result::badHeader;
    if (h->length > max_) return Result::tooLarge;
    if (have - headerSize < h->length) return Result::needMore;
    payload_ = std::string_view(reinterpret_cast<const char*>(buffer_.data() + start_ + headerSize),
                                static_cast<std::size_t>(h->length));
    start_ += headerSize + static_cast<std::size_t>(h->length);
    return Result::message;
  }
  // The payload of the message next() gave last; valid until the next feed
  // or reserve.
  std::string_view payload() const { return payload_; }
  std::size_t buffered() const { return end_ - start_; }
  // What arrived past the last message, taken out (the bytes of a TLS
  // stream that begins right behind the message that started it).
  std::string takeBuffered() {
    std::string rest(reinterpret_cast<const char*>(buffer_.data() + start_), end_ - start_);
    start_ = end_ = 0;
    return rest;
  }
  void setMaxPayload(std::uint64_t max) { max_ = max; }

 private:
  // Moves what is not yet taken to the front.
  void compact() {
    if (start_ == 0) return;
    if (end_ > start_) std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }

  std::uint64_t max_;
  std::vector<std::uint8_t> buffer_;  // storage; bytes [start_, end_) are not yet taken
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string_view payload_;
};

}  // namespace kelox::hislip
