// The panel's TLS identity: the user's certificate and key, or a
// self-signed pair made at first use and kept in the user's configuration
// folder ($XDG_CONFIG_HOME/kelox, else ~/.config/kelox), as the servers keep
// theirs (server/secure/identity.hpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace kelox::server::secure {
class TlsIdentity;
}

namespace kelox::tool {

class TlsContext {
 public:
  // certFile and keyFile both given, or both empty for the kept pair (made
  // now if missing, naming `names` in it). Throws UsageError.
  TlsContext(const std::string& certFile, const std::string& keyFile, const std::vector<std::string>& names);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const;
  const std::string& fingerprint() const { return fingerprint_; }  // SHA-256 of the certificate, AB:CD:...
  const std::string& certificateFile() const;

 private:
  std::unique_ptr<server::secure::TlsIdentity> identity_;
  std::string fingerprint_;
};

}  // namespace kelox::tool
