// The driver's own table from session to record, and the per-call use of a
// record. The record's address also stays on VI_ATTR_USER_DATA, as callers
// may expect, but the driver itself never reads it back from there: a typed
// get costs no attribute read, and a caller who overwrites the attribute
// cannot make the driver follow a foreign pointer.
#pragma once

#include <kelox_32.h>

#include <atomic>
#include <cstdint>

namespace kelox::driver {

// The driver revision kelox_revision_query reports, and its capacity.
inline constexpr ViUInt32 driverRevisionCapacity = 256;
inline constexpr const char* driverRevisionText = "Rev 1.0, 09/2007, CVI 8.0";

// ---- Opening and closing ---------------------------------------------------

// The VISA part of kelox_init: a resource manager, the instrument session on
// it, and the driver's record of it (session time-out and the interface's
// END indicator read). On failure everything opened is released and
// *instrSession is VI_NULL; instrSession must not be null.
ViStatus openSession(ViConstRsrc resourceName, ViSession* instrSession) noexcept;
// After a reset at init: switches state checking on and writes the driver
// revision into the record.
ViStatus applyInitDefaults(ViSession vi) noexcept;
// The release after a later step of kelox_init failed: record, instrument
// session, then its resource manager; *instrSession set to VI_NULL; status
// returned. Only kelox_init calls it, before the handle reached its caller.
ViStatus abortInit(ViSession* instrSession, ViStatus status) noexcept;
// kelox_close.
ViStatus closeSession(ViSession instrSession) noexcept;
// kelox_errorCheckState: any non-zero value switches the check on.
ViStatus setStateChecking(ViSession vi, ViBoolean stateChecking) noexcept;

// ---- The record ------------------------------------------------------------

struct SessionRecord {
  ViChar driverRevision[driverRevisionCapacity];   // written at init, never read back
  std::atomic<ViBoolean> stateChecking{VI_FALSE};  // non-zero: "*ESR?" after exchanges
  ViSession rmSession = VI_NULL;                   // closed with the session
  // The interface has no END indicator (SOCKET, serial): a checked set
  // sends its line and "*ESR?" in one write.
  bool packStatusQuery = false;
  // Calls inside the record, and closingBit once kelox_close has begun.
  std::atomic<std::uint32_t> users{0};
};

// One call's hold on a session's record: while it lives, kelox_close waits
// before it frees the record. A session that is not in the table (a VISA
// session the driver did not open, or one already closed) has no record.
class SessionUse {
 public:
  explicit SessionUse(ViSession vi) noexcept;
  ~SessionUse();
  SessionUse(const SessionUse&) = delete;
  SessionUse& operator=(const SessionUse&) = delete;

  ViSession vi() const noexcept { return vi_; }
  SessionRecord* record() const noexcept { return record_; }
  // kelox_close has begun on this session: the call gives VI_ERROR_INV_OBJECT.
  bool closing() const noexcept { return closing_; }
  // Whether "*ESR?" follows the exchanges now.
  bool stateChecking() const noexcept {
    return record_ != nullptr && record_->stateChecking.load(std::memory_order_relaxed) != VI_FALSE;
  }
  // What reading the record gave: VI_SUCCESS for a driver session; for any
  // other handle the status of reading its VI_ATTR_USER_DATA (so a handle
  // that is no session at all reports VISA's own error), read once.
  ViStatus lookupStatus() noexcept;

 private:
  ViSession vi_;
  SessionRecord* record_ = nullptr;
  bool closing_ = false;
  bool lookedUp_ = false;
  ViStatus lookupStatus_ = VI_SUCCESS;
};

}  // namespace kelox::driver
