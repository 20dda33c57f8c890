// Exclusive and shared locks between the sessions of this process.
#include "session/resource_locks.hpp"

#include <cstdio>
#include <cstring>
#include <unordered_map>


namespace kelox::visa {
namespace {

// An exclusive owner outranks the sharers: while one is set, it alone decides. The caller holds
// l.mutex.
bool mayAccess(const ResourceLocks& l, ViSession session) {
  if (l.exclusiveOwner != VI_NULL) return l.exclusiveOwner == session;
  if (!l.sharedHolders.empty()) return l.sharedHolders.count(session) != 0;
  return true;
}

template <class Ready>
bool waitUntil(ResourceLocks& l, std::unique_lock<std::mutex>& lock, const Deadline& deadline,
               Ready ready) {
  if (deadline.infinite()) {
    l.changed.wait(lock, ready);
    return true;
  }
  // Returns the condition as it stands at the end, so a lock freed right at the deadline counts,
  // and a deadline already past still gets one check.
  return l.changed.wait_until(lock, deadline.at(), ready);
}

}  // namespace

std::shared_ptr<ResourceLocks> locksFor(const std::string& canonical) {
  static std::mutex mutex;
  // Weak pointers leave ownership with the callers: a resource's state goes when the last of them
  // drops it. The table itself is never destroyed, so it stays usable during process exit.
  static auto* table = new std::unordered_map<std::string, std::weak_ptr<ResourceLocks>>;
  std::lock_guard lock(mutex);
  // Forget resources no session has open any more.
  for (auto it = table->begin(); it != table->end();) {
    it = it->second.expired() ? table->erase(it) : std::next(it);
  }
  std::weak_ptr<ResourceLocks>& slot = (*table)[canonical];
  std::shared_ptr<ResourceLocks> locks = slot.lock();
  if (!locks) {
    locks = std::make_shared<ResourceLocks>();
    slot = locks;
  }
  return locks;
}

ViStatus waitForAccess(ResourceLocks& l, ViSession session, const Deadline& deadline) {
  std::unique_lock lock(l.mutex);
  const bool ok = waitUntil(l, lock, deadline, [&] { return mayAccess(l, session); });
  return ok ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
}

bool holdsExclusive(ResourceLocks& l, ViSession session) {
  std::lock_guard lock(l.mutex);
  return l.exclusiveOwner == session;
}

bool holdsShared(ResourceLocks& l, ViSession session) {
  std::lock_guard lock(l.mutex);
  return l.sharedHolders.count(session) != 0;
}

ViAccessMode lockState(ResourceLocks& l) {
  std::lock_guard lock(l.mutex);
  if (l.exclusiveOwner != VI_NULL) return VI_EXCLUSIVE_LOCK;
  return l.sharedHolders.empty() ? VI_NO_LOCK : VI_SHARED_LOCK;
}

ViStatus acquireLock(ResourceLocks& l, ViSession session, ViAccessMode type,
                     const Deadline& deadline, const char* requestedKey, char* accessKey) {
  std::unique_lock lock(l.mutex);
  if (type == VI_EXCLUSIVE_LOCK) {
    if (l.exclusiveOwner == session) {
      ++l.exclusiveCount;
      l.holds.fetch_add(1);
      return VI_SUCCESS_NESTED_EXCLUSIVE;
    }
    // Free, or shared by this session alone (it may upgrade).
    const bool ok = waitUntil(l, lock, deadline, [&] {
      // With sessions 3 and 5 both sharing, 3 waits here until 5 lets go. Its own shared hold
      // stays in place beneath the exclusive one.
      return l.exclusiveOwner == VI_NULL &&
             (l.sharedHolders.empty() ||
              (l.sharedHolders.size() == 1 && l.sharedHolders.count(session) != 0));
    });
    if (!ok) return VI_ERROR_TMO;
    l.exclusiveOwner = session;
    l.exclusiveCount = 1;
    l.holds.fetch_add(1);
    return VI_SUCCESS;
  }

  // Shared lock.
  if (requestedKey != nullptr && std::strlen(requestedKey) >= VI_FIND_BUFLEN) {
    return VI_ERROR_INV_ACCESS_KEY;
  }
  // A session that already shares nests without its requestedKey being compared, and is given the
  // key in force.
  const auto held = l.sharedHolders.find(session);
  if (held != l.sharedHolders.end()) {
    ++held->second;
    l.holds.fetch_add(1);
    if (accessKey != nullptr) std::snprintf(accessKey, VI_FIND_BUFLEN, "%s", l.sharedKey.c_str());
    return VI_SUCCESS_NESTED_SHARED;
  }
  const bool ok = waitUntil(l, lock, deadline, [&] {
    // The exclusive owner may add a shared hold. A new sharer joins others only with the key in
    // force: if that is "A", a request with "A" enters at once, while one with "B" or a null key
    // waits until the last sharer leaves.
    if (l.exclusiveOwner != VI_NULL && l.exclusiveOwner != session) return false;
    if (l.sharedHolders.empty()) return true;
    return requestedKey != nullptr && l.sharedKey == requestedKey;
  });
  if (!ok) return VI_ERROR_TMO;
  if (l.sharedHolders.empty()) {
    if (requestedKey != nullptr && *requestedKey != '\0') {
      l.sharedKey = requestedKey;
    } else {
      // Atomic because each resource has its own mutex but all draw from this counter, which keeps
      // their generated keys distinct.
      static std::atomic<unsigned> serial{0};
      l.sharedKey = "kelox-visa-key-" + std::to_string(++serial);
    }
  }
  l.sharedHolders[session] = 1;
  l.holds.fetch_add(1);
  if (accessKey != nullptr) std::snprintf(accessKey, VI_FIND_BUFLEN, "%s", l.sharedKey.c_str());
  return VI_SUCCESS;
}

ViStatus releaseLock(ResourceLocks& l, ViSession session) {
  std::lock_guard lock(l.mutex);
  // Exclusive holds go first, whatever order the locks were taken in. With two exclusive holds and
  // one shared, three calls return nested exclusive, nested shared and then plain success.
  if (l.exclusiveOwner == session) {
    l.holds.fetch_sub(1);
    if (--l.exclusiveCount == 0) l.exclusiveOwner = VI_NULL;
    l.changed.notify_all();
    if (l.exclusiveCount > 0) return VI_SUCCESS_NESTED_EXCLUSIVE;
    return l.sharedHolders.count(session) ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
  }
  const auto held = l.sharedHolders.find(session);
  if (held == l.sharedHolders.end()) return VI_ERROR_SESN_NLOCKED;
  l.holds.fetch_sub(1);
  if (--held->second == 0) l.sharedHolders.erase(held);
  // The key lasts only as long as the sharing; the next first sharer sets a new one.
  if (l.sharedHolders.empty()) l.sharedKey.clear();
  l.changed.notify_all();
  return l.sharedHolders.count(session) ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
}

void releaseAll(ResourceLocks& l, ViSession session) {
  std::lock_guard lock(l.mutex);
  if (l.exclusiveOwner == session) {
    // All nested holds come off at once: two exclusive and three shared lower holds by five in
    // total, as five calls to releaseLock() would.
    l.holds.fetch_sub(static_cast<int>(l.exclusiveCount));
    l.exclusiveOwner = VI_NULL;
    l.exclusiveCount = 0;
  }
  const auto held = l.sharedHolders.find(session);
  if (held != l.sharedHolders.end()) {
    l.holds.fetch_sub(static_cast<int>(held->second));
    l.sharedHolders.erase(held);
    if (l.sharedHolders.empty()) l.sharedKey.clear();
  }
  l.changed.notify_all();
}

}  // namespace kelox::visa
