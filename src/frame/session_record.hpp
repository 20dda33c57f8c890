// The per-session record, reached only through the session's
// VI_ATTR_USER_DATA attribute (its address, or null when there is none).
#pragma once

#include <kelox_32.h>

inline constexpr ViUInt32 kelox_driverRevisionCapacity = 256;
inline constexpr const char* kelox_driverRevisionText = "Rev 1.0, 09/2007, CVI 8.0";

struct SessionRecord {
  ViChar driverRevision[kelox_driverRevisionCapacity];  // written at init, never read back
  ViBoolean stateChecking;                              // non-zero: "*ESR?" after exchanges
};

// Reads the record's address; *record is null when the session has none.
// The status is that of the attribute read.
ViStatus kelox_getSessionRecord(ViSession vi, SessionRecord** record) noexcept;
