// A server's TLS identity: the user's certificate and key, or a self-signed
// pair made at first use and kept in the user's configuration folder
// ($XDG_CONFIG_HOME/kelox, else ~/.config/kelox) under a name of its own
// (<kept>-cert.pem, <kept>-key.pem; the key private to the user), made again
// once expired. The panel's HTTPS and the HiSLIP servers' StartTLS both
// take theirs from here.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace kelox::server::secure {

struct IdentityRequest {
  std::string certFile, keyFile;   // both, or neither for the kept pair
  std::string kept;                // the kept pair's name ("panel", "hislip")
  std::string commonName;          // of a pair made now
  std::vector<std::string> names;  // its subject alternative names (addresses, host names)
};

// A HiSLIP server's: the user's pair, or the kept "hislip" one made for this
// host, loopback and the one address the server listens on (a wildcard adds none).
IdentityRequest hislipIdentityRequest(const std::string& certFile, const std::string& keyFile,
                                      const std::string& listen);

class TlsIdentity {
 public:
  // Null with `error` saying which file could not be used or made.
  static std::unique_ptr<TlsIdentity> load(const IdentityRequest& request, std::string& error);
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  // A server context with the certificate and key: TLS 1.2 or newer, no
  // renegotiation.
  SSL_CTX* context() const { return ctx_; }
  const std::string& certificateFile() const { return certFile_; }
  // The certificate's SHA-256, raw.
  const std::vector<unsigned char>& digest() const { return digest_; }
  // "SHA256:" and 64 lower-case hex digits, as the credential store pins it.
  std::string fingerprint() const;
  bool madeNow() const { return madeNow_; }

 private:
  TlsIdentity() = default;
  SSL_CTX* ctx_ = nullptr;
  std::string certFile_;
  std::vector<unsigned char> digest_;
  bool madeNow_ = false;
};

}  // namespace kelox::server::secure
