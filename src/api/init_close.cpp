// Initialize and close.
#include "core/protocol.hpp"

// Exported functions are declared by the C header, which cannot say
// noexcept; their bodies call only noexcept code.
extern "C" {

ViStatus _VI_FUNC kelox_init(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                             ViSession* instrSession) noexcept {
  return kelox::driver::openSession(resourceName, idQuery, resetDevice, instrSession);
}

ViStatus _VI_FUNC kelox_close(ViSession instrSession) noexcept {
  return kelox::driver::closeSession(instrSession);
}

}  // extern "C"
