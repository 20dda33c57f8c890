#include "session/handles.hpp"

namespace kelox::visa::handles {

// One slot: the object it holds, the object it held until the last
// reference goes, and the references (one for the table while the object is
// registered, one per call that found it).
struct Slot {
  std::atomic<Object*> object{nullptr};
  std::atomic<Object*> retired{nullptr};
  std::atomic<std::uint32_t> refs{0};
};

void Ref::release(Slot* slot) {
  if (slot->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete slot->retired.exchange(nullptr, std::memory_order_acq_rel);
  }
}

namespace {

// Live objects at most; handle h uses slot h % slotCount.
constexpr std::uint32_t slotCount = 1u << 14;

struct Table {
  Slot slots[slotCount];
  std::mutex change;  // adds and removes, one at a time
  ViObject last = VI_NULL;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: sessions may close during exit
  return *t;
}

Slot& slotOf(ViObject handle) { return table().slots[handle & (slotCount - 1)]; }


// Takes obj out of its slot (the caller holds the change mutex) and returns
// a reference to it.
Ref take(Slot& slot, Object* obj) {
  slot.refs.fetch_add(1, std::memory_order_acquire);  // the caller's
  slot.object.store(nullptr, std::memory_order_release);
  slot.retired.store(obj, std::memory_order_release);
  Ref::release(&slot);  // the table's
  return Ref(&slot, obj);
}

}  // namespace

Ref& Ref::operator=(Ref&& other) noexcept {
  if (this != &other) {
    reset();
    slot_ = other.slot_;
    object_ = other.object_;
    other.slot_ = nullptr;
    other.object_ = nullptr;
  }
  return *this;
}


ViObject add(Object* obj) {
  Table& t = table();
  std::lock_guard lock(t.change);
  for (std::uint32_t tries = 0; tries < slotCount; ++tries) {
    if (t.last == 0xFFFFFFFFu) break;
    const ViObject handle = ++t.last;
    Slot& slot = slotOf(handle);
    std::uint32_t free = 0;
    // A slot is free with no reference (a late lookup of an old handle may
    // hold one for a moment) and nothing left to delete.
    if (!slot.refs.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) continue;
    if (slot.retired.load(std::memory_order_acquire) != nullptr) {
      Ref::release(&slot);
      continue;
    }
    obj->handle = handle;
    slot.object.store(obj, std::memory_order_release);
    return handle;
  }
  delete obj;
  return VI_NULL;
}

Ref find(ViObject handle) {
  if (handle == VI_NULL) return Ref();
  Slot& slot = slotOf(handle);
  slot.refs.fetch_add(1, std::memory_order_acquire);
  Object* obj = slot.object.load(std::memory_order_acquire);
  if (obj == nullptr || obj->handle != handle) {
    Ref::release(&slot);
    return Ref();
  }
  return Ref(&slot, obj);
}

std::vector<Ref> remove(ViObject handle) {
  std::vector<Ref> removed;
  if (handle == VI_NULL) return removed;
  Table& t = table();
  std::lock_guard lock(t.change);
  Slot& slot = slotOf(handle);
  Object* obj = slot.object.load(std::memory_order_acquire);
  if (obj == nullptr || obj->handle != handle) return removed;
  removed.push_back(take(slot, obj));
  if (obj->kind == ObjectKind::resourceManager) {
    for (Slot& child : t.slots) {
      Object* c = child.object.load(std::memory_order_acquire);
      if (c != nullptr && c->owner == handle) removed.push_back(take(child, c));
    }
  }
  return removed;
}

}  // namespace kelox::visa::handles
