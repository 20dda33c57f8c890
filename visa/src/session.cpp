// Opening and shutting down instrument sessions.
#include "session.hpp"

#include "buffers.hpp"

namespace kvisa {
namespace {

constexpr ViUInt32 defaultOpenTimeoutMs = 2000;
constexpr std::size_t pendingReserve = 4096;

// Interface defaults that differ from the standard's generic ones.
void applyInterfaceDefaults(Session& s) {
  if (s.name.kind == ResourceName::Kind::tcpipSocket) {
    s.io.termCharEn = false;
    s.io.suppressEndEn = true;  // raw TCP has no END to suppress or honour
  }
}

}  // namespace

ViStatus openSession(ViSession rm, const ResourceName& name, ViAccessMode mode,
                     ViUInt32 openTimeoutMs, ViSession* out) {
  auto s = std::make_shared<Session>();
  s->owner = rm;
  s->name = name;
  applyInterfaceDefaults(*s);
  s->wrBuf.assign(defaultFormattedBufferSize, 0);
  s->rdBuf.assign(defaultFormattedBufferSize, 0);
  s->pending.reserve(pendingReserve);

  // 0 (VI_TMO_IMMEDIATE) would make the connect fail at once: it means the
  // default here, as common VISA implementations treat it.
  const ViUInt32 openMs = openTimeoutMs == VI_TMO_IMMEDIATE ? defaultOpenTimeoutMs : openTimeoutMs;
  const Deadline deadline = Deadline::after(openMs);

  ViStatus status = VI_ERROR_RSRC_NFOUND;
  switch (name.kind) {
    case ResourceName::Kind::tcpipSocket:
      s->transport = openTcpipSocket(name, deadline, &status);
      break;
    case ResourceName::Kind::tcpipInstr:
      s->transport = openVxi11(name, deadline, &status);
      break;
    case ResourceName::Kind::asrl:
      s->transport = openSerial(name, &status);
      break;
    default:
      // GPIB names are valid, but this library has no such interface.
      status = VI_ERROR_RSRC_NFOUND;
      break;
  }
  if (!s->transport) return status < VI_SUCCESS ? status : VI_ERROR_RSRC_NFOUND;

  s->locks = locksFor(name.canonical);
  const ViSession vi = registry::add(s);
  if (vi == VI_NULL) {
    s->transport->close();
    return VI_ERROR_ALLOC;
  }
  const ViAccessMode lockType = mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK);
  if (lockType != VI_NO_LOCK) {
    const ViStatus st = acquireLock(*s->locks, vi, lockType, deadline, nullptr, nullptr);
    if (st < VI_SUCCESS) {
      registry::remove(vi);
      std::lock_guard lock(s->mutex);
      shutDown(*s);
      return st == VI_ERROR_TMO ? VI_ERROR_RSRC_LOCKED : st;
    }
  }
  *out = vi;
  return VI_SUCCESS;
}

void shutDown(Session& s) {
  if (s.closed) return;
  s.closed = true;
  // What a viPrintf left in the write buffer still goes out, within the time-out.
  flushWriteBuffer(s, true, Deadline::after(s.common.timeoutMs));
  if (s.locks) releaseAll(*s.locks, s.handle);
  if (s.transport) s.transport->close();
}

}  // namespace kvisa
