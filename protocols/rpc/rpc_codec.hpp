// ONC RPC version 2 and XDR for the few fixed messages of VXI-11 and the
// port mapper, header-only and free of VISA types: the bundled VISA's client
// and the simulator's server both use it.
//
// Written by hand rather than with libtirpc: VXI-11 needs about a dozen fixed
// structures of 4-byte fields and one opaque, while libtirpc brings generated
// stubs, a global client handle per connection, no per-call deadline and no
// control over xid matching or record size. Here every decode is bounded by
// the buffer it reads, every opaque by an explicit cap, and a record by
// maxRecord bytes in maxFragments fragments, so a hostile peer costs at most
// that much memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kelox::rpc {

// Programs, versions and procedures.
inline constexpr std::uint32_t portmapProgram = 100000, portmapVersion = 2;
inline constexpr std::uint32_t pmapNull = 0, pmapSet = 1, pmapUnset = 2, pmapGetPort = 3;
inline constexpr std::uint32_t ipProtoTcp = 6, ipProtoUdp = 17;
inline constexpr std::uint16_t portmapPort = 111;

inline constexpr std::uint32_t coreProgram = 0x0607AF, asyncProgram = 0x0607B0,
                               intrProgram = 0x0607B1, vxiVersion = 1;

enum CoreProc : std::uint32_t {
  createLink = 10,
  deviceWrite = 11,
  deviceRead = 12,
  deviceReadStb = 13,
  deviceTrigger = 14,
  deviceClear = 15,
  deviceRemote = 16,
  deviceLocal = 17,
  deviceLock = 18,
  deviceUnlock = 19,
  deviceEnableSrq = 20,
  destroyLink = 23,
  createIntrChan = 25,
  destroyIntrChan = 26,
};
inline constexpr std::uint32_t deviceAbort = 1;     // asyncProgram
inline constexpr std::uint32_t deviceIntrSrq = 30;  // intrProgram

// Device_Flags and read reasons.
inline constexpr std::uint32_t flagWaitLock = 0x01, flagEnd = 0x08, flagTermChrSet = 0x80;
inline constexpr std::uint32_t reasonReqCnt = 0x01, reasonChr = 0x02, reasonEnd = 0x04;

// Device_ErrorCode values.
enum DeviceError : std::uint32_t {
  errNone = 0,
  errSyntax = 1,
  errNotAccessible = 3,
  errInvalidLink = 4,
  errParameter = 5,
  errNoChannel = 6,
  errNotSupported = 8,
  errResources = 9,
  errLocked = 11,
  errNoLock = 12,
  errIoTimeout = 15,
  errIo = 17,
  errInvalidAddress = 21,
  errAbort = 23,
  errChannelExists = 29,
};

// RPC message fields.
inline constexpr std::uint32_t msgCall = 0, msgReply = 1, rpcVersion = 2;
inline constexpr std::uint32_t replyAccepted = 0, replyDenied = 1;
enum AcceptStat : std::uint32_t {
  acceptSuccess = 0,
  progUnavail = 1,
  progMismatch = 2,
  procUnavail = 3,
  garbageArgs = 4,
  systemErr = 5,
};
inline constexpr std::uint32_t authNone = 0;
inline constexpr std::size_t maxAuthBody = 400;  // RFC 5531

// The largest data<> either side accepts in one call; the most fragments a
// record may come in; and the largest record (that data, every header and
// every fragment mark) a reader takes before it gives up. Marks count, so a
// peer that sends empty fragments reaches the cap as surely as one that
// sends data.
inline constexpr std::uint32_t maxData = 1u << 20;
inline constexpr std::size_t maxFragments = 4096;
inline constexpr std::size_t maxRecord = maxData + 1024 + 4 * maxFragments;
inline constexpr std::uint32_t lastFragment = 0x80000000u;

// ---------------------------------------------------------------- XDR

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  Writer& u32(std::uint32_t v) {
    // Byte by byte, big-endian. (A range insert of a 4-byte array here made
    // GCC 12 warn, wrongly, of reads past the array in release builds.)
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(std::uint8_t(v >> shift));
    return *this;
  }
  Writer& opaque(const void* data, std::size_t n) {
    u32(static_cast<std::uint32_t>(n));
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
    out_.insert(out_.end(), (4 - n % 4) % 4, 0);
    return *this;
  }
  Writer& opaque(std::string_view s) { return opaque(s.data(), s.size()); }

 private:
  std::vector<std::uint8_t>& out_;
};

// Reads fields from a buffer; once a read runs past the end or an opaque is
// over its cap the reader fails, and every later read gives zero.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t n) : p_(data), left_(n) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && left_ == 0; }
  std::uint32_t u32() {
    if (!ok_ || left_ < 4) return fail(), 0;
    const std::uint32_t v = std::uint32_t(p_[0]) << 24 | std::uint32_t(p_[1]) << 16 |
                            std::uint32_t(p_[2]) << 8 | p_[3];
    p_ += 4;
    left_ -= 4;
    return v;
  }
  std::string_view opaque(std::size_t cap) {
    const std::uint32_t n = u32();
    const std::size_t padded = std::size_t(n) + (4 - n % 4) % 4;
    if (!ok_ || n > cap || padded > left_) return fail(), std::string_view();
    const std::string_view v(reinterpret_cast<const char*>(p_), n);
    p_ += padded;
    left_ -= padded;
    return v;
  }

 private:
  void fail() { ok_ = false; }
  const std::uint8_t* p_;
  std::size_t left_;
  bool ok_ = true;
};

// ---------------------------------------------------------------- RPC

// A call header with AUTH_NONE credential and verifier.
inline void putCallHeader(Writer& w, std::uint32_t xid, std::uint32_t prog, std::uint32_t vers,
                          std::uint32_t proc) {
  w.u32(xid).u32(msgCall).u32(rpcVersion).u32(prog).u32(vers).u32(proc);
  w.u32(authNone).u32(0).u32(authNone).u32(0);
}

struct CallHeader {
  std::uint32_t xid = 0, prog = 0, vers = 0, proc = 0;
};

// Reads a call header (any credential, skipped); false on a malformed one
// or on a message that is no version-2 call.
inline bool getCallHeader(Reader& r, CallHeader* h) {
  h->xid = r.u32();
  if (r.u32() != msgCall || r.u32() != rpcVersion) return false;
  h->prog = r.u32();
  h->vers = r.u32();
  h->proc = r.u32();
  for (int i = 0; i < 2; ++i) {  // credential, verifier
    r.u32();
    r.opaque(maxAuthBody);
  }
  return r.ok();
}

// An accepted reply header; for progMismatch the supported version follows
// (one version, as lowest and highest).
inline void putReplyHeader(Writer& w, std::uint32_t xid, AcceptStat stat,
                           std::uint32_t version = vxiVersion) {
  w.u32(xid).u32(msgReply).u32(replyAccepted).u32(authNone).u32(0).u32(stat);
  if (stat == progMismatch) w.u32(version).u32(version);
}

enum class ReplyStatus { success, denied, notAccepted, malformed };

struct ReplyHeader {
  std::uint32_t xid = 0;
  ReplyStatus status = ReplyStatus::malformed;
};

// Reads a reply header; on success the reader stands at the result.
inline ReplyHeader getReplyHeader(Reader& r) {
  ReplyHeader h;
  h.xid = r.u32();
  if (r.u32() != msgReply) return h;
  const std::uint32_t stat = r.u32();
  if (!r.ok()) return h;
  if (stat == replyDenied) {
    h.status = ReplyStatus::denied;
    return h;
  }
  if (stat != replyAccepted) return h;
  r.u32();
  r.opaque(maxAuthBody);
  const std::uint32_t accept = r.u32();
  if (!r.ok()) return h;
  h.status = accept == acceptSuccess ? ReplyStatus::success : ReplyStatus::notAccepted;
  return h;
}

// ---------------------------------------------------------------- records

// Frames a message as one record of one fragment.
inline void putRecordMark(std::vector<std::uint8_t>& message) {
  const std::uint32_t n = static_cast<std::uint32_t>(message.size() - 4) | lastFragment;
  message[0] = std::uint8_t(n >> 24);
  message[1] = std::uint8_t(n >> 16);
  message[2] = std::uint8_t(n >> 8);
  message[3] = std::uint8_t(n);
}
// A message buffer with room for its record mark, to fill and then frame.
inline std::vector<std::uint8_t> newRecord() { return std::vector<std::uint8_t>(4, 0); }

enum class RecordStatus { ok, incomplete, tooLong };

// Takes the first whole record (every fragment up to the last, their bodies
// joined) off the front of the bytes received so far. incomplete leaves
// `in` as it was, for more bytes to come; tooLong means the record would
// exceed cap bytes (bodies and marks) or fragments fragments, found from the
// marks before any body is stored, so a peer cannot make either side grow
// without bound, nor keep a reader scanning marks for ever.
inline RecordStatus takeRecord(const std::uint8_t* in, std::size_t size, std::size_t cap,
                               std::vector<std::uint8_t>* out, std::size_t* used,
                               std::size_t fragments = maxFragments) {
  std::size_t pos = 0, total = 0;
  for (std::size_t count = 0;; ++count) {
    if (count == fragments || cap - pos < 4) return RecordStatus::tooLong;
    if (size - pos < 4) return RecordStatus::incomplete;
    const std::uint8_t* m = in + pos;
    const std::uint32_t v = std::uint32_t(m[0]) << 24 | std::uint32_t(m[1]) << 16 |
                            std::uint32_t(m[2]) << 8 | m[3];
    const std::size_t length = v & ~lastFragment;
    if (length > cap - pos - 4) return RecordStatus::tooLong;
    if (size - pos - 4 < length) return RecordStatus::incomplete;
    total += length;
    pos += 4 + length;
    if (v & lastFragment) break;
  }
  out->clear();
  out->reserve(total);
  for (std::size_t at = 0; at < pos;) {
    const std::uint8_t* m = in + at;
    const std::size_t length = (std::uint32_t(m[0]) << 24 | std::uint32_t(m[1]) << 16 |
                                std::uint32_t(m[2]) << 8 | m[3]) & ~lastFragment;
    out->insert(out->end(), m + 4, m + 4 + length);
    at += 4 + length;
  }
  *used = pos;
  return RecordStatus::ok;
}

// The same, taking the record off the front of `in`.
inline RecordStatus takeRecord(std::vector<std::uint8_t>& in, std::size_t cap,
                               std::vector<std::uint8_t>* out,
                               std::size_t fragments = maxFragments) {
  std::size_t used = 0;
  const RecordStatus status = takeRecord(in.data(), in.size(), cap, out, &used, fragments);
  if (status == RecordStatus::ok)
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
  return status;
}

// ---------------------------------------------------------------- VXI-11 bodies

struct CreateLinkParms {
  std::uint32_t clientId = 0;
  bool lockDevice = false;
  std::uint32_t lockTimeout = 0;
  std::string_view device;
};
struct CreateLinkResp {
  std::uint32_t error = 0, lid = 0, abortPort = 0, maxRecvSize = 0;
};
struct WriteParms {
  std::uint32_t lid = 0, ioTimeout = 0, lockTimeout = 0, flags = 0;
  std::string_view data;
};
struct ReadParms {
  std::uint32_t lid = 0, requestSize = 0, ioTimeout = 0, lockTimeout = 0, flags = 0, termChar = 0;
};
struct ReadResp {
  std::uint32_t error = 0, reason = 0;
  std::string_view data;
};
// Device_GenericParms: lock_timeout comes before io_timeout here.
struct GenericParms {
  std::uint32_t lid = 0, flags = 0, lockTimeout = 0, ioTimeout = 0;
};
struct LockParms {
  std::uint32_t lid = 0, flags = 0, lockTimeout = 0;
};

inline void put(Writer& w, const CreateLinkParms& p) {
  w.u32(p.clientId).u32(p.lockDevice).u32(p.lockTimeout).opaque(p.device);
}
inline void put(Writer& w, const CreateLinkResp& p) {
  w.u32(p.error).u32(p.lid).u32(p.abortPort).u32(p.maxRecvSize);
}
inline void put(Writer& w, const WriteParms& p) {
  w.u32(p.lid).u32(p.ioTimeout).u32(p.lockTimeout).u32(p.flags).opaque(p.data);
}
inline void put(Writer& w, const ReadParms& p) {
  w.u32(p.lid).u32(p.requestSize).u32(p.ioTimeout).u32(p.lockTimeout).u32(p.flags).u32(p.termChar);
}
inline void put(Writer& w, const ReadResp& p) { w.u32(p.error).u32(p.reason).opaque(p.data); }
inline void put(Writer& w, const GenericParms& p) {
  w.u32(p.lid).u32(p.flags).u32(p.lockTimeout).u32(p.ioTimeout);
}
inline void put(Writer& w, const LockParms& p) { w.u32(p.lid).u32(p.flags).u32(p.lockTimeout); }

inline bool get(Reader& r, CreateLinkParms* p) {
  p->clientId = r.u32();
  p->lockDevice = r.u32() != 0;
  p->lockTimeout = r.u32();
  p->device = r.opaque(256);
  return r.ok();
}
inline bool get(Reader& r, CreateLinkResp* p) {
  p->error = r.u32();
  p->lid = r.u32();
  p->abortPort = r.u32();
  p->maxRecvSize = r.u32();
  return r.ok();
}
inline bool get(Reader& r, WriteParms* p) {
  p->lid = r.u32();
  p->ioTimeout = r.u32();
  p->lockTimeout = r.u32();
  p->flags = r.u32();
  p->data = r.opaque(maxData);
  return r.ok();
}
inline bool get(Reader& r, ReadParms* p) {
  p->lid = r.u32();
  p->requestSize = r.u32();
  p->ioTimeout = r.u32();
  p->lockTimeout = r.u32();
  p->flags = r.u32();
  p->termChar = r.u32();
  return r.ok();
}
inline bool get(Reader& r, ReadResp* p) {
  p->error = r.u32();
  p->reason = r.u32();
  p->data = r.opaque(maxData);
  return r.ok();
}
inline bool get(Reader& r, GenericParms* p) {
  p->lid = r.u32();
  p->flags = r.u32();
  p->lockTimeout = r.u32();
  p->ioTimeout = r.u32();
  return r.ok();
}
inline bool get(Reader& r, LockParms* p) {
  p->lid = r.u32();
  p->flags = r.u32();
  p->lockTimeout = r.u32();
  return r.ok();
}

}  // namespace kelox::rpc
