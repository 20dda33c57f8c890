// viSetBuf and viFlush, and the buffer primitives under formatted I/O.
#include "buffers.hpp"

#include "api_guard.hpp"
#include "basic_io.hpp"
#include "operation.hpp"
#include "trace.hpp"

namespace kvisa {

// Can also empty the read buffer: writeMessage discards it when an earlier read timed out.
ViStatus flushWriteBuffer(Session& s, bool end, const Deadline& deadline) {
  if (s.wrLen == 0) return VI_SUCCESS;  // nothing to send, and no lone END
  std::size_t written = 0;
  const ViStatus status = writeMessage(s, s.wrBuf.data(), s.wrLen, end, deadline, &written);
  s.wrLen = 0;
  return status;
}

// Only the positions and the mark are reset. rdBuf keeps its size, and input still pending in the
// session or the transport is not touched.
void discardReadBuffer(Session& s) {
  s.rdPos = 0;
  s.rdLen = 0;
  s.rdEnded = false;
}

ViStatus flushReadBuffer(Session& s, const Deadline& deadline) {
  // Without a visible end there is no telling where to stop reading, so only the bytes already
  // buffered are dropped.
  const bool endVisible = s.io.termCharEn || s.transport->inputEnd() != InputEnd::none;
  // Worked out once before the loop, because the loop resets rdLen. An empty buffer does not count
  // as a message in progress, so flushing it does not wait for input.
  const bool midMessage = endVisible && s.rdLen > 0 && !s.rdEnded;
  ViStatus status = VI_SUCCESS;
  while (midMessage && !s.rdEnded) {
    s.rdPos = s.rdLen = 0;
    status = fillReadBuffer(s, deadline);
    // An empty fill ends the loop too. If a time-out comes after some bytes, fillReadBuffer
    // reports success, and the next round meets the error.
    if (status < VI_SUCCESS || s.rdLen == 0) break;
  }
  discardReadBuffer(s);
  return status;
}

ViStatus fillReadBuffer(Session& s, const Deadline& deadline) {
  std::size_t got = 0;
  const ViStatus status = readMessage(s, s.rdBuf.data(), s.rdBuf.size(), deadline, &got);
  s.rdPos = 0;
  s.rdLen = got;
  // VI_SUCCESS_MAX_CNT leaves the mark alone: the buffer filled up before the message ended. A
  // 100-byte message read into a 64-byte buffer sets rdEnded on the second fill, with rdLen 36.
  if (status == VI_SUCCESS || status == VI_SUCCESS_TERM_CHAR) s.rdEnded = true;
  // Bytes that came before a time-out are kept; the next fill reports it.
  if (status < VI_SUCCESS && got > 0) return VI_SUCCESS;
  // Callers need not tell the success codes apart; how the message ended is in rdEnded.
  return status < VI_SUCCESS ? status : VI_SUCCESS;
}

}  // namespace kvisa

using namespace kvisa;

namespace {

// The limit itself is still accepted by viSetBuf.
constexpr ViUInt32 maxBufferSize = 16u * 1024 * 1024;
constexpr ViUInt16 knownFlushBits = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD |
                                    VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF | VI_IO_OUT_BUF |
                                    VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;

// Two flags for the same buffer in one viFlush are refused.
bool twoForOneBuffer(ViUInt16 mask) {
  // Flags for different buffers may be combined freely; only a plain flag together with its own
  // discard flag is refused.
  auto both = [mask](ViUInt16 a, ViUInt16 b) { return (mask & a) && (mask & b); };
  return both(VI_READ_BUF, VI_READ_BUF_DISCARD) || both(VI_WRITE_BUF, VI_WRITE_BUF_DISCARD) ||
         both(VI_IO_IN_BUF, VI_IO_IN_BUF_DISCARD) || both(VI_IO_OUT_BUF, VI_IO_OUT_BUF_DISCARD);
}

}  // namespace

extern "C" ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
  trace::Call t("viSetBuf", vi);
  t.number(mask);
  return t.done(guarded([&]() -> ViStatus {
    InstrumentCall call(vi);
    if (call.status() != VI_SUCCESS) return call.status();
    constexpr ViUInt16 known = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
    // Mask and size are checked before anything is changed, so a refused argument leaves both
    // buffers as they were.
    if (mask == 0 || (mask & ~known) != 0) return VI_ERROR_INV_MASK;
    if (size == 0 || size > maxBufferSize) return VI_ERROR_INV_SIZE;
    Session& s = call.session();
    ViStatus status = VI_SUCCESS;
    if (mask & VI_WRITE_BUF) {
      // The end argument is false because resizing does not finish a message: text formatted later
      // may continue it.
      status = flushWriteBuffer(s, false, call.deadline());
      if (status < VI_SUCCESS) return status;
      // The flush has set wrLen to 0, so no unsent text is lost by overwriting the contents.
      s.wrBuf.assign(size, 0);
    }
    if (mask & VI_READ_BUF) {
      // Unread bytes move to the front of the new buffer. With rdPos 60, rdLen 100 and size 64, 40
      // bytes are copied and rdLen becomes 40; rdEnded still holds for them.
      const std::size_t unread = s.rdLen - s.rdPos;
      if (unread > size) return VI_ERROR_INV_SIZE;  // flush the read buffer first
      std::vector<ViByte> fresh(size);
      std::copy(s.rdBuf.begin() + static_cast<std::ptrdiff_t>(s.rdPos),
                s.rdBuf.begin() + static_cast<std::ptrdiff_t>(s.rdLen), fresh.begin());
      s.rdBuf.swap(fresh);
      s.rdPos = 0;
      s.rdLen = unread;
    }
    // The kernel sizes the low-level buffers of sockets and ports itself.
    if (mask & (VI_IO_IN_BUF | VI_IO_OUT_BUF)) status = VI_WARN_NSUP_BUF;
    // A warning for the low-level buffers does not undo the resizing done above.
    return status;
  }));
}

extern "C" ViStatus viFlush(ViSession vi, ViUInt16 mask) {
  trace::Call t("viFlush", vi);
  t.number(mask);
  return t.done(guarded([&]() -> ViStatus {
    InstrumentCall call(vi);
    if (call.status() != VI_SUCCESS) return call.status();
    if (mask == 0 || (mask & ~knownFlushBits) != 0 || twoForOneBuffer(mask)) {
      return VI_ERROR_INV_MASK;
    }
    Session& s = call.session();
    ViStatus status = VI_SUCCESS;
    // Later steps run even after one has failed, and the first error is the one returned.
    auto keepFirstError = [&status](ViStatus st) {
      if (st < VI_SUCCESS && status >= VI_SUCCESS) status = st;
    };
    if (mask & VI_WRITE_BUF) keepFirstError(flushWriteBuffer(s, true, call.deadline()));
    if (mask & VI_WRITE_BUF_DISCARD) s.wrLen = 0;
    if (mask & VI_READ_BUF) keepFirstError(flushReadBuffer(s, call.deadline()));
    if (mask & VI_READ_BUF_DISCARD) discardReadBuffer(s);
    // Both input flags do the same here; the formatted read buffer has its own flags.
    if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) discardInput(s);
    if (mask & VI_IO_OUT_BUF) keepFirstError(s.transport->flushOutput(false, call.deadline()));
    if (mask & VI_IO_OUT_BUF_DISCARD) keepFirstError(s.transport->flushOutput(true, call.deadline()));
    return status;
  }));
}
