// The record's address travels in the 64-bit VI_ATTR_USER_DATA attribute.
#include "frame/session_record.hpp"

#include <cstdint>

ViStatus kelox_getSessionRecord(ViSession vi, SessionRecord** record) noexcept {
  *record = nullptr;
  ViAttrState userData = 0;
  const ViStatus status = viGetAttribute(vi, VI_ATTR_USER_DATA, &userData);
  if (status < VI_SUCCESS) return status;
  *record = reinterpret_cast<SessionRecord*>(static_cast<std::uintptr_t>(userData));
  return status;
}
