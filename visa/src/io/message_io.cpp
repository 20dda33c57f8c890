#include "io/message_io.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/recorder.hpp"
#include "core/trace.hpp"
#include "format/format.hpp"

namespace kelox::visa {
namespace {

constexpr std::size_t pendingReserve = 4096;
constexpr ViUInt32 maxBufferSize = 16u * 1024 * 1024;

}  // namespace

// Formats into the write buffer: sent when full (without END) and at every
// line feed of the format (with END). A full buffer sent past the deadline
// ends the message with VI_ERROR_TMO, however much the format still holds.
class MessageIo::BufferSink final : public format::Sink {
 public:
  BufferSink(MessageIo& io, const Deadline& d) : io_(io), d_(d) {}
  ViStatus put(const char* data, std::size_t count) override {
    if (trace::on()) io_.traceFormatted_.add(data, count);
    while (count > 0) {
      const std::size_t room = io_.wrBuf_.size() - io_.wrLen_;
      const std::size_t n = count < room ? count : room;
      std::memcpy(io_.wrBuf_.data() + io_.wrLen_, data, n);
      io_.wrLen_ += n;
      data += n;
      count -= n;
      if (io_.wrLen_ == io_.wrBuf_.size()) {
        const ViStatus status = io_.flushWrite(false, d_);
        if (status < VI_SUCCESS) return status;
        if (d_.expired()) return VI_ERROR_TMO;
      }
    }
    return VI_SUCCESS;
  }
  ViStatus endOfMessage() override { return io_.flushWrite(true, d_); }

 private:
  MessageIo& io_;
  const Deadline& d_;
};

// Scans the read buffer, refilling it from the device within the current
// message.
class MessageIo::BufferSource final : public format::Source {
 public:
  BufferSource(MessageIo& io, const Deadline& d) : io_(io), d_(d) {}
  ViStatus peek(int* byte) override {
    if (io_.rdPos_ == io_.rdLen_) {
      if (io_.rdEnded_) {
        *byte = -1;
        return VI_SUCCESS;
      }
      const ViStatus status = io_.fillReadBuffer(d_);
      if (status < VI_SUCCESS) return status;
      if (io_.rdPos_ == io_.rdLen_) {
        *byte = -1;
        return VI_SUCCESS;
      }
    }
    *byte = io_.rdBuf_[io_.rdPos_];
    return VI_SUCCESS;
  }
  void consume() override {
    if (io_.rdPos_ < io_.rdLen_) ++io_.rdPos_;
  }

 private:
  MessageIo& io_;
  const Deadline& d_;
};

MessageIo::MessageIo(Transport& transport, const SessionDefaults& defaults)
    : transport_(transport), wrBuf_(defaultBufferSize), rdBuf_(defaultBufferSize) {
  settings.termCharEn = defaults.termCharEn;
  settings.suppressEndEn = defaults.suppressEndEn;
  pending_.reserve(pendingReserve);
}

// Where in data[0..n) the read ends: the index of the ending byte, or n.
std::size_t MessageIo::findEnd(const ViByte* data, std::size_t n, ViStatus* status) const {
  const InputEnd end = transport_.inputEnd();
  if (settings.termCharEn || end == InputEnd::termChar) {
    const void* hit = std::memchr(data, settings.termChar, n);
    if (hit != nullptr) {
      *status = VI_SUCCESS_TERM_CHAR;
      return static_cast<std::size_t>(static_cast<const ViByte*>(hit) - data);
    }
  }
  if (end == InputEnd::lastBit && !settings.suppressEndEn) {
    const ViByte mask = transport_.lastBitMask();
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] & mask) {
        *status = VI_SUCCESS;
        return i;
      }
    }
  }
  return n;
}

// Keeps data[0..n) for the next read, ahead of what is pending already.
void MessageIo::keepPending(const ViByte* data, std::size_t n) {
  if (n == 0) return;
  if (pendingPos_ == pending_.size()) {
    pending_.clear();
    pendingPos_ = 0;
  }
  pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(pendingPos_), data, data + n);
}

std::size_t MessageIo::discardInput(const Deadline& deadline) {
  const std::size_t dropped = pending_.size() - pendingPos_;
  pending_.clear();
  pendingPos_ = 0;
  lateInputPossible_ = false;
  return dropped + transport_.discardInputWithin(deadline);
}

void MessageIo::tapReceived(const ViByte* buffer, std::size_t got, ViStatus status) {
  // VI_SUCCESS: the message's END ended the read.
  tap->received(buffer, got, status == VI_SUCCESS);
}

ViStatus MessageIo::readMessage(ViByte* buffer, std::size_t count, const Deadline& deadline,
                                std::size_t* got) {
  *got = 0;
  std::size_t have = 0;
  ViStatus ending = VI_SUCCESS_MAX_CNT;

  // Input left over from an earlier read comes first.
  if (pendingPos_ < pending_.size()) {
    const std::size_t avail = pending_.size() - pendingPos_;
    const std::size_t take = avail < count ? avail : count;
    const ViByte* from = pending_.data() + pendingPos_;
    const std::size_t at = findEnd(from, take, &ending);
    have = at < take ? at + 1 : take;
    std::memcpy(buffer, from, have);
    pendingPos_ += have;
    if (pendingPos_ == pending_.size()) {
      pending_.clear();
      pendingPos_ = 0;
    }
    if (at < take) {
      *got = have;
      return ending;
    }
  }

  transport_.setReadTermination(settings.termChar, settings.termCharEn);
  while (have < count) {
    std::size_t n = 0;
    bool end = false;
    // Past the deadline the read ends, however fast the peer still sends.
    const ViStatus status = deadline.mayRead()
                                ? transport_.read(buffer + have, count - have, deadline, &n, &end)
                                : VI_ERROR_TMO;
    if (status < VI_SUCCESS) {
      if (status == VI_ERROR_TMO) {
        lateInputPossible_ = true;
        noteTimeout(have, deadline);
      }
      *got = have;
      return status;
    }
    // The interface's END (VXI-11) ends the read, and it outranks a
    // termination character that is the message's last byte.
    const bool ended = end && !settings.suppressEndEn;
    const std::size_t at = findEnd(buffer + have, n, &ending);
    if (at < n && !(ended && at + 1 == n)) {
      keepPending(buffer + have + at + 1, n - at - 1);
      *got = have + at + 1;
      return ending;
    }
    have += n;
    if (ended) {
      *got = have;
      return VI_SUCCESS;
    }
  }
  *got = have;
  return VI_SUCCESS_MAX_CNT;
}

ViStatus MessageIo::write(const ViByte* data, std::size_t count, bool end,
                          const Deadline& deadline, std::size_t* written) {
  *written = 0;
  if (lateInputPossible_) {
    // A reply that missed its read must not answer this message.
    discardInput(deadline);
    discardReadBuffer();
  } else if (pendingPos_ < pending_.size() && transport_.writeEndsUnreadInput()) {
    // The rest of a response a read left behind is stale once a message goes.
    pending_.clear();
    pendingPos_ = 0;
  }
  rememberWritten(data, count);
  const bool withEnd = end && settings.sendEndEn;
  const ViStatus status =
      transport_.write(data, count, withEnd, settings.termChar, deadline, written);
  if (tap != nullptr) {
    tap->sent(data, *written, withEnd && *written == count && transport_.inputEnd() == InputEnd::message);
  }
  return status;
}

void MessageIo::rememberWritten(const ViByte* data, std::size_t count) {
  while (count > 0 && (data[count - 1] == '\n' || data[count - 1] == '\r')) --count;
  const std::size_t n = std::min(count, sizeof lastWritten_);
  std::memcpy(lastWritten_, data + count - n, n);
  lastWrittenLen_ = n;
  lastWrittenCut_ = n < count;
}

// "no answer to *IDN? within 500 ms": the last line written, printable
// characters only, and what the transport knows of the silence.
void MessageIo::noteTimeout(std::size_t received, const Deadline& deadline) {
  std::size_t from = lastWrittenLen_;
  while (from > 0 && lastWritten_[from - 1] != '\n') --from;
  char question[sizeof lastWritten_ + 4] = "";
  std::size_t q = 0;
  if (from == 0 && lastWrittenCut_) q = static_cast<std::size_t>(std::snprintf(question, sizeof question, "..."));
  for (std::size_t i = from; i < lastWrittenLen_; ++i) {
    const char c = lastWritten_[i];
    question[q++] = c >= 0x20 && c < 0x7F ? c : '.';
  }
  question[q] = '\0';
  const unsigned long ms = deadline.timeoutMs();
  int n = 0;
  if (received > 0) {
    n = std::snprintf(cause_, sizeof cause_, "the answer%s%s stopped short after %lu ms (%zu bytes)",
                      q > 0 ? " to " : "", question, ms, received);
  } else if (q > 0) {
    n = std::snprintf(cause_, sizeof cause_, "no answer to %s within %lu ms", question, ms);
  } else {
    n = std::snprintf(cause_, sizeof cause_, "nothing received within %lu ms", ms);
  }
  const char* silence = received == 0 ? transport_.silenceReason() : nullptr;
  if (silence != nullptr && n > 0 && static_cast<std::size_t>(n) < sizeof cause_) {
    std::snprintf(cause_ + n, sizeof cause_ - static_cast<std::size_t>(n), ": %s", silence);
  }
}

ViStatus MessageIo::sendCommand(const char* text, const Deadline& deadline) {
  std::size_t written = 0;
  return write(reinterpret_cast<const ViByte*>(text), std::strlen(text), true, deadline, &written);
}

ViStatus MessageIo::readLine(ViByte* buffer, std::size_t count, const Deadline& deadline,
                             std::size_t* got) {
  const IoSettings saved = settings;
  settings.termCharEn = true;
  settings.termChar = '\n';
  const ViStatus status = read(buffer, count, deadline, got);
  settings = saved;
  return status;
}

ViStatus MessageIo::flushWrite(bool end, const Deadline& deadline) {
  if (wrLen_ == 0) return VI_SUCCESS;  // nothing to send, and no lone END
  std::size_t written = 0;
  const ViStatus status = write(wrBuf_.data(), wrLen_, end, deadline, &written);
  wrLen_ = 0;  // a failed message is never re-sent
  return status;
}

void MessageIo::discardReadBuffer() {
  rdPos_ = 0;
  rdLen_ = 0;
  rdEnded_ = false;
}

// viFlush(VI_READ_BUF): forgets the read buffer and, when a message is only
// partly read and the interface can tell where it ends (a termination
// character or END), reads and drops the rest of it within the deadline.
ViStatus MessageIo::flushReadBuffer(const Deadline& deadline) {
  const bool endVisible = settings.termCharEn || transport_.inputEnd() != InputEnd::none;
  const bool midMessage = endVisible && rdLen_ > 0 && !rdEnded_;
  ViStatus status = VI_SUCCESS;
  while (midMessage && !rdEnded_) {
    rdPos_ = rdLen_ = 0;
    status = fillReadBuffer(deadline);
    if (status < VI_SUCCESS || rdLen_ == 0) break;
  }
  discardReadBuffer();
  return status;
}

// Reads the next piece of the current message into the (empty) read buffer.
ViStatus MessageIo::fillReadBuffer(const Deadline& deadline) {
  std::size_t got = 0;
  const ViStatus status = read(rdBuf_.data(), rdBuf_.size(), deadline, &got);
  if (trace::on()) traceRead_.add(rdBuf_.data(), got);
  rdPos_ = 0;
  rdLen_ = got;
  if (status == VI_SUCCESS || status == VI_SUCCESS_TERM_CHAR) rdEnded_ = true;
  // Bytes that came before a time-out are kept; the next fill reports it.
  if (status < VI_SUCCESS && got > 0) return VI_SUCCESS;
  return status < VI_SUCCESS ? status : VI_SUCCESS;
}

void MessageIo::clearTraceBytes() {
  traceFormatted_.clear();
  traceRead_.clear();
  traceScanned_.clear();
}

ViStatus MessageIo::print(const char* format, va_list* args, const Deadline& deadline) {
  clearTraceBytes();
  BufferSink sink(*this, deadline);
  ViStatus status = format::print(sink, format, args);
  if (status < VI_SUCCESS) {
    wrLen_ = 0;  // a half-formatted message is not sent later
    return status;
  }
  if (settings.wrBufMode == VI_FLUSH_ON_ACCESS) {
    const ViStatus st = flushWrite(true, deadline);
    if (st < VI_SUCCESS) return st;
  }
  return status;
}

ViStatus MessageIo::scanBuffered(const char* format, va_list* args, const Deadline& deadline) {
  // A message read completely by the last scan is over; this one starts anew.
  if (rdPos_ == rdLen_) discardReadBuffer();
  const std::size_t start = rdPos_;
  BufferSource source(*this, deadline);
  const ViStatus status = format::scan(source, format, args);
  if (trace::on()) {
    // The bytes scanned from the buffer's latest fill (a refill starts at 0).
    const std::size_t from = rdPos_ >= start ? start : 0;
    traceScanned_.add(rdBuf_.data() + from, rdPos_ > from ? rdPos_ - from : 0);
  }
  if (settings.rdBufMode == VI_FLUSH_ON_ACCESS) {
    // One reply per call: what the format left, to the end of the reply,
    // goes. A failure here shows on the next call; what was scanned stands.
    flushReadBuffer(deadline);
  }
  return status;
}

ViStatus MessageIo::scan(const char* format, va_list* args, const Deadline& deadline) {
  clearTraceBytes();
  return scanBuffered(format, args, deadline);
}

ViStatus MessageIo::query(const char* writeFormat, const char* readFormat, va_list* args,
                          const Deadline& deadline) {
  clearTraceBytes();
  // The answer must be the reply to this query, not what an earlier one left.
  discardReadBuffer();
  BufferSink sink(*this, deadline);
  ViStatus status = format::print(sink, writeFormat, args);
  if (status < VI_SUCCESS) {
    wrLen_ = 0;
    return status;
  }
  status = flushWrite(true, deadline);
  if (status < VI_SUCCESS) return status;
  return scanBuffered(readFormat, args, deadline);
}

ViStatus MessageIo::setBufferSizes(ViUInt16 mask, ViUInt32 size, const Deadline& deadline) {
  if (size == 0 || size > maxBufferSize) return VI_ERROR_INV_SIZE;
  if (mask & VI_WRITE_BUF) {
    const ViStatus status = flushWrite(false, deadline);
    if (status < VI_SUCCESS) return status;
    wrBuf_.assign(size, 0);
  }
  if (mask & VI_READ_BUF) {
    const std::size_t unread = rdLen_ - rdPos_;
    if (unread > size) return VI_ERROR_INV_SIZE;  // flush the read buffer first
    std::vector<ViByte> fresh(size);
    std::copy(rdBuf_.begin() + static_cast<std::ptrdiff_t>(rdPos_),
              rdBuf_.begin() + static_cast<std::ptrdiff_t>(rdLen_), fresh.begin());
    rdBuf_.swap(fresh);
    rdPos_ = 0;
    rdLen_ = unread;
  }
  return VI_SUCCESS;
}

ViStatus MessageIo::flush(ViUInt16 mask, const Deadline& deadline, std::size_t* dropped) {
  *dropped = 0;
  ViStatus status = VI_SUCCESS;
  auto keepFirstError = [&status](ViStatus st) {
    if (st < VI_SUCCESS && status >= VI_SUCCESS) status = st;
  };
  if (mask & VI_WRITE_BUF) keepFirstError(flushWrite(true, deadline));
  if (mask & VI_WRITE_BUF_DISCARD) wrLen_ = 0;
  if (mask & VI_READ_BUF) keepFirstError(flushReadBuffer(deadline));
  if (mask & VI_READ_BUF_DISCARD) {
    *dropped += rdLen_ - rdPos_;
    discardReadBuffer();
  }
  // The drain before a query: pending input and what the transport holds,
  // without waiting.
  if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) *dropped += discardInput(deadline);
  if (mask & VI_IO_OUT_BUF) keepFirstError(transport_.flushOutput(false, deadline));
  if (mask & VI_IO_OUT_BUF_DISCARD) keepFirstError(transport_.flushOutput(true, deadline));
  return status;
}

ViStatus MessageIo::clear(const Deadline& deadline) {
  discardInput(deadline);
  discardReadBuffer();
  wrLen_ = 0;
  return transport_.clear(deadline);
}

}  // namespace kelox::visa
