/*
 * Keeps the process-wide map from handles to shared objects behind a reader/writer lock. Lookups
 * take that lock shared, while adding and removing take it exclusively. Removal hands the caller
 * shared pointers, so the shutdown work can run after the table lock is released.
 */
#include "registry.hpp"

#include <shared_mutex>
#include <unordered_map>

namespace kvisa::registry {
namespace {

struct Table {
  std::shared_mutex mutex;
  std::unordered_map<ViObject, std::shared_ptr<Object>> objects;
  ViObject last = VI_NULL;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: sessions may close during exit
  return *t;
}

}  // namespace

ViObject add(std::shared_ptr<Object> obj) {
  Table& t = table();
  std::unique_lock lock(t.mutex);
  // Stops at the last 32-bit value, since another increment would wrap to VI_NULL.
  if (t.last == 0xFFFFFFFFu) return VI_NULL;
  const ViObject handle = ++t.last;
  // Set before the insertion, so a lookup never sees an object without its handle.
  obj->handle = handle;
  t.objects.emplace(handle, std::move(obj));
  return handle;
}

std::shared_ptr<Object> find(ViObject handle) {
  if (handle == VI_NULL) return nullptr;
  Table& t = table();
  std::shared_lock lock(t.mutex);
  const auto it = t.objects.find(handle);
  return it == t.objects.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Object>> remove(ViObject handle) {
  std::vector<std::shared_ptr<Object>> removed;
  Table& t = table();
  std::unique_lock lock(t.mutex);
  const auto it = t.objects.find(handle);
  if (it == t.objects.end()) return removed;
  removed.push_back(it->second);
  t.objects.erase(it);
  if (removed.front()->kind == ObjectKind::resourceManager) {
    for (auto child = t.objects.begin(); child != t.objects.end();) {
      if (child->second->owner == handle) {
        removed.push_back(child->second);
        // erase returns the next iterator, so this branch must not advance again.
        child = t.objects.erase(child);
      } else {
        ++child;
      }
    }
  }
  return removed;
}

}  // namespace kvisa::registry
