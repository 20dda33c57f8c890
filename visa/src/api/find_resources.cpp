// viFindRsrc and viFindNext: the resources the registered transports
// discover (the serial ports present, the VXI-11 instruments that answer a
// broadcast; a raw socket has no discovery) that match a search expression.
// A resource manager with KELOX_ATTR_FIND_ALIASES lists a resource that has
// an alias by its alias, and the expression may match either. The list
// keeps what discovery learned of each name (KELOX_ATTR_FIND_*, read with
// viGetAttribute on the list for the name it returned last).
#include <cstdio>
#include <cstring>

#include "api/operation.hpp"
#include "core/find_expression.hpp"
#include "transport/aliases.hpp"
#include "transport/registry.hpp"

using namespace kelox::visa;

extern "C" ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi,
                               ViPUInt32 retCnt, ViChar desc[]) {
  trace::Call t("viFindRsrc", sesn);
  t.note(expr);
  return onObject(t, [&]() -> ViStatus {
    if (vi != nullptr) *vi = VI_NULL;
    if (retCnt != nullptr) *retCnt = 0;
    const handles::Ref ref = handles::find(sesn);
    const auto* rm = handles::as<ResourceManager>(ref, ObjectKind::resourceManager);
    if (rm == nullptr) return VI_ERROR_INV_OBJECT;
    if (expr == nullptr) return VI_ERROR_INV_EXPR;
    const std::string_view pattern(expr, strnlen(expr, VI_FIND_BUFLEN));
    if (pattern.size() >= VI_FIND_BUFLEN) return VI_ERROR_INV_EXPR;

    std::vector<FoundResource> present;
    for (const TransportEntry* entry : transports()) {
      if (entry->discoverDescribed != nullptr) entry->discoverDescribed(&present);
      if (entry->discover == nullptr) continue;
      std::vector<std::string> names;
      entry->discover(&names);
      for (std::string& name : names) present.push_back({std::move(name), {}});
    }
    // Malformed declarations show no alias (opening by one says why).
    const config::AliasTable aliases =
        rm->findAliases.load(std::memory_order_relaxed) ? aliasTable() : config::AliasTable{};
    auto list = std::make_unique<FindList>();
    list->owner = sesn;
    for (FoundResource& found : present) {
      const std::string& name = found.name;
      bool valid = true;
      bool hit = matchesExpression(pattern, name, &valid);
      if (!valid) return VI_ERROR_INV_EXPR;
      const config::Alias* alias = config::aliasOfResource(aliases, name);
      if (alias != nullptr) hit = hit || matchesExpression(pattern, alias->name, &valid);
      if (!hit) continue;
      list->names.push_back(alias != nullptr ? alias->name : std::move(found.name));
      list->details.push_back(std::move(found.details));
    }
    bool valid = true;
    matchesExpression(pattern, "", &valid);
    if (!valid) return VI_ERROR_INV_EXPR;
    if (list->names.empty()) {
      t.reason("nothing found");
      return VI_ERROR_RSRC_NFOUND;
    }

    if (desc != nullptr) std::snprintf(desc, VI_FIND_BUFLEN, "%s", list->names[0].c_str());
    list->next = 1;
    if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(list->names.size());
    if (vi != nullptr) {
      const ViFindList handle = handles::add(list.release());
      if (handle == VI_NULL) return VI_ERROR_ALLOC;
      *vi = handle;
    }
    return VI_SUCCESS;
  });
}

extern "C" ViStatus viFindNext(ViFindList vi, ViChar desc[]) {
  trace::Call t("viFindNext", vi);
  return onObject(t, [&]() -> ViStatus {
    const handles::Ref ref = handles::find(vi);
    FindList* list = handles::as<FindList>(ref, ObjectKind::findList);
    if (list == nullptr) return VI_ERROR_INV_OBJECT;
    // Reading next and advancing it must be one step, or two threads sharing the find list could
    // get the same name.
    std::lock_guard lock(list->mutex);
    if (list->next >= list->names.size()) return VI_ERROR_RSRC_NFOUND;
    if (desc != nullptr) std::snprintf(desc, VI_FIND_BUFLEN, "%s", list->names[list->next].c_str());
    ++list->next;
    return VI_SUCCESS;
  });
}
