// Command transport: one line per command or query, written with one
// viWrite; one reply read per query, its value text extracted.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>

#include "frame/reply.hpp"
#include "frame/settings.hpp"

namespace {

// Byte count of every reply read.
constexpr ViUInt32 replyCapacity = 2048;

// Lines up to this length are built on the stack: every line the driver
// builds itself fits, so a set or a get takes no heap memory.
constexpr std::size_t stackLineCapacity = 2048 + 64;

// Writes the parts, then one line feed, in one viWrite.
ViStatus writeLine(ViSession vi, std::initializer_list<std::string_view> parts) noexcept {
  std::size_t length = 1;
  for (std::string_view part : parts) length += part.size();
  if (length > UINT32_MAX) return VI_ERROR_ALLOC;

  char onStack[stackLineCapacity];
  std::unique_ptr<char[]> onHeap;
  char* line = onStack;
  if (length > sizeof onStack) {
    onHeap.reset(new (std::nothrow) char[length]);
    if (!onHeap) return VI_ERROR_ALLOC;
    line = onHeap.get();
  }
  char* end = line;
  for (std::string_view part : parts) {
    std::memcpy(end, part.data(), part.size());
    end += part.size();
  }
  *end = '\n';
  return viWrite(vi, reinterpret_cast<ViConstBuf>(line), static_cast<ViUInt32>(length), VI_NULL);
}

// The write, then (unless it failed) the event-status check.
ViStatus writeAndCheck(ViSession vi, std::initializer_list<std::string_view> parts) noexcept {
  const ViStatus status = writeLine(vi, parts);
  if (status < VI_SUCCESS) return status;
  return kelox_checkInstrumentStatus(vi);
}

// A read that ended on its count, with no line end seen, left the rest of
// the reply waiting: read and drop it, all within one session time-out, so
// that the next query gets its own reply.
ViStatus discardRestOfReply(ViSession vi) noexcept {
  ViUInt32 timeoutMs = 0;
  ViStatus status = viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeoutMs);
  if (status < VI_SUCCESS) return status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

  unsigned char scratch[replyCapacity];
  for (;;) {
    ViUInt32 received = 0;
    status = viRead(vi, scratch, sizeof scratch, &received);
    if (status < VI_SUCCESS) return status;
    const bool lineEnded = received > 0 && scratch[received - 1] == '\n';
    if (status != VI_SUCCESS_MAX_CNT || lineEnded) return VI_SUCCESS;
    if (std::chrono::steady_clock::now() >= deadline) return VI_ERROR_TMO;
  }
}

}  // namespace

ViStatus kelox_sendCommand(ViSession vi, const char* command) noexcept {
  if (command == nullptr) return VI_ERROR_PARAMETER2;
  return writeAndCheck(vi, {command});
}

ViStatus kelox_sendCommandWithText(ViSession vi, const char* header, const char* text,
                                   ViStatus code) noexcept {
  if (text == nullptr) return code;
  if (header == nullptr) return VI_ERROR_PARAMETER2;
  return writeAndCheck(vi, {header, " ", text});
}

ViStatus kelox_queryReply(ViSession vi, const char* query, char* valueText, ViUInt32 capacity,
                          ViStatus code) noexcept {
  CallRecord call;
  return kelox_queryReply(vi, query, valueText, capacity, code, call);
}

ViStatus kelox_queryReply(ViSession vi, const char* query, char* valueText, ViUInt32 capacity,
                          ViStatus code, CallRecord& call) noexcept {
  if (valueText == nullptr) return code;
  if (query == nullptr) return VI_ERROR_PARAMETER2;

  ViStatus status = writeLine(vi, {query});
  if (status < VI_SUCCESS) return status;

  unsigned char reply[replyCapacity];
  ViUInt32 received = 0;
  status = viRead(vi, reply, replyCapacity, &received);
  if (status < VI_SUCCESS) return status;
  const bool truncated =
      status == VI_SUCCESS_MAX_CNT && !(received > 0 && reply[received - 1] == '\n');
  if (truncated) {
    status = discardRestOfReply(vi);
    if (status < VI_SUCCESS) return status;
  }

  status = kelox_checkInstrumentStatus(vi, call);
  if (status < VI_SUCCESS) return status;

  // A reply that did not fit the value text gives no value at all.
  if (truncated || received >= capacity) return KELOX_WARNING_SMALL_BUFFER;

  std::string_view value;
  if (!kelox_extractValueText({reinterpret_cast<const char*>(reply), received}, &value))
    return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  // received < capacity, so the value and its NUL fit.
  std::memcpy(valueText, value.data(), value.size());
  valueText[value.size()] = '\0';
  return status;
}
