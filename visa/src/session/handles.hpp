// The handle table: every VISA object (resource manager, instrument session,
// find list, event context) under a non-zero 32-bit handle, handed out in rising order and
// never reused while the process runs.
//
// Readers take no lock: a handle names a slot, and a lookup counts itself
// into the slot's references before it reads the slot's object. An object
// removed from its slot is deleted when the last reference goes, so a call
// that reached an object may finish with it while another thread closes it.
#pragma once

#include <visa.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/operation_mutex.hpp"

namespace kelox::visa {

enum class ObjectKind { resourceManager, instrument, findList, event };

// Attributes every object carries, readable without the object's mutex.
struct CommonSettings {
  std::atomic<ViUInt32> timeoutMs{2000};
  std::atomic<ViUInt32> userData32{0};
  std::atomic<ViUInt64> userData64{0};
  std::atomic<ViUInt32> maxQueueLength{50};
};

struct Object {
  explicit Object(ObjectKind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const ObjectKind kind;
  ViObject handle = VI_NULL;
  ViSession owner = VI_NULL;  // the resource manager that opened it (VI_NULL for one)
  OperationMutex mutex;       // held for each operation on this object
  CommonSettings common;
};

namespace handles {

struct Slot;

// A counted reference to a registered object, for the length of one call.
class Ref {
 public:
  Ref() = default;
  Ref(Slot* slot, Object* object) : slot_(slot), object_(object) {}
  Ref(Ref&& other) noexcept : slot_(other.slot_), object_(other.object_) {
    other.slot_ = nullptr;
    other.object_ = nullptr;
  }
  Ref& operator=(Ref&& other) noexcept;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  explicit operator bool() const { return object_ != nullptr; }
  Object* get() const { return object_; }
  Object* operator->() const { return object_; }
  Object& operator*() const { return *object_; }
  void reset() {
    if (slot_ != nullptr) release(slot_);
    slot_ = nullptr;
    object_ = nullptr;
  }

  // Drops one reference to the slot (deletes what it retired with the last).
  static void release(Slot* slot);

 private:
  Slot* slot_ = nullptr;
  Object* object_ = nullptr;
};

// Registers obj (the table owns it from here) under a fresh handle, also
// set in obj->handle; VI_NULL (obj deleted) when the handles or the table's
// slots are used up.
ViObject add(Object* obj);

// The object under handle, or an empty Ref for an unknown or closed handle.
Ref find(ViObject handle);

// The object under handle when it is of that kind.
template <class T>
T* as(const Ref& ref, ObjectKind kind) {
  return ref && ref->kind == kind ? static_cast<T*>(ref.get()) : nullptr;
}

// Removes handle and, for a resource manager, everything it opened; returns
// references to what was removed (the object first), for the caller to shut
// down. Only one caller removes a given handle: a second gets nothing.
std::vector<Ref> remove(ViObject handle);

}  // namespace handles
}  // namespace kelox::visa
