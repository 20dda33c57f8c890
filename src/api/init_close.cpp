// Opening a driver session (the session, then the identification check and
// the reset as the caller asks, in that order) and closing it.
#include "core/exchange.hpp"
#include "core/typed_settings.hpp"

// Exported functions are declared by the C header, which cannot say
// noexcept; their bodies call only noexcept code.
extern "C" {

ViStatus _VI_FUNC kelox_init(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                             ViSession* instrSession) noexcept {
  using namespace kelox::driver;
  if (isInvalidBoolean(idQuery)) return VI_ERROR_PARAMETER2;
  if (isInvalidBoolean(resetDevice)) return VI_ERROR_PARAMETER3;
  // Nowhere to put the session: refuse before anything is opened.
  if (instrSession == nullptr) return VI_ERROR_PARAMETER4;

  ViStatus status = openSession(resourceName, instrSession);
  if (status < VI_SUCCESS) return status;
  if (idQuery == VI_TRUE) {
    status = checkIdentification(*instrSession);
    if (status < VI_SUCCESS) return abortInit(instrSession, status);
  }
  if (resetDevice == VI_TRUE) {
    status = kelox_reset(*instrSession);
    if (status < VI_SUCCESS) return abortInit(instrSession, status);
    status = applyInitDefaults(*instrSession);
    if (status < VI_SUCCESS) return abortInit(instrSession, status);
  }
  return status;
}

ViStatus _VI_FUNC kelox_close(ViSession instrSession) noexcept {
  return kelox::driver::closeSession(instrSession);
}

}  // extern "C"
