/*
 * Holds one session's events behind a single mutex and condition variable. post() copies an event
 * into the wait queue, the handler queue or both, depending on the mechanisms enabled for its type
 * at that moment; wait() takes from the first, and a detached thread running dispatchLoop()
 * empties the second. Enabling must come before the event, since nothing is kept for a type that
 * is off. stop() is final: it clears both queues and wakes the waiters and the thread.
 */
#include "session/events.hpp"

#include <algorithm>

namespace kelox::visa {

// Expects mutex_ to be held already, so setEnabled() and post() can call it without locking the
// non-recursive mutex twice.
ViUInt16 SessionEvents::enabledLocked(ViEventType type) const {
  for (const Enabled& e : enabled_) {
    if (e.type == type) return e.mechanisms;
  }
  return 0;
}

ViUInt16 SessionEvents::enabled(ViEventType type) const {
  std::lock_guard lock(mutex_);
  return enabledLocked(type);
}

ViUInt16 SessionEvents::setEnabled(ViEventType type, ViUInt16 mechanisms) {
  std::lock_guard lock(mutex_);
  const ViUInt16 before = enabledLocked(type);
  // The old entry goes first, so a type has at most one entry and a type with no mechanisms has
  // none.
  enabled_.erase(std::remove_if(enabled_.begin(), enabled_.end(),
                                [&](const Enabled& e) { return e.type == type; }),
                 enabled_.end());
  if (mechanisms != 0) enabled_.push_back({type, mechanisms});
  // The handler thread starts with the first handler mechanism.
  if ((mechanisms & VI_HNDLR) && !dispatcherStarted_ && !stopped_) {
    dispatcherStarted_ = true;
    // The object must be owned by a shared_ptr. The thread's own reference keeps it alive until
    // dispatchLoop() returns, which takes a stop(); disabling the handlers does not end the
    // thread.
    std::thread([self = shared_from_this()] { self->dispatchLoop(); }).detach();
  }
  return before;
}

void SessionEvents::install(ViEventType type, ViHndlr handler, ViAddr userHandle) {
  std::lock_guard lock(mutex_);
  handlers_.push_back({type, handler, userHandle});
}

bool SessionEvents::uninstall(ViEventType type, ViHndlr handler, ViAddr userHandle) {
  std::lock_guard lock(mutex_);
  const auto before = handlers_.size();
  handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                 [&](const Handler& h) {
                                   // A null handler matches on type alone; userHandle is then
                                   // ignored.
                                   return h.type == type &&
                                          (handler == nullptr ||
                                           (h.handler == handler && h.userHandle == userHandle));
                                 }),
                  handlers_.end());
  return handlers_.size() != before;
}

bool SessionEvents::hasHandler(ViEventType type) const {
  std::lock_guard lock(mutex_);
  return std::any_of(handlers_.begin(), handlers_.end(),
                     [&](const Handler& h) { return h.type == type; });
}

void SessionEvents::post(const EventData& event, ViUInt32 maxQueue) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  const ViUInt16 on = enabledLocked(event.type);
  // Beyond the queue's length later events are lost, as VISA has it.
  if ((on & VI_QUEUE) && queue_.size() < maxQueue) queue_.push_back(event);
  if ((on & VI_HNDLR) && toHandle_.size() < maxQueue) toHandle_.push_back(event);
  // Waiters for different types and the handler thread share changed_, so waking just one could
  // pick a thread this event does not concern.
  changed_.notify_all();
}

std::size_t SessionEvents::discard(ViEventType type) {
  std::lock_guard lock(mutex_);
  const auto before = queue_.size();
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [&](const EventData& e) {
                                return type == VI_ALL_ENABLED_EVENTS || e.type == type;
                              }),
               queue_.end());
  return before - queue_.size();
}

ViStatus SessionEvents::wait(ViEventType type, const Deadline& deadline, EventData* got) {
  std::unique_lock lock(mutex_);
  const auto match = [&] {
    return std::find_if(queue_.begin(), queue_.end(), [&](const EventData& e) {
      return type == VI_ALL_ENABLED_EVENTS || e.type == type;
    });
  };
  const auto ready = [&] { return stopped_ || match() != queue_.end(); };
  if (deadline.infinite()) {
    changed_.wait(lock, ready);
  } else {
    changed_.wait_until(lock, deadline.at(), ready);
  }
  // The queue decides, not the result of the wait: an event that arrives right at the deadline is
  // still returned.
  const auto it = match();
  if (it == queue_.end()) return stopped_ ? VI_ERROR_INV_OBJECT : VI_ERROR_TMO;
  *got = *it;
  queue_.erase(it);
  return match() != queue_.end() ? VI_SUCCESS_QUEUE_NEMPTY : VI_SUCCESS;
}

void SessionEvents::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  queue_.clear();
  toHandle_.clear();
  changed_.notify_all();
}

// Each event goes to every handler of its type, with an event context that
// lives for the call and is closed after it.
void SessionEvents::dispatchLoop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopped_ || !toHandle_.empty(); });
    if (stopped_) return;
    const EventData event = toHandle_.front();
    toHandle_.pop_front();
    // The matching handlers are copied so that they run without mutex_: a handler can call
    // install() or setEnabled() without deadlock, but one uninstalled meanwhile may still get this
    // event.
    std::vector<Handler> calls;
    for (const Handler& h : handlers_) {
      if (h.type == event.type) calls.push_back(h);
    }
    lock.unlock();
    const ViEvent context = handles::add(new EventObject(event));
    for (const Handler& h : calls) h.handler(session_, event.type, context, h.userHandle);
    if (context != VI_NULL) handles::remove(context);
    lock.lock();
  }
}

}  // namespace kelox::visa
