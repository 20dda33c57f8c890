#include "transport/aliases.hpp"

#include "transport/registry.hpp"

namespace kelox::visa {

config::AliasTable aliasTable() {
  return config::currentAliases([](std::string_view text, std::string* canonical) {
    ResourceName parsed;
    if (parseResourceName(text, &parsed) != VI_SUCCESS) return false;
    *canonical = std::move(parsed.canonical);
    return true;
  });
}

ViStatus lookUpName(std::string_view text, NameLookup* out) {
  if (parseResourceName(text, &out->name) == VI_SUCCESS) return VI_SUCCESS;
  // Only a text that may be an alias costs a read of the configuration.
  if (!config::aliasNameProblem(text).empty()) return VI_ERROR_INV_RSRC_NAME;
  const config::AliasTable table = aliasTable();
  if (!table.error.empty()) {
    out->reason = table.error;
    return VI_ERROR_INV_SETUP;
  }
  const config::Alias* alias = config::findAlias(table, text);
  if (alias == nullptr) {
    out->reason = "no alias of that name";
    return VI_ERROR_INV_RSRC_NAME;
  }
  // The table holds canonical names only, which parse.
  if (parseResourceName(alias->resource, &out->name) != VI_SUCCESS) return VI_ERROR_INV_RSRC_NAME;
  out->alias = alias->name;
  out->reason = "alias of " + alias->resource + ", " + alias->origin;
  return VI_SUCCESS;
}

}  // namespace kelox::visa
