// The one wrapper every exported vi* function runs through: no exception
// crosses the C ABI (guarded), the trace line is written (trace::Call), and
// for an operation on an instrument session (onInstrument) the session is
// looked up once, its mutex held for the call, the call's deadline started
// from VI_ATTR_TMO_VALUE, and the call waits while another session holds a
// lock on the resource.
#pragma once

#include <visa.h>

#include <mutex>
#include <new>
#include <utility>

#include "core/deadline.hpp"
#include "core/recorder.hpp"
#include "core/trace.hpp"
#include "session/handles.hpp"
#include "session/session.hpp"

namespace kelox::visa {

template <class Body>
ViStatus guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return VI_ERROR_ALLOC;
  } catch (...) {
    return VI_ERROR_SYSTEM_ERROR;
  }
}

enum class Access { io, readOnly };

class InstrumentCall {
 public:
  InstrumentCall(ViSession vi, Access access) : ref_(handles::find(vi)) { enter(vi, access); }
  // For a caller that has looked the handle up already.
  InstrumentCall(handles::Ref ref, ViSession vi, Access access) : ref_(std::move(ref)) {
    enter(vi, access);
  }
  ~InstrumentCall() {
    if (locked_) session_->mutex.unlock();
  }
  InstrumentCall(const InstrumentCall&) = delete;
  InstrumentCall& operator=(const InstrumentCall&) = delete;

  ViStatus status() const { return status_; }
  Session& session() { return *session_; }
  MessageIo& io() { return *session_->io; }
  const Deadline& deadline() const { return deadline_; }

 private:
  void enter(ViSession vi, Access access) {
    session_ = handles::as<Session>(ref_, ObjectKind::instrument);
    if (session_ == nullptr) {
      status_ = VI_ERROR_INV_OBJECT;
      return;
    }
    session_->mutex.lock();
    locked_ = true;
    if (session_->closed) {
      status_ = VI_ERROR_INV_OBJECT;
      return;
    }
    deadline_ = Deadline::after(
        thread_timeout::orElse(session_->common.timeoutMs.load(std::memory_order_relaxed)));
    if (access == Access::io && session_->locks->holds.load(std::memory_order_acquire) != 0) {
      status_ = waitForAccess(*session_->locks, vi, deadline_);
    }
  }

  handles::Ref ref_;  // keeps the session while the call runs
  Session* session_ = nullptr;
  bool locked_ = false;  // session_->mutex is held
  Deadline deadline_;
  ViStatus status_ = VI_SUCCESS;
};

// Runs body(InstrumentCall&) for an operation on the instrument session vi
// and writes the trace line t (and tells the I/O observer what it moved,
// and the session's recording, before the session is let go). A failure's
// cause (the body's reason, else what the message I/O noted) goes into the
// line and stays with the session (KELOX_ATTR_CAUSE).
template <class Body>
ViStatus onInstrument(trace::Call& t, ViSession vi, Access access, Body&& body) noexcept {
  return t.done(guarded([&]() -> ViStatus {
    InstrumentCall call(vi, access);
    if (call.status() != VI_SUCCESS) return call.status();
    // One load says who wants the call: a session that records holds a file,
    // so the recording bit is set for as long as it lives.
    const unsigned wanted = trace::active.load(std::memory_order_relaxed);
    if (wanted & trace::observing) t.resource(call.session().name.canonical.c_str());
    call.io().clearCause();
    const ViStatus status = body(call);
    if (status < VI_SUCCESS) {
      const char* why = t.reasonGiven();
      if (why == nullptr) why = call.io().cause();
      t.reason(why);
      call.session().cause.note(status, why);
    }
    // What the transport noted on the way (stale responses passed over ...).
    if (wanted != 0 && call.session().transport) t.reasonCopy(call.session().transport->takeNote());
    if (wanted & trace::recording) {
      if (record::Tap* tap = call.session().tap.get()) record::writeCallOf(*tap, t, status);
    }
    return status;
  }));
}

template <class Body>
ViStatus onInstrument(trace::Call& t, ViSession vi, Body&& body) noexcept {
  return onInstrument(t, vi, Access::io, static_cast<Body&&>(body));
}

// Runs body() for a call on any object (or none) and writes the trace line.
template <class Body>
ViStatus onObject(trace::Call& t, Body&& body) noexcept {
  return t.done(guarded(static_cast<Body&&>(body)));
}

}  // namespace kelox::visa
