// The asynchronous jobs of one instrument session (viReadAsync,
// viWriteAsync): a bounded queue and one worker thread, which runs them one
// at a time in the order they were started. The worker starts with a job and
// ends when the queue is empty, so an idle session has no thread. What a
// job does is its runner's business (api/async_io.cpp); the queue knows
// which job is queued, which runs, and whether that one is in its device
// call, so that viTerminate and viClose end only the job they mean.
#pragma once

#include <visa.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "session/events.hpp"

namespace kelox::visa {

class JobQueue;

struct AsyncJob {
  ViJobId id = 0;
  ViSession session = VI_NULL;
  bool read = false;
  ViBuf buffer = nullptr;
  ViUInt32 count = 0;
  std::shared_ptr<SessionEvents> events;  // where its completion goes
  ViUInt32 maxQueue = 0;                  // the event queue's length when it started
  void (*run)(JobQueue&, const AsyncJob&) = nullptr;
};

class JobQueue : public std::enable_shared_from_this<JobQueue> {
 public:
  // Jobs waiting behind the running one; one more is VI_ERROR_QUEUE_OVERFLOW.
  static constexpr std::size_t maxQueued = 256;

  // Queues job under a fresh id (set in job.id and *id): VI_SUCCESS, or
  // VI_ERROR_QUEUE_OVERFLOW when maxQueued wait already, VI_ERROR_INV_OBJECT
  // once the session closes.
  ViStatus submit(AsyncJob job, ViJobId* id);

  // For the runner, holding the session's mutex: the job may start its
  // device call (false: it was terminated or the session closes, no I/O).
  bool enterCall();
  // The device call has ended: true when the job was terminated meanwhile.
  bool leaveCall();
  // The running job's work is over and its completion follows: from here
  // viTerminate no longer finds it (VI_ERROR_INV_JOB_ID), as once completed.
  void finish();

  enum class Found { none, queued, running };
  // Ends job id. A queued one is taken out without any I/O (*removed); the
  // running one is marked, and abortCall() ends its device call when it is
  // in one (under the queue's lock, so it cannot reach the next job's call).
  Found terminate(ViJobId id, const std::function<void()>& abortCall, AsyncJob* removed);

  // The session closes: no job starts any more; the queued ones are dropped
  // without a completion. The running one ends with the session's interrupt.
  void stop();
  // Waits until the worker has ended (after stop(), once the running job's
  // call has returned).
  void waitIdle();

 private:
  void workLoop();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<AsyncJob> queued_;
  ViJobId current_ = 0;  // the running job, 0: none
  bool currentTerminated_ = false;
  bool inCall_ = false;   // current_ is in its device call
  bool working_ = false;  // the worker thread runs
  bool stopped_ = false;
};

}  // namespace kelox::visa
