// The panel's identity is the servers' (server/secure/identity.hpp), kept
// under the name "panel"; this adds the fingerprint as the panel prints it.
#include "panel/tls.hpp"

#include <cstdio>

#include "errors.hpp"
#include "server/secure/identity.hpp"

namespace kelox::tool {

TlsContext::TlsContext(const std::string& certFile, const std::string& keyFile,
                       const std::vector<std::string>& names) {
  server::secure::IdentityRequest request;
  request.certFile = certFile;
  request.keyFile = keyFile;
  request.kept = "panel";
  request.commonName = "kelox panel" + (names.empty() ? std::string() : " on " + names.front());
  request.names = names;
  std::string error;
  identity_ = server::secure::TlsIdentity::load(request, error);
  if (!identity_) throw UsageError(error);
  for (std::size_t i = 0; i < identity_->digest().size(); ++i) {
    char part[4];
    std::snprintf(part, sizeof part, i ? ":%02X" : "%02X", identity_->digest()[i]);
    fingerprint_ += part;
  }
}

TlsContext::~TlsContext() = default;

SSL_CTX* TlsContext::get() const { return identity_->context(); }

const std::string& TlsContext::certificateFile() const { return identity_->certificateFile(); }

}  // namespace kelox::tool
