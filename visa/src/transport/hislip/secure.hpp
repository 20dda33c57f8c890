// HiSLIP 2.0's secure connection, the parts below the message exchange: the
// credential store (which entry a name's "credential@" means, its secret),
// TLS on one channel (OpenSSL, driven through memory buffers so that every
// wait is this library's own, bounded by the call's deadline, and so that
// bytes already read ahead of the handshake are handed to it), the checks
// of the server's certificate, and the SASL client (GNU SASL). link.cpp runs
// the messages around them.
#pragma once

#include <visa.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/deadline.hpp"
#include "credentials/credential_file.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kelox::visa {

// A failure with its status and the words the trace says (never a secret).
struct SecureFailure {
  ViStatus status = VI_SUCCESS;
  std::string why;
  bool failed() const { return status != VI_SUCCESS; }
  ViStatus set(ViStatus s, std::string text) {
    status = s;
    why = std::move(text);
    return s;
  }
};

// The credential entry `name` of the user's store, its secret resolved (a
// secret command runs within the deadline). VI_ERROR_INV_SETUP: no store, a
// store others may read, a malformed line, no such entry.
struct Credential {
  credentials::Entry entry;
  std::string secret;      // never logged
  std::string storePath;   // the file it came from
  std::string knownHosts;  // the known-hosts file beside it
  ~Credential();
};
ViStatus loadCredential(std::string_view name, const Deadline& deadline, Credential* out,
                        SecureFailure* why);

// What the session's attributes tell of the secure connection.
struct SecureInfo {
  std::string subject, issuer, expires;  // expires: "YYYY-MM-DDTHH:MM:SSZ"
  bool perpetual = false;
  std::vector<std::uint8_t> certificate;  // DER
  std::string cipher;
  std::string mechanism;
};

// TLS on one connected socket, client side. Reads and writes may come from
// two threads (the async channel's reader and a caller): one mutex guards
// the engine, and no thread waits while holding it.
class TlsStream {
 public:
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // The handshake within the deadline; `ahead` are bytes the channel read
  // past the message that started TLS (they belong to the TLS stream).
  static std::unique_ptr<TlsStream> connect(int fd, const std::string& host, const Credential* cred,
                                            std::string_view ahead, const Deadline& deadline,
                                            SecureFailure* why);

  // Up to n bytes: > 0 taken; 0 the peer closed; -1 with errno EAGAIN (none
  // within waitMs: 0 = do not wait, < 0 = for ever), EINTR, or ECONNRESET.
  long read(std::uint8_t* buffer, std::size_t n, int waitMs);
  ViStatus write(const std::uint8_t* data, std::size_t n, const Deadline& deadline);

  // The certificate's checks: pinned fingerprint, CA file, system CAs, then
  // the known-hosts file ("host:port"); fills *info.
  ViStatus verifyPeer(const std::string& hostPort, const Credential* cred, SecureInfo* info,
                      SecureFailure* why);
  // RFC 5929 tls-unique (TLS 1.2) or RFC 9266 tls-exporter (TLS 1.3), base64.
  std::string channelBinding(bool* exporter) const;

 private:
  TlsStream() = default;
  // Sends what the engine wrote; the caller holds mutex_.
  ViStatus flushOut(const Deadline& deadline);
  // One recv into the engine; > 0, 0 closed, -1 errno.
  long fill(int waitMs);
  void setReceiveTimeout(int ms);  // only when it changes (0: none)

  int fd_ = -1;
  int receiveTimeoutMs_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::mutex mutex_;
};

// The SASL exchange's client side over GNU SASL: the mechanism chosen from
// the server's list and the entry, then one step per server message.
class SaslClient {
 public:
  ~SaslClient();
  // Chooses the mechanism (the entry's, or the best both have: SCRAM-SHA-256-PLUS,
  // SCRAM-SHA-256, PLAIN, EXTERNAL with a client certificate; ANONYMOUS only
  // when the entry names it) and starts it.
  ViStatus start(std::string_view serverList, const Credential& cred, const TlsStream& tls,
                 SecureFailure* why);
  const std::string& mechanism() const { return mechanism_; }
  // One step: the server's data in, the answer out. *done: the exchange is
  // complete on this side (SCRAM: the server's signature checked).
  ViStatus step(std::string_view in, std::string* out, bool* done, SecureFailure* why);

 private:
  void* ctx_ = nullptr;      // Gsasl*
  void* session_ = nullptr;  // Gsasl_session*
  std::string mechanism_;
};

}  // namespace kelox::visa
