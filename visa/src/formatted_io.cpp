// viPrintf, viScanf and viQueryf (and their va_list and caller-buffer forms):
// adapters between the format engine and the session's formatted-I/O buffers.
#include <cstdarg>
#include <cstring>

#include "api_guard.hpp"
#include "buffers.hpp"
#include "format.hpp"
#include "operation.hpp"
#include "trace.hpp"

using namespace kvisa;

namespace {

// Formats into the session's write buffer: sent when full (without END) and
// at every line feed of the format (with END).
class SessionSink final : public format::Sink {
 public:
  SessionSink(Session& s, const Deadline& d) : s_(s), d_(d) {}
  ViStatus put(const char* data, std::size_t count) override {
    while (count > 0) {
      const std::size_t room = s_.wrBuf.size() - s_.wrLen;
      const std::size_t n = count < room ? count : room;
      std::memcpy(s_.wrBuf.data() + s_.wrLen, data, n);
      s_.wrLen += n;
      data += n;
      count -= n;
      if (s_.wrLen == s_.wrBuf.size()) {
        const ViStatus status = flushWriteBuffer(s_, false, d_);
        if (status < VI_SUCCESS) return status;
      }
    }
    return VI_SUCCESS;
  }
  ViStatus endOfMessage() override { return flushWriteBuffer(s_, true, d_); }

 private:
  Session& s_;
  const Deadline& d_;
};

// Scans the session's read buffer, refilling it from the device within the
// current message.
class SessionSource final : public format::Source {
 public:
  SessionSource(Session& s, const Deadline& d) : s_(s), d_(d) {}
  ViStatus peek(int* byte) override {
    if (s_.rdPos == s_.rdLen) {
      if (s_.rdEnded) {
        *byte = -1;
        return VI_SUCCESS;
      }
      const ViStatus status = fillReadBuffer(s_, d_);
      if (status < VI_SUCCESS) return status;
      if (s_.rdPos == s_.rdLen) {
        *byte = -1;
        return VI_SUCCESS;
      }
    }
    *byte = s_.rdBuf[s_.rdPos];
    return VI_SUCCESS;
  }
  void consume() override {
    if (s_.rdPos < s_.rdLen) ++s_.rdPos;
  }

 private:
  Session& s_;
  const Deadline& d_;
};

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

ViStatus printToSession(Session& s, const Deadline& d, const char* fmt, va_list* args) {
  SessionSink sink(s, d);
  ViStatus status = format::print(sink, fmt, args);
  if (status < VI_SUCCESS) {
    s.wrLen = 0;  // a half-formatted message is not sent later
    return status;
  }
  if (s.io.wrBufMode == VI_FLUSH_ON_ACCESS) {
    const ViStatus st = flushWriteBuffer(s, true, d);
    if (st < VI_SUCCESS) return st;
  }
  return status;
}

ViStatus scanFromSession(Session& s, const Deadline& d, const char* fmt, va_list* args) {
  // A message read completely by the last scan is over; this one starts anew.
  if (s.rdPos == s.rdLen) discardReadBuffer(s);
  SessionSource source(s, d);
  const ViStatus status = format::scan(source, fmt, args);
  if (s.io.rdBufMode == VI_FLUSH_ON_ACCESS) {
    // One reply per call: what the format left, to the end of the reply,
    // goes. A failure here shows on the next call; what was scanned stands.
    flushReadBuffer(s, d);
  }
  return status;
}

ViStatus vprintf(ViSession vi, ViConstString fmt, va_list* args) {
  InstrumentCall call(vi);
  if (call.status() != VI_SUCCESS) return call.status();
  if (fmt == nullptr) return VI_ERROR_USER_BUF;
  return printToSession(call.session(), call.deadline(), fmt, args);
}

ViStatus vscanf(ViSession vi, ViConstString fmt, va_list* args) {
  InstrumentCall call(vi);
  if (call.status() != VI_SUCCESS) return call.status();
  if (fmt == nullptr) return VI_ERROR_USER_BUF;
  return scanFromSession(call.session(), call.deadline(), fmt, args);
}

ViStatus vqueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, va_list* args) {
  InstrumentCall call(vi);
  if (call.status() != VI_SUCCESS) return call.status();
  if (writeFmt == nullptr || readFmt == nullptr) return VI_ERROR_USER_BUF;
  Session& s = call.session();
  // The answer must be the reply to this query, not what an earlier one left.
  discardReadBuffer(s);
  SessionSink sink(s, call.deadline());
  ViStatus status = format::print(sink, writeFmt, args);
  if (status < VI_SUCCESS) {
    s.wrLen = 0;
    return status;
  }
  status = flushWriteBuffer(s, true, call.deadline());
  if (status < VI_SUCCESS) return status;
  return scanFromSession(s, call.deadline(), readFmt, args);
}

// An instrument session handle is required even when no I/O happens.
bool isSession(ViSession vi) { return registry::findAs<Session>(vi, ObjectKind::instrument) != nullptr; }

}  // namespace

extern "C" ViStatus viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params) {
  trace::Call t("viVPrintf", vi);
  t.note(writeFmt);
  return t.done(guarded([&] {
    va_list args;
    va_copy(args, params);
    const ViStatus status = vprintf(vi, writeFmt, &args);
    va_end(args);
    return status;
  }));
}

extern "C" ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...) {
  trace::Call t("viPrintf", vi);
  t.note(writeFmt);
  va_list args;
  va_start(args, writeFmt);
  const ViStatus status = guarded([&] { return vprintf(vi, writeFmt, &args); });
  va_end(args);
  return t.done(status);
}

extern "C" ViStatus viVScanf(ViSession vi, ViConstString readFmt, ViVAList params) {
  trace::Call t("viVScanf", vi);
  t.note(readFmt);
  return t.done(guarded([&] {
    va_list args;
    va_copy(args, params);
    const ViStatus status = vscanf(vi, readFmt, &args);
    va_end(args);
    return status;
  }));
}

extern "C" ViStatus viScanf(ViSession vi, ViConstString readFmt, ...) {
  trace::Call t("viScanf", vi);
  t.note(readFmt);
  va_list args;
  va_start(args, readFmt);
  const ViStatus status = guarded([&] { return vscanf(vi, readFmt, &args); });
  va_end(args);
  return t.done(status);
}

extern "C" ViStatus viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                              ViVAList params) {
  trace::Call t("viVQueryf", vi);
  t.note(writeFmt);
  return t.done(guarded([&] {
    va_list args;
    va_copy(args, params);
    const ViStatus status = vqueryf(vi, writeFmt, readFmt, &args);
    va_end(args);
    return status;
  }));
}

extern "C" ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
  trace::Call t("viQueryf", vi);
  t.note(writeFmt);
  va_list args;
  va_start(args, readFmt);
  const ViStatus status = guarded([&] { return vqueryf(vi, writeFmt, readFmt, &args); });
  va_end(args);
  return t.done(status);
}

extern "C" ViStatus viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...) {
  trace::Call t("viSPrintf", vi);
  t.note(writeFmt);
  va_list args;
  va_start(args, writeFmt);
  std::size_t len = 0;
  const ViStatus status = guarded([&]() -> ViStatus {
    if (!isSession(vi)) return VI_ERROR_INV_OBJECT;
    if (buf == nullptr || writeFmt == nullptr) return VI_ERROR_USER_BUF;
    BufferSink sink(buf);
    const ViStatus st = format::print(sink, writeFmt, &args);
    len = sink.length();
    buf[len] = 0;
    return st;
  });
  va_end(args);
  t.bytes(buf, len);
  return t.done(status);
}

extern "C" ViStatus viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...) {
  trace::Call t("viSScanf", vi);
  t.note(readFmt);
  va_list args;
  va_start(args, readFmt);
  const ViStatus status = guarded([&]() -> ViStatus {
    if (!isSession(vi)) return VI_ERROR_INV_OBJECT;
    if (buf == nullptr || readFmt == nullptr) return VI_ERROR_USER_BUF;
    StringSource source(buf);
    return format::scan(source, readFmt, &args);
  });
  va_end(args);
  return t.done(status);
}
