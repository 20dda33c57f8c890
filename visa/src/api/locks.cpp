// viLock and viUnlock.
#include "api/operation.hpp"
#include "session/resource_locks.hpp"

using namespace kelox::visa;

extern "C" ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout,
                           ViConstKeyId requestedKey, ViChar accessKey[]) {
  trace::Call t("viLock", vi);
  t.number(lockType);
  // Not an I/O call: a session may ask for a lock another session holds.
  return onInstrument(t, vi, Access::readOnly, [&](InstrumentCall& call) -> ViStatus {
    if (lockType != VI_EXCLUSIVE_LOCK && lockType != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
    Session& s = call.session();
    const Deadline deadline = Deadline::after(timeout);
    const ViStatus status = acquireLock(*s.locks, vi, lockType, deadline,
                                        lockType == VI_SHARED_LOCK ? requestedKey : nullptr,
                                        lockType == VI_SHARED_LOCK ? accessKey : nullptr);
    if (status != VI_SUCCESS || lockType != VI_EXCLUSIVE_LOCK) return status;
    // An interface whose device keeps locks of its own takes one too.
    const ViStatus device = s.transport->lockDevice(deadline);
    if (device < VI_SUCCESS && device != VI_ERROR_NSUP_OPER) {
      releaseLock(*s.locks, vi);
      return device;
    }
    return status;
  });
}

extern "C" ViStatus viUnlock(ViSession vi) {
  trace::Call t("viUnlock", vi);
  return onInstrument(t, vi, Access::readOnly, [&](InstrumentCall& call) -> ViStatus {
    Session& s = call.session();
    const bool heldExclusive = holdsExclusive(*s.locks, vi);
    const ViStatus status = releaseLock(*s.locks, vi);
    // The last exclusive hold went (a shared one may remain).
    if (status >= VI_SUCCESS && heldExclusive && !holdsExclusive(*s.locks, vi)) {
      const ViStatus device = s.transport->unlockDevice();
      if (device < VI_SUCCESS && device != VI_ERROR_NSUP_OPER) return device;
    }
    return status;
  });
}
