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

// What one event carries: its type and, for VI_EVENT_IO_COMPLETION, the
// finished job.
struct EventData {
  ViEventType type = 0;
  ViStatus status = VI_SUCCESS;
  ViJobId job = 0;
  ViBuf buffer = nullptr;
  ViUInt64 count = 0;
  const char* operName = "";
};

// An event context: what viWaitOnEvent returns and a handler receives.
struct EventObject : Object {
  explicit EventObject(const EventData& d) : Object(ObjectKind::event), data(d) {}
  const EventData data;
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
  void post(const EventData& event, ViUInt32 maxQueue);

  // Drops queued events of type (VI_ALL_ENABLED_EVENTS: all); how many.
  std::size_t discard(ViEventType type);
  // The oldest queued event of type (or any, VI_ALL_ENABLED_EVENTS) before
  // the deadline: VI_SUCCESS, VI_SUCCESS_QUEUE_NEMPTY (more remain) or
  // VI_ERROR_TMO; the event in *got.
  ViStatus wait(ViEventType type, const Deadline& deadline, EventData* got);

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
  std::deque<EventData> queue_;     // VI_QUEUE
  std::deque<EventData> toHandle_;  // VI_HNDLR, for the handler thread
  bool dispatcherStarted_ = false;
  bool stopped_ = false;
};

}  // namespace kelox::visa
