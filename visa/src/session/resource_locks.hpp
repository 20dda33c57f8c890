// viLock/viUnlock within the process: the lock state of one resource, shared
// by every session open to it (sessions to the same canonical name).
#pragma once

#include <visa.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/deadline.hpp"

namespace kelox::visa {

struct ResourceLocks {
  std::atomic<int> holds{0};  // lock holds of all sessions: 0 is the fast path
  std::mutex mutex;
  std::condition_variable changed;
  ViSession exclusiveOwner = VI_NULL;
  unsigned exclusiveCount = 0;
  std::string sharedKey;
  std::map<ViSession, unsigned> sharedHolders;
};

// The lock state of the resource with this canonical name (created on first use).
std::shared_ptr<ResourceLocks> locksFor(const std::string& canonical);

// Waits until session may use the resource (no lock, or a lock it holds):
// VI_SUCCESS, or VI_ERROR_RSRC_LOCKED once the deadline has passed.
ViStatus waitForAccess(ResourceLocks& locks, ViSession session, const Deadline& deadline);

// Whether session holds the exclusive lock.
bool holdsExclusive(ResourceLocks& locks, ViSession session);

// Whether session holds a shared lock.
bool holdsShared(ResourceLocks& locks, ViSession session);

// VI_EXCLUSIVE_LOCK, VI_SHARED_LOCK or VI_NO_LOCK as the resource stands now.
ViAccessMode lockState(ResourceLocks& locks);

// Acquires a lock (viLock rules) for session, waiting up to the deadline.
ViStatus acquireLock(ResourceLocks& locks, ViSession session, ViAccessMode type,
                     const Deadline& deadline, const char* requestedKey, char* accessKey);
ViStatus releaseLock(ResourceLocks& locks, ViSession session);
// Drops every hold of session (when it closes).
void releaseAll(ResourceLocks& locks, ViSession session);

}  // namespace kelox::visa
