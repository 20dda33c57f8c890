// The USBTMC bulk message header (12 bytes, little-endian) and the USB488
// class request codes the simulator answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelox::sim::usbtmc {

inline constexpr std::size_t headerSize = 12;

enum MsgId : std::uint8_t {
  devDepMsgOut = 1,
  requestDevDepMsgIn = 2,  // on bulk-out: "send me up to N bytes"
  devDepMsgIn = 2,         // on bulk-in: the answer
  vendorSpecificOut = 126,
  requestVendorSpecificIn = 127,
  trigger488 = 128,
};

// bmTransferAttributes
inline constexpr std::uint8_t attrEom = 0x01, attrTermCharEnabled = 0x02;

struct Header {
  std::uint8_t msgId = 0;
  std::uint8_t bTag = 0;
  std::uint32_t transferSize = 0;
  std::uint8_t attributes = 0;
  std::uint8_t termChar = 0;
};

inline std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// The header at p, or nullopt when bTag's inverse does not match or bTag is 0.
inline std::optional<Header> parseHeader(const unsigned char* p) {
  if (p[1] == 0 || static_cast<unsigned char>(~p[1]) != p[2]) return std::nullopt;
  Header h;
  h.msgId = p[0];
  h.bTag = p[1];
  h.transferSize = le32(p + 4);
  h.attributes = p[8];
  h.termChar = p[9];
  return h;
}

// A DEV_DEP_MSG_IN transfer: the header, the data, zeros to a multiple of 4.
inline std::string devDepMsgInTransfer(std::uint8_t bTag, std::string_view data, bool eom) {
  std::string t(headerSize, '\0');
  t[0] = static_cast<char>(devDepMsgIn);
  t[1] = static_cast<char>(bTag);
  t[2] = static_cast<char>(~bTag);
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<char>(n >> (8 * i));
  t[8] = eom ? attrEom : 0;
  t.append(data);
  t.append((4 - t.size() % 4) % 4, '\0');
  return t;
}

// The padded size of a bulk-out message whose header says n data bytes.
inline std::size_t paddedMessageSize(std::uint32_t n) {
  return headerSize + (static_cast<std::size_t>(n) + 3) / 4 * 4;
}

// Control requests (bRequest) of USBTMC and USB488.
enum Request : std::uint8_t {
  initiateAbortBulkOut = 1,
  checkAbortBulkOutStatus = 2,
  initiateAbortBulkIn = 3,
  checkAbortBulkInStatus = 4,
  initiateClear = 5,
  checkClearStatus = 6,
  getCapabilities = 7,
  indicatorPulse = 64,
  readStatusByte = 128,
  renControl = 160,
  goToLocal = 161,
  localLockout = 162,
};

enum Status : std::uint8_t {
  statusSuccess = 0x01,
  statusPending = 0x02,
  statusFailed = 0x80,
  statusTransferNotInProgress = 0x81,
};

}  // namespace kelox::sim::usbtmc
