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
    if (status != VI_SUCCESS) return status;  // failed, or a nested hold
    // An interface whose device keeps locks of its own takes one too, the
    // shared one under its access key.
    const ViStatus device = lockType == VI_EXCLUSIVE_LOCK
                                ? s.transport->lockDevice(deadline)
                                : s.transport->lockShared(accessKey, deadline);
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
    const bool heldShared = holdsShared(*s.locks, vi);
    const ViStatus status = releaseLock(*s.locks, vi);
    if (status < VI_SUCCESS) return status;
    ViStatus device = VI_SUCCESS;
    // The last exclusive hold went (a shared one may remain), or the last shared one.
    if (heldExclusive && !holdsExclusive(*s.locks, vi)) {
      device = s.transport->unlockDevice();
    } else if (heldShared && !heldExclusive && !holdsShared(*s.locks, vi)) {
      device = s.transport->unlockShared();
    }
    if (device < VI_SUCCESS && device != VI_ERROR_NSUP_OPER) return device;
    return status;
  });
}
