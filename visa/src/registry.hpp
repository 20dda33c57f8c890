// The session table: every VISA object (resource manager, instrument session,
// find list) under a non-zero 32-bit handle, handed out in rising order and
// never reused while the process runs. Lookups are thread-safe.
#pragma once

#include <visa.h>

#include <memory>
#include <mutex>
#include <vector>

namespace kvisa {

enum class ObjectKind { resourceManager, instrument, findList };

// Attributes every object carries (instrument sessions add their own).
struct CommonSettings {
  ViUInt32 timeoutMs = 2000;
  ViUInt32 userData32 = 0;
  ViUInt64 userData64 = 0;
  ViUInt32 maxQueueLength = 50;
};

struct Object {
  explicit Object(ObjectKind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const ObjectKind kind;
  ViObject handle = VI_NULL;
  ViSession owner = VI_NULL;  // the resource manager that opened it (VI_NULL for one)
  std::mutex mutex;           // held for each operation on this object
  CommonSettings common;
};

namespace registry {

// Registers obj under a fresh handle (set in obj->handle); VI_NULL once the
// 32-bit handle space is used up.
ViObject add(std::shared_ptr<Object> obj);

// The object under handle, or null for an unknown or closed handle.
std::shared_ptr<Object> find(ViObject handle);

template <class T>
std::shared_ptr<T> findAs(ViObject handle, ObjectKind kind) {
  std::shared_ptr<Object> obj = find(handle);
  if (!obj || obj->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(std::move(obj));
}

// Removes handle and, for a resource manager, everything it opened; returns
// what was removed (the object first), for the caller to shut down.
std::vector<std::shared_ptr<Object>> remove(ViObject handle);

}  // namespace registry
}  // namespace kvisa
