// viDisableEvent and viDiscardEvents. No event is ever enabled here, so both
// only check their arguments and report that there was nothing to do.
#include "api/operation.hpp"

using namespace kelox::visa;

namespace {

bool knownEvent(ViEventType type) {
  switch (type) {
    case VI_EVENT_IO_COMPLETION:
    case VI_EVENT_SERVICE_REQ:
    case VI_EVENT_CLEAR:
    case VI_EVENT_EXCEPTION:
    case VI_EVENT_TCPIP_CONNECT:
    case VI_EVENT_USB_INTR:
    case VI_ALL_ENABLED_EVENTS:
      return true;
    default:
      return false;
  }
}

bool knownMechanism(ViUInt16 mechanism) {
  return mechanism == VI_ALL_MECH ||
         (mechanism != 0 && (mechanism & ~(VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR)) == 0);
}

ViStatus checkEventCall(ViSession vi, ViEventType type, ViUInt16 mechanism) {
  if (!handles::find(vi)) return VI_ERROR_INV_OBJECT;
  if (!knownEvent(type)) return VI_ERROR_INV_EVENT;
  if (!knownMechanism(mechanism)) return VI_ERROR_INV_MECH;
  return VI_SUCCESS;
}

}  // namespace

extern "C" ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  trace::Call t("viDisableEvent", vi);
  return onObject(t, [&]() -> ViStatus {
    const ViStatus status = checkEventCall(vi, eventType, mechanism);
    return status < VI_SUCCESS ? status : VI_SUCCESS_EVENT_DIS;
  });
}

extern "C" ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  trace::Call t("viDiscardEvents", vi);
  return onObject(t, [&]() -> ViStatus {
    const ViStatus status = checkEventCall(vi, eventType, mechanism);
    return status < VI_SUCCESS ? status : VI_SUCCESS_QUEUE_EMPTY;
  });
}
