// Range tests of the setting helpers; bounds are inclusive.
#include "frame/settings.hpp"

ViBoolean kelox_isInvalidBoolean(ViBoolean value) noexcept {
  return (value != VI_FALSE && value != VI_TRUE) ? VI_TRUE : VI_FALSE;
}

ViBoolean kelox_isOutOfRangeInt32(ViInt32 value, ViInt32 min, ViInt32 max) noexcept {
  return (value < min || value > max) ? VI_TRUE : VI_FALSE;
}

// Written as !(value <= max) so that a NaN is out of every range.
ViBoolean kelox_isOutOfRangeReal64(ViReal64 value, ViReal64 min, ViReal64 max) noexcept {
  return (value < min || !(value <= max)) ? VI_TRUE : VI_FALSE;
}
