// The objects behind VISA handles: resource managers, instrument sessions
// and find lists.
#pragma once

#include <visa.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/recorder.hpp"
#include "io/message_io.hpp"
#include "session/events.hpp"
#include "session/handles.hpp"
#include "session/jobs.hpp"
#include "session/resource_locks.hpp"
#include "transport/resource_name.hpp"
#include "transport/transport.hpp"

namespace kelox::visa {

struct ResourceManager : Object {
  ResourceManager();
  // KELOX_ATTR_FIND_ALIASES: viFindRsrc names resources by their aliases.
  // Starts as KELOX_VISA_FIND_ALIASES says ("on" or "1": on).
  std::atomic<bool> findAliases;
};

struct FindList : Object {
  FindList() : Object(ObjectKind::findList) {}
  std::vector<std::string> names;
  // Beside each name: what discovery learned of it (KELOX_ATTR_FIND_*).
  // Neither vector changes once the list is made.
  std::vector<FoundDetails> details;
  std::size_t next = 0;  // under the mutex
};

struct Session : Object {
  Session() : Object(ObjectKind::instrument) {}

  ResourceName name;
  std::unique_ptr<Transport> transport;
  std::unique_ptr<MessageIo> io;  // over transport
  std::shared_ptr<ResourceLocks> locks;
  // Shared with the handler thread and the transport's event reports.
  std::shared_ptr<SessionEvents> events;
  // Its asynchronous jobs; the worker thread holds it too.
  std::shared_ptr<JobQueue> jobs;
  // Its recording, when a recording file was set as it opened (io->tap).
  std::unique_ptr<record::Tap> tap;
  // Why its last failed operation failed (KELOX_ATTR_CAUSE; the mutex).
  trace::Cause cause;
  bool closed = false;
};

// Opens name for the resource manager rm. On success *out is registered;
// on failure *why says why (for the trace).
ViStatus openSession(ViSession rm, const ResourceName& name, ViAccessMode mode,
                     ViUInt32 openTimeoutMs, ViSession* out, const char** why);

// Flushes, releases the locks and closes the transport (idempotent); the
// caller holds the session's mutex.
void shutDown(Session& s);

}  // namespace kelox::visa
