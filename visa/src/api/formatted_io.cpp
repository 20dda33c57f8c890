// viPrintf, viScanf and viQueryf (and their va_list and caller-buffer forms):
// adapters between the format engine and the session's formatted-I/O buffers.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "api/operation.hpp"
#include "format/format.hpp"

using namespace kelox::visa;

namespace {

// Copies of this thread's latest traced bytes: the session's may change once
// its mutex is released, before the line is written.
const ViByte* traceCopy(const MessageIo::TraceBytes& from, int which) {
  thread_local ViByte copies[3][trace::shownBytes];
  std::memcpy(copies[which], from.bytes, std::min(from.count, sizeof from.bytes));
  return copies[which];
}

// What the trace line of a formatted call shows.
enum class Traced { sent, scanned, sentAndReply };

// Formats into a caller's buffer (no size given: the caller guarantees room).
class BufferSink final : public format::Sink {
 public:
  explicit BufferSink(ViPBuf buf) : buf_(buf) {}
  ViStatus put(const char* data, std::size_t count) override {
    std::memcpy(buf_ + len_, data, count);
    len_ += count;
    return VI_SUCCESS;
  }
  ViStatus endOfMessage() override { return VI_SUCCESS; }
  std::size_t length() const { return len_; }

 private:
  ViPBuf buf_;
  std::size_t len_ = 0;
};

// Scans a caller's NUL-terminated buffer; the NUL is the end of the message.
class StringSource final : public format::Source {
 public:
  explicit StringSource(ViConstBuf buf) : p_(buf) {}
  ViStatus peek(int* byte) override {
    *byte = *p_ == 0 ? -1 : *p_;
    return VI_SUCCESS;
  }
  void consume() override {
    if (*p_ != 0) ++p_;
  }

 private:
  ViConstBuf p_;
};

// One formatted operation on a session: the format must be given.
// viPrintf shows the bytes it formatted, viScanf the bytes it took, and
// viQueryf the bytes it sent and the whole reply it read (what the format
// left unread included).
template <class Body>
ViStatus formatted(trace::Call& t, ViSession vi, bool formatsGiven, Traced traced, Body&& body) {
  return onInstrument(t, vi, [&](InstrumentCall& call) -> ViStatus {
    if (!formatsGiven) return VI_ERROR_USER_BUF;
    const ViStatus status = body(call.io(), call.deadline());
    if (!trace::on()) return status;
    const MessageIo& io = call.io();
    if (traced != Traced::scanned) {
      t.bytes(traceCopy(io.formattedBytes(), 0), io.formattedBytes().count, trace::sent | trace::cut);
    }
    if (traced == Traced::sent) return status;
    // The trace shows what a scan took; the observer what came from the device.
    const MessageIo::TraceBytes& read = io.readBytes();
    const ViByte* readCopy = read.count > 0 ? traceCopy(read, 1) : nullptr;
    if (traced == Traced::scanned) {
      const MessageIo::TraceBytes& took = io.scannedBytes();
      if (took.count > 0) t.reply(traceCopy(took, 2), took.count);
    } else if (readCopy != nullptr) {
      t.reply(readCopy, read.count);
    }
    if (readCopy != nullptr) t.arrived(readCopy, read.shown(), read.count);
    return status;
  });
}

// An instrument session handle is required even when no I/O happens.
bool isSession(ViSession vi) {
  return handles::as<Session>(handles::find(vi), ObjectKind::instrument) != nullptr;
}

// The three formatted operations, shared by the variadic and va_list forms.
ViStatus printOn(const char* name, ViSession vi, ViConstString fmt, va_list* args) {
  trace::Call t(name, vi);
  return formatted(t, vi, fmt != nullptr, Traced::sent,
                   [&](MessageIo& io, const Deadline& d) { return io.print(fmt, args, d); });
}

ViStatus scanOn(const char* name, ViSession vi, ViConstString fmt, va_list* args) {
  trace::Call t(name, vi);
  t.note(fmt);
  return formatted(t, vi, fmt != nullptr, Traced::scanned,
                   [&](MessageIo& io, const Deadline& d) { return io.scan(fmt, args, d); });
}

ViStatus queryOn(const char* name, ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                 va_list* args) {
  trace::Call t(name, vi);
  return formatted(t, vi, writeFmt != nullptr && readFmt != nullptr, Traced::sentAndReply,
                   [&](MessageIo& io, const Deadline& d) {
                     return io.query(writeFmt, readFmt, args, d);
                   });
}

}  // namespace

extern "C" ViStatus viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params) {
  va_list args;
  va_copy(args, params);
  const ViStatus status = printOn("viVPrintf", vi, writeFmt, &args);
  va_end(args);
  return status;
}

extern "C" ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...) {
  va_list args;
  va_start(args, writeFmt);
  const ViStatus status = printOn("viPrintf", vi, writeFmt, &args);
  va_end(args);
  return status;
}

extern "C" ViStatus viVScanf(ViSession vi, ViConstString readFmt, ViVAList params) {
  va_list args;
  va_copy(args, params);
  const ViStatus status = scanOn("viVScanf", vi, readFmt, &args);
  va_end(args);
  return status;
}

extern "C" ViStatus viScanf(ViSession vi, ViConstString readFmt, ...) {
  va_list args;
  va_start(args, readFmt);
  const ViStatus status = scanOn("viScanf", vi, readFmt, &args);
  va_end(args);
  return status;
}

extern "C" ViStatus viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                              ViVAList params) {
  va_list args;
  va_copy(args, params);
  const ViStatus status = queryOn("viVQueryf", vi, writeFmt, readFmt, &args);
  va_end(args);
  return status;
}

extern "C" ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
  va_list args;
  va_start(args, readFmt);
  const ViStatus status = queryOn("viQueryf", vi, writeFmt, readFmt, &args);
  va_end(args);
  return status;
}

extern "C" ViStatus viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...) {
  trace::Call t("viSPrintf", vi);
  t.note(writeFmt);
  va_list args;
  va_start(args, writeFmt);
  std::size_t len = 0;
  const ViStatus status = onObject(t, [&]() -> ViStatus {
    if (!isSession(vi)) return VI_ERROR_INV_OBJECT;
    if (buf == nullptr || writeFmt == nullptr) return VI_ERROR_USER_BUF;
    BufferSink sink(buf);
    const ViStatus st = format::print(sink, writeFmt, &args);
    len = sink.length();
    buf[len] = 0;
    t.bytes(buf, len);
    return st;
  });
  va_end(args);
  return status;
}

extern "C" ViStatus viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...) {
  trace::Call t("viSScanf", vi);
  t.note(readFmt);
  va_list args;
  va_start(args, readFmt);
  const ViStatus status = onObject(t, [&]() -> ViStatus {
    if (!isSession(vi)) return VI_ERROR_INV_OBJECT;
    if (buf == nullptr || readFmt == nullptr) return VI_ERROR_USER_BUF;
    StringSource source(buf);
    return format::scan(source, readFmt, &args);
  });
  va_end(args);
  return status;
}
