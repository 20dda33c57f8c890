// viFindRsrc and viFindNext: the serial ports present (there is no TCPIP
// discovery) that match a search expression.
#include <cstdio>
#include <cstring>

#include "api_guard.hpp"
#include "find_expression.hpp"
#include "session.hpp"
#include "trace.hpp"

using namespace kvisa;

// Gathers the matching names into a FindList, returns the first through desc, and registers the
// list so that viFindNext can hand out the rest.
extern "C" ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi,
                               ViPUInt32 retCnt, ViChar desc[]) {
  trace::Call t("viFindRsrc", sesn);
  t.note(expr);
  return t.done(guarded([&]() -> ViStatus {
    // Cleared before the checks, so a call refused by them leaves no stale handle or count.
    if (vi != nullptr) *vi = VI_NULL;
    if (retCnt != nullptr) *retCnt = 0;
    if (!registry::findAs<ResourceManager>(sesn, ObjectKind::resourceManager)) {
      return VI_ERROR_INV_OBJECT;
    }
    if (expr == nullptr) return VI_ERROR_INV_EXPR;
    // A length of VI_FIND_BUFLEN means no terminator within that many characters; the next check
    // refuses it.
    const std::string_view pattern(expr, strnlen(expr, VI_FIND_BUFLEN));
    if (pattern.size() >= VI_FIND_BUFLEN) return VI_ERROR_INV_EXPR;

    auto list = std::make_shared<FindList>();
    list->owner = sesn;
    for (std::string& name : presentSerialResources()) {
      bool valid = true;
      const bool hit = matchesExpression(pattern, name, &valid);
      if (!valid) return VI_ERROR_INV_EXPR;
      if (hit) list->names.push_back(std::move(name));
    }
    // With no ports present the loop never tests the expression; this extra match makes a
    // malformed one VI_ERROR_INV_EXPR rather than VI_ERROR_RSRC_NFOUND.
    bool valid = true;
    matchesExpression(pattern, "", &valid);
    if (!valid) return VI_ERROR_INV_EXPR;
    if (list->names.empty()) return VI_ERROR_RSRC_NFOUND;

    if (desc != nullptr) std::snprintf(desc, VI_FIND_BUFLEN, "%s", list->names[0].c_str());
    // Name 0 has just gone to desc.
    list->next = 1;
    if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(list->names.size());
    // Without vi the list is dropped on return.
    if (vi != nullptr) {
      const ViFindList handle = registry::add(list);
      if (handle == VI_NULL) return VI_ERROR_ALLOC;
      *vi = handle;
    }
    return VI_SUCCESS;
  }));
}

extern "C" ViStatus viFindNext(ViFindList vi, ViChar desc[]) {
  trace::Call t("viFindNext", vi);
  return t.done(guarded([&]() -> ViStatus {
    const auto list = registry::findAs<FindList>(vi, ObjectKind::findList);
    if (!list) return VI_ERROR_INV_OBJECT;
    // Held across the read and the increment of next, so two threads sharing the list cannot get
    // the same name.
    std::lock_guard lock(list->mutex);
    // With three names, two calls return names 1 and 2 and the third ends here.
    if (list->next >= list->names.size()) return VI_ERROR_RSRC_NFOUND;
    if (desc != nullptr) std::snprintf(desc, VI_FIND_BUFLEN, "%s", list->names[list->next].c_str());
    ++list->next;
    return VI_SUCCESS;
  }));
}
