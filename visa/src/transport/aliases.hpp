// Aliases wherever a resource name goes (viOpen, viParseRsrc, viParseRsrcEx)
// and viFindRsrc's names by alias: the declarations of core/config_file.hpp,
// each resource checked by the registered grammars.
#pragma once

#include <visa.h>

#include <string>
#include <string_view>

#include "core/config_file.hpp"
#include "transport/resource_name.hpp"

namespace kelox::visa {

// The aliases in force (read at each call).
config::AliasTable aliasTable();

struct NameLookup {
  ResourceName name;
  std::string alias;   // the alias the text was, as declared; "" for a resource name
  std::string reason;  // for the trace: the alias's resource and origin, or what is wrong
};

// text as a resource name, else as an alias: VI_SUCCESS with *out filled;
// VI_ERROR_INV_RSRC_NAME when it is neither; VI_ERROR_INV_SETUP when it may
// be an alias but the declarations in force are malformed (out->reason names
// the first). A resource name never reads the configuration.
ViStatus lookUpName(std::string_view text, NameLookup* out);

}  // namespace kelox::visa
