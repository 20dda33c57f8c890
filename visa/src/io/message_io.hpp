// The message I/O of an instrument session: the one owner of the input that
// arrived past the end of a read (pending), the formatted-I/O write and read
// buffers, and the rules of VISA reads and writes over a transport
// (termination, END, time-outs). Called with the session's mutex held.
#pragma once

#include <visa.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/deadline.hpp"
#include "core/trace.hpp"
#include "transport/transport.hpp"

namespace kelox::visa {

namespace record {
class Tap;
}

// Attributes of an instrument session that the message I/O interprets.
struct IoSettings {
  ViUInt8 termChar = '\n';
  bool termCharEn = false;
  bool sendEndEn = true;
  bool suppressEndEn = false;
  ViUInt16 ioProt = VI_PROT_NORMAL;
  ViUInt16 rdBufMode = VI_FLUSH_DISABLE;
  ViUInt16 wrBufMode = VI_FLUSH_WHEN_FULL;
};

class MessageIo {
 public:
  static constexpr std::size_t defaultBufferSize = 4096;

  MessageIo(Transport& transport, const SessionDefaults& defaults);
  MessageIo(const MessageIo&) = delete;
  MessageIo& operator=(const MessageIo&) = delete;

  IoSettings settings;
  // The session's recording (core/recorder.hpp), or null: every write and
  // read tells it the bytes that went and came.
  record::Tap* tap = nullptr;

  // viRead: ends on count (VI_SUCCESS_MAX_CNT), on the termination character
  // (VI_SUCCESS_TERM_CHAR) or END (VI_SUCCESS), or with the deadline
  // (VI_ERROR_TMO, *got the bytes that came).
  ViStatus read(ViByte* buffer, std::size_t count, const Deadline& deadline, std::size_t* got) {
    const ViStatus status = readMessage(buffer, count, deadline, got);
    if (tap != nullptr) tapReceived(buffer, *got, status);
    return status;
  }
  // viWrite: sends count bytes, with END after them when end is set.
  ViStatus write(const ViByte* data, std::size_t count, bool end, const Deadline& deadline,
                 std::size_t* written);
  // An IEEE 488.2 string (VI_PROT_4882_STRS), past the buffers.
  ViStatus sendCommand(const char* text, const Deadline& deadline);
  // One reply line, whatever the session's termination settings.
  ViStatus readLine(ViByte* buffer, std::size_t count, const Deadline& deadline, std::size_t* got);

  // viPrintf, viScanf, viQueryf over the formatted-I/O buffers.
  ViStatus print(const char* format, va_list* args, const Deadline& deadline);
  ViStatus scan(const char* format, va_list* args, const Deadline& deadline);
  ViStatus query(const char* writeFormat, const char* readFormat, va_list* args,
                 const Deadline& deadline);
  // What the last formatted call moved, kept only while tracing: the bytes
  // formatted (and sent or buffered), the bytes read from the device, and the
  // bytes a scan took from the read buffer. Each keeps its first
  // trace::shownBytes and the whole count.
  struct TraceBytes {
    ViByte bytes[trace::shownBytes];
    std::size_t count = 0;
    void clear() { count = 0; }
    std::size_t shown() const { return std::min(count, sizeof bytes); }
    void add(const void* data, std::size_t n) {
      if (count < sizeof bytes) {
        std::memcpy(bytes + count, data, std::min(n, sizeof bytes - count));
      }
      count += n;
    }
  };
  const TraceBytes& formattedBytes() const { return traceFormatted_; }
  const TraceBytes& readBytes() const { return traceRead_; }
  const TraceBytes& scannedBytes() const { return traceScanned_; }

  // Why the operation under way failed, where the status alone does not say
  // it: for a read that timed out, what it waited for ("no answer to *IDN?
  // within 500 ms", and what the transport can tell); null when nothing was
  // noted. Cleared as each operation starts.
  const char* cause() const { return cause_[0] != '\0' ? cause_ : nullptr; }
  void clearCause() { cause_[0] = '\0'; }

  // viSetBuf of the formatted-I/O buffers (VI_READ_BUF | VI_WRITE_BUF bits).
  ViStatus setBufferSizes(ViUInt16 mask, ViUInt32 size, const Deadline& deadline);
  std::size_t readBufferSize() const { return rdBuf_.size(); }
  std::size_t writeBufferSize() const { return wrBuf_.size(); }
  // viFlush with a checked mask. *dropped: the bytes an input discard threw
  // away where the transport can tell (for the trace).
  ViStatus flush(ViUInt16 mask, const Deadline& deadline, std::size_t* dropped);
  // viClear: every buffer and the transport's queues emptied.
  ViStatus clear(const Deadline& deadline);
  // VI_ATTR_WR_BUF_OPER_MODE set to on-access sends what is waiting.
  ViStatus sendWriteBuffer(const Deadline& deadline) { return flushWrite(false, deadline); }
  // Before the session closes: what a viPrintf left still goes out.
  void finish(const Deadline& deadline) { flushWrite(true, deadline); }

 private:
  class BufferSink;
  class BufferSource;

  ViStatus readMessage(ViByte* buffer, std::size_t count, const Deadline& deadline,
                       std::size_t* got);
  void tapReceived(const ViByte* buffer, std::size_t got, ViStatus status);
  std::size_t findEnd(const ViByte* data, std::size_t n, ViStatus* status) const;
  void keepPending(const ViByte* data, std::size_t n);
  std::size_t discardInput(const Deadline& deadline);
  ViStatus flushWrite(bool end, const Deadline& deadline);
  void discardReadBuffer();
  ViStatus flushReadBuffer(const Deadline& deadline);
  ViStatus fillReadBuffer(const Deadline& deadline);
  ViStatus scanBuffered(const char* format, va_list* args, const Deadline& deadline);

  Transport& transport_;

  // Input that arrived after a read ended (past a termination character).
  std::vector<ViByte> pending_;
  std::size_t pendingPos_ = 0;
  // The last read timed out: a reply may still arrive, and is discarded
  // before the next write.
  bool lateInputPossible_ = false;

  // Formatted-I/O write buffer: wrBuf_.size() is its capacity.
  std::vector<ViByte> wrBuf_;
  std::size_t wrLen_ = 0;
  // Formatted-I/O read buffer: rdBuf_.size() is its capacity; bytes
  // [rdPos_, rdLen_) are unread; rdEnded_ once the message's END is in it.
  std::vector<ViByte> rdBuf_;
  std::size_t rdPos_ = 0;
  std::size_t rdLen_ = 0;
  bool rdEnded_ = false;

  // The end of the last message written, the question a read waits to
  // have answered (kept on every write: a copy of at most its last bytes).
  void rememberWritten(const ViByte* data, std::size_t count);
  void noteTimeout(std::size_t received, const Deadline& deadline);
  char lastWritten_[48];
  std::size_t lastWrittenLen_ = 0;
  bool lastWrittenCut_ = false;
  char cause_[VI_FIND_BUFLEN] = "";

  void clearTraceBytes();
  TraceBytes traceFormatted_;
  TraceBytes traceRead_;
  TraceBytes traceScanned_;
};

}  // namespace kelox::visa
