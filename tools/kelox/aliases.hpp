// kelox alias: names for resources, kept in the VISA's configuration file
// (visa.conf), which the tool reads and edits with the VISA's own code for its
// syntax (core/config_file.hpp), so both read the file alike.
#pragma once

#include <string>

#include "commands.hpp"
#include "core/config_file.hpp"

namespace kelox::tool {

// Adds NAME = RESOURCE to the user's file (--replace changes an existing one).
int aliasAdd(const Context& ctx, const std::string& name, const std::string& resource,
             bool replace);
int aliasRemove(const Context& ctx, const std::string& name);
// The aliases in force, with where each is declared.
int aliasList(const Context& ctx);

// The aliases in force, each resource checked by the VISA as it checks them.
kelox::visa::config::AliasTable aliasesInForce();

}  // namespace kelox::tool
