// The panel's TLS identity: the user's certificate and key, or a
// self-signed pair made at first use and kept in the user's configuration
// folder ($XDG_CONFIG_HOME/kelox, else ~/.config/kelox).
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace kelox::tool {

class TlsContext {
 public:
  // certFile and keyFile both given, or both empty for the kept pair (made
  // now if missing, naming `names` in it). Throws UsageError.
  TlsContext(const std::string& certFile, const std::string& keyFile, const std::vector<std::string>& names);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return ctx_; }
  const std::string& fingerprint() const { return fingerprint_; }  // SHA-256 of the certificate, AB:CD:...
  const std::string& certificateFile() const { return certFile_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  std::string fingerprint_, certFile_;
};

}  // namespace kelox::tool
