/*
 * Runs a session's jobs in order on a detached worker, which submit() starts when none is running
 * and which ends once the queue is empty or stopped. enterCall() and leaveCall() mark the span of
 * a job's device call, and finish() ends its time as the current job. These and terminate() work
 * under one mutex, so they agree on which job is current and whether there is a call to abort.
 */
#include "session/jobs.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace kelox::visa {
namespace {

// Job ids rise across every session of the process and are not reused; 0 is
// no job.
ViJobId nextJobId() {
  static std::atomic<ViJobId> last{0};
  ViJobId id = ++last;
  while (id == 0) id = ++last;
  return id;
}

}  // namespace

ViStatus JobQueue::submit(AsyncJob job, ViJobId* id) {
  std::lock_guard lock(mutex_);
  if (stopped_) return VI_ERROR_INV_OBJECT;
  if (queued_.size() >= maxQueued) return VI_ERROR_QUEUE_OVERFLOW;
  job.id = nextJobId();
  *id = job.id;
  queued_.push_back(std::move(job));
  if (!working_) {
    // Set under the same lock as the worker's check for an empty queue, so a new job is either
    // seen by the running worker or starts another.
    working_ = true;
    std::thread([self = shared_from_this()] { self->workLoop(); }).detach();
  }
  return VI_SUCCESS;
}

void JobQueue::workLoop() {
  std::unique_lock lock(mutex_);
  while (!stopped_ && !queued_.empty()) {
    const AsyncJob job = std::move(queued_.front());
    queued_.pop_front();
    current_ = job.id;
    currentTerminated_ = false;
    inCall_ = false;
    lock.unlock();
    job.run(*this, job);
    lock.lock();
    current_ = 0;
  }
  working_ = false;
  idle_.notify_all();
}

bool JobQueue::enterCall() {
  std::lock_guard lock(mutex_);
  inCall_ = !stopped_ && !currentTerminated_;
  return inCall_;
}

bool JobQueue::leaveCall() {
  std::lock_guard lock(mutex_);
  inCall_ = false;
  return currentTerminated_;
}

void JobQueue::finish() {
  std::lock_guard lock(mutex_);
  current_ = 0;
}

JobQueue::Found JobQueue::terminate(ViJobId id, const std::function<void()>& abortCall,
                                    AsyncJob* removed) {
  std::lock_guard lock(mutex_);
  if (id != 0 && id == current_) {
    currentTerminated_ = true;
    // leaveCall() needs this mutex too, so the job cannot move on while abortCall() runs.
    // abortCall() must not call back into the queue, or it deadlocks.
    if (inCall_) abortCall();
    return Found::running;
  }
  const auto it =
      std::find_if(queued_.begin(), queued_.end(), [&](const AsyncJob& j) { return j.id == id; });
  if (it == queued_.end()) return Found::none;
  *removed = std::move(*it);
  queued_.erase(it);
  return Found::queued;
}

void JobQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  queued_.clear();
}

void JobQueue::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !working_; });
}

}  // namespace kelox::visa
