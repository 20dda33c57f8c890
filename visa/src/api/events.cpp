// viEnableEvent, viDisableEvent, viDiscardEvents, viWaitOnEvent,
// viInstallHandler and viUninstallHandler. The events are the session's
// (session/events.hpp); an interface that raises an event type is asked to
// report it when the type is first enabled. The types raised: service
// requests (VXI-11) and the completion of asynchronous I/O (async_io.cpp);
// the other standard types are known names that nothing here raises.
#include <cstring>

#include "api/operation.hpp"
#include "session/events.hpp"

using namespace kelox::visa;

namespace {

// Known is wider than raised: for VI_EVENT_CLEAR, viInstallHandler succeeds and viDisableEvent
// answers VI_SUCCESS_EVENT_DIS, but viEnableEvent refuses it because raised() is false.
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

// VI_ALL_MECH has bits outside the three flags, so it needs its own test. Otherwise at least one
// flag must be set and no other bit.
bool knownMechanism(ViUInt16 mechanism) {
  return mechanism == VI_ALL_MECH ||
         (mechanism != 0 && (mechanism & ~(VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR)) == 0);
}

// The event types a session can raise.
constexpr ViEventType raisedTypes[] = {VI_EVENT_SERVICE_REQ, VI_EVENT_IO_COMPLETION};

// Reads the same list that viDisableEvent and viWaitOnEvent loop over, so a new event type has to
// be added to raisedTypes to take part in all three.
bool raised(ViEventType type) {
  for (ViEventType t : raisedTypes) {
    if (t == type) return true;
  }
  return false;
}

// The event type is judged first, so a call with both arguments wrong reports VI_ERROR_INV_EVENT.
ViStatus checkEventCall(ViEventType type, ViUInt16 mechanism) {
  if (!knownEvent(type)) return VI_ERROR_INV_EVENT;
  if (!knownMechanism(mechanism)) return VI_ERROR_INV_MECH;
  return VI_SUCCESS;
}

// A handler belongs to one known type: VI_ALL_ENABLED_EVENTS names none.
ViStatus checkHandlerEvent(ViEventType type) {
  return knownEvent(type) && type != VI_ALL_ENABLED_EVENTS ? VI_SUCCESS : VI_ERROR_INV_EVENT;
}

// Switches the mechanisms off for type; whether any was on.
bool disable(Session& s, ViEventType type, ViUInt16 mechanism) {
  // Callers hold the session through an InstrumentCall, which keeps this read and the later
  // setEnabled() together.
  const ViUInt16 before = s.events->enabled(type);
  // With queue and handler both on (3), switching off VI_QUEUE (1) leaves 2; VI_ALL_MECH always
  // leaves 0.
  const ViUInt16 after = before & ~mechanism;
  if (before == after) return false;
  s.events->setEnabled(type, after);
  // The interface is told to stop only when the last mechanism has gone, since one that is still
  // on needs the requests to keep coming.
  if (after == 0 && type == VI_EVENT_SERVICE_REQ) s.transport->enableServiceRequests(false);
  return true;
}

}  // namespace

// Checks the arguments, then asks the interface for service requests if nothing was on yet, and
// only then records the mechanisms, so a failure on the way leaves the type as it was.
extern "C" ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                  ViEventFilter context) {
  trace::Call t("viEnableEvent", vi);
  t.number(eventType);
  return onInstrument(t, vi, Access::readOnly, [&](InstrumentCall& call) -> ViStatus {
    if (context != VI_NULL) return VI_ERROR_INV_CONTEXT;
    // Needs its own refusal because checkEventCall() accepts this value, which the disable,
    // discard and wait calls allow.
    if (eventType == VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    ViStatus st = checkEventCall(eventType, mechanism);
    if (st < VI_SUCCESS) return st;
    // One queue and one handler mechanism; suspended handlers are not kept here.
    if (mechanism != VI_QUEUE && mechanism != VI_HNDLR && mechanism != (VI_QUEUE | VI_HNDLR)) {
      return VI_ERROR_INV_MECH;
    }
    if (!raised(eventType)) return VI_ERROR_INV_EVENT;
    Session& s = call.session();
    // A handler must be installed before its mechanism is enabled, so viInstallHandler comes
    // first.
    if ((mechanism & VI_HNDLR) && !s.events->hasHandler(eventType)) {
      return VI_ERROR_HNDLR_NINSTALLED;
    }
    const ViUInt16 before = s.events->enabled(eventType);
    // True only if everything asked for is already on. With VI_QUEUE on and both asked for, (1 &
    // 3) is 1, so the call goes on and adds the handler.
    if ((before & mechanism) == mechanism) return VI_SUCCESS_EVENT_EN;
    // Adding a second mechanism skips this step: the interface has been reporting since the first
    // one.
    if (before == 0 && eventType == VI_EVENT_SERVICE_REQ) {
      st = s.transport->enableServiceRequests(true);
      if (st < VI_SUCCESS) t.reason(s.transport->failureReason());
      // An interface without service requests is reported as an invalid event for this session,
      // not as an unsupported operation. Other errors pass through unchanged.
      if (st == VI_ERROR_NSUP_OPER) return VI_ERROR_INV_EVENT;  // no service requests here
      if (st < VI_SUCCESS) return st;
    }
    s.events->setEnabled(eventType, before | mechanism);
    return VI_SUCCESS;
  });
}

extern "C" ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  trace::Call t("viDisableEvent", vi);
  t.number(eventType);
  return onObject(t, [&]() -> ViStatus {
    const handles::Ref obj = handles::find(vi);
    if (!obj) return VI_ERROR_INV_OBJECT;
    const ViStatus st = checkEventCall(eventType, mechanism);
    if (st < VI_SUCCESS) return st;
    // Other objects (a resource manager: PyVISA asks on close) have no events.
    if (obj->kind != ObjectKind::instrument) return VI_SUCCESS_EVENT_DIS;
    // Looks the handle up again, so a session closed since find() shows up in call.status().
    InstrumentCall call(vi, Access::readOnly);
    if (call.status() != VI_SUCCESS) return call.status();
    bool any = false;
    for (ViEventType type : raisedTypes) {
      if (eventType == type || eventType == VI_ALL_ENABLED_EVENTS) {
        // disable() stands on the left of || on purpose: with any first, a true value would skip
        // the call and leave the second type enabled.
        any = disable(call.session(), type, mechanism) || any;
      }
    }
    return any ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
  });
}

// Works without an InstrumentCall, so it does not wait for a read or write that holds the session.
extern "C" ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  trace::Call t("viDiscardEvents", vi);
  t.number(eventType);
  return onObject(t, [&]() -> ViStatus {
    const handles::Ref obj = handles::find(vi);
    if (!obj) return VI_ERROR_INV_OBJECT;
    const ViStatus st = checkEventCall(eventType, mechanism);
    if (st < VI_SUCCESS) return st;
    auto* s = handles::as<Session>(obj, ObjectKind::instrument);
    // An object without events, or a mechanism without the queue bit, has nothing to discard; that
    // is a success code, not an error.
    if (s == nullptr || !(mechanism & VI_QUEUE) || !s->events) return VI_SUCCESS_QUEUE_EMPTY;
    return s->events->discard(eventType) > 0 ? VI_SUCCESS : VI_SUCCESS_QUEUE_EMPTY;
  });
}

// Requires a queue-enabled type, waits for an event, then gives the caller its type and, if asked,
// an event object whose attributes viGetAttribute reads.
extern "C" ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                  ViPEventType outEventType, ViPEvent outContext) {
  trace::Call t("viWaitOnEvent", vi);
  t.number(inEventType);
  // Cleared first, so on every failure the caller holds VI_NULL and not an old handle.
  if (outContext != nullptr) *outContext = VI_NULL;
  return onObject(t, [&]() -> ViStatus {
    const handles::Ref obj = handles::find(vi);
    auto* s = handles::as<Session>(obj, ObjectKind::instrument);
    if (s == nullptr || !s->events) return VI_ERROR_INV_OBJECT;
    if (!knownEvent(inEventType)) return VI_ERROR_INV_EVENT;
    // With VI_ALL_ENABLED_EVENTS one queue-enabled type is enough. Without this test, a wait on a
    // type that is not enabled would just run until its timeout.
    bool queued = false;
    for (ViEventType type : raisedTypes) {
      if ((inEventType == type || inEventType == VI_ALL_ENABLED_EVENTS) &&
          (s->events->enabled(type) & VI_QUEUE)) {
        queued = true;
      }
    }
    if (!queued) return VI_ERROR_NENABLED;
    // Waits without the session's mutex: I/O on the session goes on meanwhile.
    EventData got;
    // The limit is the timeout argument, not the session's VI_ATTR_TMO_VALUE.
    const ViStatus st = s->events->wait(inEventType, Deadline::after(timeout), &got);
    if (st < VI_SUCCESS) return st;
    // Tells the caller which type came when it waited for VI_ALL_ENABLED_EVENTS.
    if (outEventType != nullptr) *outEventType = got.type;
    if (outContext != nullptr) {
      *outContext = handles::add(new EventObject(got));
      // The event's type has already been written at this point, but no event object exists for
      // the caller to use or close.
      if (*outContext == VI_NULL) return VI_ERROR_ALLOC;
    }
    // Returned as it came from wait(), so a success code other than VI_SUCCESS also reaches the
    // caller.
    return st;
  });
}

// Installing does not enable anything: events reach the handler only after viEnableEvent with
// VI_HNDLR.
extern "C" ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                     ViAddr userHandle) {
  trace::Call t("viInstallHandler", vi);
  t.number(eventType);
  return onInstrument(t, vi, Access::readOnly, [&](InstrumentCall& call) -> ViStatus {
    if (const ViStatus st = checkHandlerEvent(eventType); st < VI_SUCCESS) return st;
    // Null is refused because viUninstallHandler takes it to mean every handler of the type.
    if (handler == nullptr) return VI_ERROR_INV_HNDLR_REF;
    call.session().events->install(eventType, handler, userHandle);
    return VI_SUCCESS;
  });
}

extern "C" ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                       ViAddr userHandle) {
  trace::Call t("viUninstallHandler", vi);
  t.number(eventType);
  return onInstrument(t, vi, Access::readOnly, [&](InstrumentCall& call) -> ViStatus {
    if (const ViStatus st = checkHandlerEvent(eventType); st < VI_SUCCESS) return st;
    // A null handler (VI_ANY_HNDLR) takes every handler of the type away.
    return call.session().events->uninstall(eventType, handler, userHandle)
               ? VI_SUCCESS
               : VI_ERROR_INV_HNDLR_REF;
  });
}
