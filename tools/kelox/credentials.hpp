// kelox credentials: the credential store of the bundled VISA's secure
// HiSLIP connections (add, list without the secrets, remove).
#pragma once

#include <string>

#include "commands.hpp"

namespace kelox::tool {

struct CredentialOptions {
  std::string name, user, mechanism, ca, fingerprint, cert, key, secretCommand;
  bool trustFirstUse = false;
};

int credentialsAdd(const Context& ctx, const CredentialOptions& options);
int credentialsList(const Context& ctx);
int credentialsRemove(const Context& ctx, const std::string& name);

}  // namespace kelox::tool
