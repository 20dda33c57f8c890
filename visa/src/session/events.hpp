// Events of one instrument session, written once above the transports: a
// transport only reports that an event happened (Transport::onEvent); here
// it is queued (VI_QUEUE) or handed to the installed handlers on a thread of
// this library (VI_HNDLR). The event objects handed out are VISA objects
// with their own handles, closed with viClose.
#pragma once

#include <visa.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/deadline.hpp"
#include "session/handles.hpp"

namespace kelox::visa {

// An event context: what viWaitOnEvent returns and a handler receives.
struct EventObject : Object {
  explicit EventObject(ViEventType t) : Object(ObjectKind::event), type(t) {}
  const ViEventType type;
};

class SessionEvents : public std::enable_shared_from_this<SessionEvents> {
 public:
  explicit SessionEvents(ViSession session) : session_(session) {}

  // The mechanisms now enabled for type (VI_QUEUE, VI_HNDLR bits).
  ViUInt16 enabled(ViEventType type) const;
  // Sets the mechanisms of type; returns the ones enabled before.
  ViUInt16 setEnabled(ViEventType type, ViUInt16 mechanisms);

  // Handlers: install appends, uninstall of (null, any) removes all.
  void install(ViEventType type, ViHndlr handler, ViAddr userHandle);
  bool uninstall(ViEventType type, ViHndlr handler, ViAddr userHandle);
  bool hasHandler(ViEventType type) const;

  // The transport reports an event: queued and/or handed to the handlers,
  // as enabled; nothing when neither is. maxQueue bounds the queue.
  void post(ViEventType type, ViUInt32 maxQueue);

  // Drops queued events of type (VI_ALL_ENABLED_EVENTS: all); how many.
  std::size_t discard(ViEventType type);
  // The oldest queued event of type (or any, VI_ALL_ENABLED_EVENTS) before
  // the deadline: VI_SUCCESS, VI_SUCCESS_QUEUE_NEMPTY (more remain) or
  // VI_ERROR_TMO; the type in *got.
  ViStatus wait(ViEventType type, const Deadline& deadline, ViEventType* got);

  // The session closes: nothing more is queued or dispatched; a waiter and
  // the handler thread end.
  void stop();

 private:
  struct Enabled {
    ViEventType type;
    ViUInt16 mechanisms;
  };
  struct Handler {
    ViEventType type;
    ViHndlr handler;
    ViAddr userHandle;
  };
  void dispatchLoop();
  ViUInt16 enabledLocked(ViEventType type) const;

  const ViSession session_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Enabled> enabled_;
  std::vector<Handler> handlers_;
  std::deque<ViEventType> queue_;      // VI_QUEUE
  std::deque<ViEventType> toHandle_;   // VI_HNDLR, for the handler thread
  bool dispatcherStarted_ = false;
  bool stopped_ = false;
};

}  // namespace kelox::visa
