// Opening and shutting down instrument sessions.
#include "session/session.hpp"

#include <cstdlib>
#include <cstring>

#include "recording/recording_format.hpp"
#include "transport/registry.hpp"

namespace kelox::visa {
namespace {

constexpr ViUInt32 defaultOpenTimeoutMs = 2000;

bool findAliasesByDefault() {
  const char* value = std::getenv("KELOX_VISA_FIND_ALIASES");
  return value != nullptr && (std::strcmp(value, "on") == 0 || std::strcmp(value, "1") == 0);
}

}  // namespace

ResourceManager::ResourceManager()
    : Object(ObjectKind::resourceManager), findAliases(findAliasesByDefault()) {}

ViStatus openSession(ViSession rm, const ResourceName& name, ViAccessMode mode,
                     ViUInt32 openTimeoutMs, ViSession* out, const char** why) {
  const TransportEntry& entry = *name.transport;
  if (entry.open == nullptr) {
    // A valid name (GPIB0::5::INSTR, say), but no such interface here.
    *why = "interface not in this VISA";
    return VI_ERROR_RSRC_NFOUND;
  }
  // 0 (VI_TMO_IMMEDIATE) would make the connect fail at once: it means the
  // default here, as common VISA implementations treat it.
  // The calling thread's own time-out, when it has one, wins.
  const ViUInt32 openMs = thread_timeout::orElse(
      openTimeoutMs == VI_TMO_IMMEDIATE ? defaultOpenTimeoutMs : openTimeoutMs);
  const Deadline deadline = Deadline::after(openMs);

  OpenFailure failure;
  std::unique_ptr<Transport> transport = entry.open(name, deadline, &failure);
  if (!transport) {
    *why = failure.reason;
    return failure.status < VI_SUCCESS ? failure.status : VI_ERROR_RSRC_NFOUND;
  }

  auto* s = new Session;
  s->owner = rm;
  s->name = name;
  s->io = std::make_unique<MessageIo>(*transport, entry.defaults);
  s->transport = std::move(transport);
  s->locks = locksFor(name.canonical);
  s->tap = record::tapForNewSession(name.canonical);
  s->io->tap = s->tap.get();
  const ViSession vi = handles::add(s);  // the table owns s from here
  if (vi == VI_NULL) {
    *why = "too many sessions";
    return VI_ERROR_ALLOC;
  }
  s->events = std::make_shared<SessionEvents>(vi);
  s->jobs = std::make_shared<JobQueue>();
  // The transport reports until its close(), which shutDown() calls before
  // the session can go.
  s->transport->onEvent = [events = std::weak_ptr<SessionEvents>(s->events),
                           maxQueue = &s->common.maxQueueLength, tap = s->tap.get()](ViEventType type) {
    if (tap != nullptr && type == VI_EVENT_SERVICE_REQ) {
      record::writeEvent(*tap, kelox::recording::eventServiceRequest);
    }
    EventData event;
    event.type = type;
    if (auto e = events.lock()) e->post(event, maxQueue->load(std::memory_order_relaxed));
  };
  const ViAccessMode lockType = mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK);
  if (lockType != VI_NO_LOCK) {
    const ViStatus st = acquireLock(*s->locks, vi, lockType, deadline, nullptr, nullptr);
    if (st < VI_SUCCESS) {
      for (handles::Ref& ref : handles::remove(vi)) {
        auto& removed = static_cast<Session&>(*ref);
        std::lock_guard lock(removed.mutex);
        shutDown(removed);
      }
      *why = "resource locked";
      return st == VI_ERROR_TMO ? VI_ERROR_RSRC_LOCKED : st;
    }
  }
  *out = vi;
  return VI_SUCCESS;
}

void shutDown(Session& s) {
  if (s.closed) return;
  s.closed = true;
  // What a viPrintf left in the write buffer still goes out, within the time-out.
  if (s.io) s.io->finish(Deadline::after(s.common.timeoutMs.load(std::memory_order_relaxed)));
  if (s.locks) releaseAll(*s.locks, s.handle);
  if (s.events) s.events->stop();
  if (s.transport) s.transport->close();
}

}  // namespace kelox::visa
