// The common start of every operation on an instrument session: find the
// session, hold its mutex for the call, start the call's deadline from
// VI_ATTR_TMO_VALUE, and wait while another session holds a lock on the
// resource.
#pragma once

#include <visa.h>

#include <memory>
#include <mutex>

#include "deadline.hpp"
#include "session.hpp"

namespace kvisa {

class InstrumentCall {
 public:
  enum class Access { io, readOnly };

  explicit InstrumentCall(ViSession vi, Access access = Access::io)
      : session_(registry::findAs<Session>(vi, ObjectKind::instrument)) {
    if (!session_) {
      status_ = VI_ERROR_INV_OBJECT;
      return;
    }
    lock_ = std::unique_lock(session_->mutex);
    if (session_->closed) {
      status_ = VI_ERROR_INV_OBJECT;
      return;
    }
    deadline_ = Deadline::after(session_->common.timeoutMs);
    if (access == Access::io && session_->locks->holds.load(std::memory_order_acquire) != 0) {
      status_ = waitForAccess(*session_->locks, vi, deadline_);
    }
  }

  ViStatus status() const { return status_; }
  Session& session() { return *session_; }
  const Deadline& deadline() const { return deadline_; }

 private:
  std::shared_ptr<Session> session_;
  std::unique_lock<std::mutex> lock_;
  Deadline deadline_;
  ViStatus status_ = VI_SUCCESS;
};

}  // namespace kvisa
