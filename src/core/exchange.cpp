// Command transport: one line per command or query, written with one
// viWrite; one reply read per query, its value text extracted; the
// event-status check; and the exchanges that go through VISA's formatted
// I/O as the driver has always made them (identification, condition
// register, raw text).
#include "core/exchange.hpp"

#include <time.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/typed_settings.hpp"

namespace kelox::driver {
namespace {

// Byte count of every reply read.
constexpr ViUInt32 replyCapacity = 2048;

// Lines up to this length are built on the stack: every line the driver
// builds itself fits, so a set or a get takes no heap memory.
constexpr std::size_t stackLineCapacity = commandLineCapacity + 64;

constexpr std::string_view eventStatusQuery = "*ESR?\n";


// Input that arrived before a query was sent (a line on connect, a reply
// sent twice) is no answer to it: drop what VISA holds and what the
// transport already has, without waiting.
ViStatus discardStaleInput(ViSession vi) noexcept {
  return viFlush(vi, VI_READ_BUF_DISCARD | VI_IO_IN_BUF_DISCARD);
}

// Writes the parts, a line feed, and `tail`, in one viWrite.
ViStatus writeLine(ViSession vi, std::initializer_list<std::string_view> parts,
                   std::string_view tail = {}) noexcept {
  std::size_t length = 1 + tail.size();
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
  *end++ = '\n';
  if (!tail.empty()) std::memcpy(end, tail.data(), tail.size());
  return viWrite(vi, reinterpret_cast<ViConstBuf>(line), static_cast<ViUInt32>(length), VI_NULL);
}

bool endsLine(const unsigned char* bytes, ViUInt32 count) noexcept {
  return count > 0 && bytes[count - 1] == '\n';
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
    if (status != VI_SUCCESS_MAX_CNT || endsLine(scratch, received)) return VI_SUCCESS;
    if (std::chrono::steady_clock::now() >= deadline) return VI_ERROR_TMO;
  }
}

// The reply to "*ESR?", read with the same scan whether the query went out
// alone or with the set's line. The bundled VISA's %ld stores a C long. The
// sentinel stays when the reply held no number: the event status is then
// unknown, and success would hide an instrument error.
ViStatus eventStatusOf(ViStatus scanStatus, long eventStatus) noexcept {
  if (scanStatus < VI_SUCCESS) return scanStatus;
  if (eventStatus == LONG_MIN) return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  return (eventStatus & eventStatusErrorMask) != 0 ? KELOX_ERROR_INSTRUMENT_ERROR : VI_SUCCESS;
}

}  // namespace

ViStatus checkInstrumentStatus(SessionUse& use) noexcept {
  const ViStatus status = use.lookupStatus();
  if (status < VI_SUCCESS || !use.stateChecking()) return status;

  const ViStatus flushed = discardStaleInput(use.vi());
  if (flushed < VI_SUCCESS) return flushed;
  long eventStatus = LONG_MIN;
  const ViStatus scanned = viQueryf(use.vi(), "*ESR?\n", "%ld", &eventStatus);
  return eventStatusOf(scanned, eventStatus);
}

ViStatus sendLine(SessionUse& use, std::initializer_list<std::string_view> parts) noexcept {
  if (use.closing()) return VI_ERROR_INV_OBJECT;
  if (use.stateChecking() && use.record()->packStatusQuery) {
    // The same bytes in the same order as a write and a check, in one write.
    ViStatus status = discardStaleInput(use.vi());
    if (status < VI_SUCCESS) return status;
    status = writeLine(use.vi(), parts, eventStatusQuery);
    if (status < VI_SUCCESS) return status;
    long eventStatus = LONG_MIN;
    const ViStatus scanned = viScanf(use.vi(), "%ld", &eventStatus);
    return eventStatusOf(scanned, eventStatus);
  }
  const ViStatus status = writeLine(use.vi(), parts);
  if (status < VI_SUCCESS) return status;
  return checkInstrumentStatus(use);
}

ViStatus queryReply(SessionUse& use, const char* query, char* valueText,
                    ViUInt32 capacity) noexcept {
  if (use.closing()) return VI_ERROR_INV_OBJECT;
  const ViSession vi = use.vi();
  ViStatus status = discardStaleInput(vi);
  if (status < VI_SUCCESS) return status;
  status = writeLine(vi, {query});
  if (status < VI_SUCCESS) return status;

  unsigned char reply[replyCapacity];
  ViUInt32 received = 0;
  status = viRead(vi, reply, replyCapacity, &received);
  if (status < VI_SUCCESS) return status;
  const bool truncated = status == VI_SUCCESS_MAX_CNT && !endsLine(reply, received);
  if (truncated) {
    status = discardRestOfReply(vi);
    if (status < VI_SUCCESS) return status;
  }

  status = checkInstrumentStatus(use);
  if (status < VI_SUCCESS) return status;

  // A reply that did not fit the value text gives no value at all.
  if (truncated || received >= capacity) return KELOX_WARNING_SMALL_BUFFER;

  std::string_view value;
  if (!extractValueText({reinterpret_cast<const char*>(reply), received}, &value))
    return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  // received < capacity, so the value and its NUL fit.
  std::memcpy(valueText, value.data(), value.size());
  valueText[value.size()] = '\0';
  return status;
}

ViStatus sendValues(ViSession vi, const char* header,
                    std::initializer_list<FormatArg> values) noexcept {
  char line[commandLineCapacity + 1];
  if (!formatValues(line, sizeof line, header, values)) return VI_ERROR_ALLOC;
  SessionUse use(vi);
  return sendLine(use, {line});
}

// ---- Whole-instrument exchanges --------------------------------------------

namespace {

// A scan format whose field width is that of a buffer of `capacity`
// characters (one kept for the terminating zero), written at compile time,
// so that no width is copied by hand next to its buffer.
template <std::size_t P, std::size_t S>
consteval std::array<char, P + S + 10> scanFormat(const char (&prefix)[P], std::size_t capacity,
                                                  const char (&suffix)[S]) {
  std::array<char, P + S + 10> out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < P; ++i) out[n++] = prefix[i];
  char digits[10] = {};
  std::size_t count = 0;
  for (std::size_t width = capacity - 1; count == 0 || width != 0; width /= 10)
    digits[count++] = static_cast<char>('0' + width % 10);
  while (count != 0) out[n++] = digits[--count];
  for (std::size_t i = 0; i + 1 < S; ++i) out[n++] = suffix[i];
  return out;
}

constexpr ViUInt32 identificationCapacity = 2048;
constexpr auto identificationScan = scanFormat("%*[^ ] %", identificationCapacity, "[^,],%*[\r\n]");
constexpr const char* expectedManufacturer = "TARVELL-OSTRANIK";
constexpr std::size_t manufacturerLength = 16;

// The firmware field is the fourth comma field after the header word.
constexpr auto firmwareScan =
    scanFormat("%*[^ ] %*[^,],%*[^,],%*[^,],%", driverRevisionCapacity, "[^\r\n]");

// Room for the longest reply line the condition-register scan takes.
constexpr std::size_t registerReplyCapacity = 2048;
constexpr auto registerReplyScan = scanFormat("%", registerReplyCapacity, "[^\r\n]");

}  // namespace

// The manufacturer field of "*IDN?" must begin with the expected name.
ViStatus checkIdentification(ViSession vi) noexcept {
  ViChar manufacturer[identificationCapacity] = {};
  ViStatus status = discardStaleInput(vi);
  if (status < VI_SUCCESS) return status;
  status = viQueryf(vi, "*IDN?\n", identificationScan.data(), manufacturer);
  if (status < VI_SUCCESS) return status;
  if (std::strncmp(manufacturer, expectedManufacturer, manufacturerLength) != 0)
    return VI_ERROR_FAIL_ID_QUERY;
  return status;
}

ViStatus queryFirmwareRevision(ViSession vi, ViChar firmware[]) noexcept {
  SessionUse use(vi);
  if (use.closing()) return VI_ERROR_INV_OBJECT;
  ViStatus status = discardStaleInput(vi);
  if (status < VI_SUCCESS) return status;
  status = viPrintf(vi, "*IDN?\n");
  if (status < VI_SUCCESS) return status;
  firmware[0] = '\0';
  return viScanf(vi, firmwareScan.data(), firmware);
}

ViStatus queryConditionRegisterA(ViSession vi, ViInt32* value) noexcept {
  SessionUse use(vi);
  if (use.closing()) return VI_ERROR_INV_OBJECT;
  char reply[registerReplyCapacity] = "";
  ViStatus status = discardStaleInput(vi);
  if (status < VI_SUCCESS) return status;
  status = viQueryf(vi, "CRA?\n", registerReplyScan.data(), reply);
  if (status < VI_SUCCESS) return status;
  const std::string_view text(reply);
  std::string_view valueText;
  if (!parseInt32(text, value) &&
      !(extractValueText(text, &valueText) && parseInt32(valueText, value)))
    return VI_ERROR_INSTR_INTERPRETING_RESPONSE;
  return status;
}

ViStatus writeRaw(ViSession vi, ViConstString text) noexcept {
  SessionUse use(vi);
  if (use.closing()) return VI_ERROR_INV_OBJECT;
  return viPrintf(vi, "%s\n", text);
}

ViStatus readRaw(ViSession vi, ViChar buffer[], ViUInt32 count, ViUInt32* received) noexcept {
  SessionUse use(vi);
  if (use.closing()) return VI_ERROR_INV_OBJECT;
  return viRead(vi, reinterpret_cast<ViPBuf>(buffer), count, received);
}

bool visaStatusText(ViSession vi, ViStatus status, ViChar text[]) noexcept {
  return viStatusDesc(vi, status, text) != VI_WARN_UNKNOWN_STATUS;
}

ViStatus checkInstrumentStatus(ViSession vi) noexcept {
  SessionUse use(vi);
  if (use.closing()) return VI_ERROR_INV_OBJECT;
  return checkInstrumentStatus(use);
}

ViStatus sendCommand(ViSession vi, const char* command) noexcept {
  if (command == nullptr) return VI_ERROR_PARAMETER2;
  SessionUse use(vi);
  return sendLine(use, {command});
}

ViStatus sendCommandWithText(ViSession vi, const char* header, const char* text,
                             ViStatus code) noexcept {
  if (text == nullptr) return code;
  if (header == nullptr) return VI_ERROR_PARAMETER2;
  SessionUse use(vi);
  return sendLine(use, {header, " ", text});
}

ViStatus queryReply(ViSession vi, const char* query, char* valueText, ViUInt32 capacity,
                    ViStatus code) noexcept {
  if (valueText == nullptr) return code;
  if (query == nullptr) return VI_ERROR_PARAMETER2;
  SessionUse use(vi);
  return queryReply(use, query, valueText, capacity);
}

// waitSeconds: a busy wait on a 32-bit clock of 1000 ticks per second.
namespace {

constexpr double ticksPerSecond = 1000.0;
constexpr double clockWrap = 4294967296.0;  // 2^32

std::uint32_t readClock() noexcept {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

ViStatus waitSeconds(ViReal64 seconds) noexcept {
  std::uint32_t start = readClock();
  // Start on a tick boundary, so that the whole ticks counted are whole
  // milliseconds waited and the wait never ends early.
  if (seconds > 0.0) {
    const std::uint32_t entered = start;
    while ((start = readClock()) == entered) {
    }
  }
  double elapsed = 0.0;
  do {
    const auto difference = static_cast<std::int32_t>(readClock() - start);
    elapsed = difference;
    if (difference < 0) elapsed += clockWrap;
    elapsed /= ticksPerSecond;
  } while (seconds > elapsed);
  return VI_SUCCESS;
}

// The thread sleeps until a point on the monotonic clock: a signal that
// interrupts it goes back to sleep for what is left, never for the whole.
ViStatus sleepSeconds(ViReal64 seconds) noexcept {
  if (!(seconds > 0.0)) return VI_SUCCESS;
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  const auto whole = static_cast<time_t>(seconds);
  long nanoseconds = until.tv_nsec + static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
  until.tv_sec += whole + nanoseconds / 1000000000L;
  until.tv_nsec = nanoseconds % 1000000000L;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
  return VI_SUCCESS;
}

}  // namespace kelox::driver
