// viRead, viWrite, viClear, viReadSTB and viAssertTrigger.
#include "basic_io.hpp"

#include <cstring>

#include "api_guard.hpp"
#include "buffers.hpp"
#include "operation.hpp"
#include "trace.hpp"

namespace kvisa {
namespace {

// Where in data[0..n) the read ends: the index of the ending byte, or n.
std::size_t findEnd(const Session& s, const ViByte* data, std::size_t n, ViStatus* status) {
  // The termination character counts in two cases: the session enables it, or the interface itself
  // ends its input with that character, even while termCharEn is off.
  const InputEnd end = s.transport->inputEnd();
  if (s.io.termCharEn || end == InputEnd::termChar) {
    const void* hit = std::memchr(data, s.io.termChar, n);
    if (hit != nullptr) {
      *status = VI_SUCCESS_TERM_CHAR;
      // The index is relative to data. The ending byte belongs to the message, so callers take one
      // byte more than the index.
      return static_cast<std::size_t>(static_cast<const ViByte*>(hit) - data);
    }
  }
  if (end == InputEnd::lastBit && !s.io.suppressEndEn) {
    const ViByte mask = s.transport->lastBitMask();
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] & mask) {
        *status = VI_SUCCESS;
        return i;
      }
    }
  }
  // Nothing ended the read, and *status keeps the value the caller gave it.
  return n;
}

// Keeps data[0..n) for the next read, ahead of what is pending already.
void keepPending(Session& s, const ViByte* data, std::size_t n) {
  if (n == 0) return;
  if (s.pendingPos == s.pending.size()) {
    s.pending.clear();
    s.pendingPos = 0;
  }
  // Inserting at pendingPos rather than at the back keeps stream order. With "XYZ" stored,
  // pendingPos 1 and "ab" coming in, the next read sees "abYZ".
  s.pending.insert(s.pending.begin() + static_cast<std::ptrdiff_t>(s.pendingPos), data, data + n);
}

}  // namespace

// Empties the two layers below formatted I/O but leaves the session's rdBuf alone; callers that
// want that gone too also call discardReadBuffer.
void discardInput(Session& s) {
  s.pending.clear();
  s.pendingPos = 0;
  s.transport->discardInput();
}

ViStatus readMessage(Session& s, ViByte* buffer, std::size_t count, const Deadline& deadline,
                     std::size_t* got) {
  *got = 0;
  std::size_t have = 0;
  ViStatus ending = VI_SUCCESS_MAX_CNT;

  // Input left over from an earlier read comes first.
  if (s.pendingPos < s.pending.size()) {
    const std::size_t avail = s.pending.size() - s.pendingPos;
    const std::size_t take = avail < count ? avail : count;
    const ViByte* from = s.pending.data() + s.pendingPos;
    const std::size_t at = findEnd(s, from, take, &ending);
    // An ending byte at index 2 of 8 gives have = 3, and the other five bytes stay pending for the
    // next read. Without an ending byte all of take is used, and the loop below goes on filling
    // the buffer if room is left.
    have = at < take ? at + 1 : take;
    std::memcpy(buffer, from, have);
    s.pendingPos += have;
    if (s.pendingPos == s.pending.size()) {
      s.pending.clear();
      s.pendingPos = 0;
    }
    if (at < take) {
      *got = have;
      return ending;
    }
  }

  // Told to the transport on each call, because s.io can change between reads; viReadSTB swaps the
  // termination settings for a single reply.
  s.transport->setReadTermination(s.io.termChar, s.io.termCharEn);
  while (have < count) {
    std::size_t n = 0;
    const ViStatus status = s.transport->read(buffer + have, count - have, deadline, &n);
    if (status < VI_SUCCESS) {
      // After a time-out the answer may still arrive. The flag makes the next writeMessage drop it
      // before sending.
      if (status == VI_ERROR_TMO) s.lateInputPossible = true;
      *got = have;
      return status;
    }
    // END from the interface (VXI-11): it ends the read, and it outranks a
    // termination character that is the message's last byte.
    const bool ended = s.transport->lastReadEnded() && !s.io.suppressEndEn;
    const std::size_t at = findEnd(s, buffer + have, n, &ending);
    // With five bytes "abcd\n" and END, at is 4 and at + 1 == n, so the block is skipped and the
    // read returns VI_SUCCESS. With "ab\ncde", at is 2: three bytes are returned and "cde" is kept
    // as pending input.
    if (at < n && !(ended && at + 1 == n)) {
      keepPending(s, buffer + have + at + 1, n - at - 1);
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

ViStatus writeMessage(Session& s, const ViByte* data, std::size_t count, bool end,
                      const Deadline& deadline, std::size_t* written) {
  *written = 0;
  // This has to happen before the write. Discarding afterwards could throw away the reply to the
  // new message.
  if (s.lateInputPossible) {
    // A reply that missed its read must not answer this message.
    discardInput(s);
    discardReadBuffer(s);
    s.lateInputPossible = false;
  }
  // END needs both the caller's request and the session's sendEndEn; either one being false
  // suppresses it.
  return s.transport->write(data, count, end && s.io.sendEndEn, s.io.termChar, deadline, written);
}

}  // namespace kvisa

using namespace kvisa;

extern "C" ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  trace::Call t("viRead", vi);
  // Declared outside the lambda so that the count survives an error return: a read that times out
  // after 10 bytes still reports 10 through retCnt.
  std::size_t got = 0;
  const ViStatus status = guarded([&]() -> ViStatus {
    InstrumentCall call(vi);
    if (call.status() != VI_SUCCESS) return call.status();
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    // A zero count is answered without touching the transport, which is also why a null buf is
    // accepted with it.
    if (cnt == 0) return VI_SUCCESS_MAX_CNT;
    return readMessage(call.session(), buf, cnt, call.deadline(), &got);
  });
  // Written on failure as well; it is 0 when the call was refused before any input was read.
  if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(got);
  t.bytes(buf, got);
  return t.done(status);
}

extern "C" ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  trace::Call t("viWrite", vi);
  std::size_t written = 0;
  const ViStatus status = guarded([&]() -> ViStatus {
    InstrumentCall call(vi);
    if (call.status() != VI_SUCCESS) return call.status();
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    // Unlike viRead, a zero count is passed on, so writeMessage still drops late input and calls
    // the transport.
    return writeMessage(call.session(), buf, cnt, true, call.deadline(), &written);
  });
  if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(written);
  t.bytes(buf, written);
  return t.done(status);
}

extern "C" ViStatus viClear(ViSession vi) {
  trace::Call t("viClear", vi);
  return t.done(guarded([&]() -> ViStatus {
    InstrumentCall call(vi);
    if (call.status() != VI_SUCCESS) return call.status();
    Session& s = call.session();
    discardInput(s);
    discardReadBuffer(s);
    // Formatted output that was not sent yet is dropped, not flushed.
    s.wrLen = 0;
    // The input has just been discarded, so the next write need not do it again.
    s.lateInputPossible = false;
    // Only VI_ERROR_NSUP_OPER leads to the fallback; success and every other error are returned as
    // they are.
    const ViStatus cleared = s.transport->deviceCall(Transport::DeviceCall::clear, call.deadline());
    if (cleared != VI_ERROR_NSUP_OPER) return cleared;
    // The argument true means discard, as for VI_IO_OUT_BUF_DISCARD in viFlush.
    return s.transport->flushOutput(true, call.deadline());
  }));
}

namespace {

// Sends an IEEE 488.2 string (VI_PROT_4882_STRS), bypassing the buffers.
ViStatus sendCommand(Session& s, const char* text, const Deadline& deadline) {
  // writeMessage needs somewhere to put the count, but callers here judge by the status alone.
  std::size_t written = 0;
  return writeMessage(s, reinterpret_cast<const ViByte*>(text), std::strlen(text), true, deadline,
                      &written);
}

}  // namespace

extern "C" ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  trace::Call t("viAssertTrigger", vi);
  return t.done(guarded([&]() -> ViStatus {
    InstrumentCall call(vi);
    if (call.status() != VI_SUCCESS) return call.status();
    Session& s = call.session();
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    // The interface's own trigger is tried first. The text command is sent only if the transport
    // has none and the session has chosen the 488.2 string protocol; otherwise the device could
    // receive text it was not meant to get.
    const ViStatus st = s.transport->deviceCall(Transport::DeviceCall::trigger, call.deadline());
    if (st != VI_ERROR_NSUP_OPER) return st;
    if (s.io.ioProt != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
    return sendCommand(s, "*TRG\n", call.deadline());
  }));
}

extern "C" ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
  trace::Call t("viReadSTB", vi);
  return t.done(guarded([&]() -> ViStatus {
    InstrumentCall call(vi);
    if (call.status() != VI_SUCCESS) return call.status();
    Session& s = call.session();
    if (status == nullptr) return VI_ERROR_USER_BUF;
    ViStatus st = s.transport->readStatusByte(status, call.deadline());
    if (st != VI_ERROR_NSUP_OPER) return st;
    if (s.io.ioProt != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
    // Going through writeMessage also drops a reply left over from a timed-out read, which could
    // otherwise be taken for the status byte.
    st = sendCommand(s, "*STB?\n", call.deadline());
    if (st < VI_SUCCESS) return st;
    // The reply is one line, whatever the session's termination settings.
    const IoSettings saved = s.io;
    s.io.termCharEn = true;
    s.io.termChar = '\n';
    ViByte reply[32];
    std::size_t got = 0;
    st = readMessage(s, reply, sizeof reply, call.deadline(), &got);
    s.io = saved;
    if (st < VI_SUCCESS) return st;
    if (st != VI_SUCCESS_TERM_CHAR) return VI_ERROR_IO;  // not a status byte line
    unsigned value = 0;
    std::size_t i = 0;
    while (i < got && (reply[i] == ' ' || reply[i] == '+')) ++i;
    const std::size_t digits = i;
    // The test on value stops the loop soon after the range is left, so value cannot overflow:
    // "999" goes 9, 99, 999 and stops. For " +16\n" digits is 2, value goes 1, 16, and the newline
    // ends the loop.
    while (i < got && reply[i] >= '0' && reply[i] <= '9' && value <= 255) {
      value = value * 10 + (reply[i++] - '0');
    }
    // i == digits means that no digit followed the blanks and signs.
    if (i == digits || value > 255) return VI_ERROR_IO;
    *status = static_cast<ViUInt16>(value);
    return VI_SUCCESS;
  }));
}

extern "C" ViStatus viGpibControlREN(ViSession vi, ViUInt16 mode) {
  trace::Call t("viGpibControlREN", vi);
  t.number(mode);
  return t.done(guarded([&]() -> ViStatus {
    InstrumentCall call(vi);
    if (call.status() != VI_SUCCESS) return call.status();
    Transport::DeviceCall remoteOrLocal;
    // The seven accepted modes come down to two device calls, remote or local. An unknown mode
    // returns from the switch, so remoteOrLocal is set whenever it is used.
    switch (mode) {
      case VI_GPIB_REN_ASSERT:
      case VI_GPIB_REN_ASSERT_ADDRESS:
      case VI_GPIB_REN_ASSERT_LLO:
      case VI_GPIB_REN_ASSERT_ADDRESS_LLO:
        remoteOrLocal = Transport::DeviceCall::remote;
        break;
      case VI_GPIB_REN_DEASSERT:
      case VI_GPIB_REN_DEASSERT_GTL:
      case VI_GPIB_REN_ADDRESS_GTL:
        remoteOrLocal = Transport::DeviceCall::local;
        break;
      default:
        return VI_ERROR_INV_MODE;
    }
    return call.session().transport->deviceCall(remoteOrLocal, call.deadline());
  }));
}
