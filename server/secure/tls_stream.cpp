#include "server/secure/tls_stream.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "credentials/credential_file.hpp"

namespace kelox::server::secure {

namespace {

constexpr std::size_t receiveChunk = 16384;  // one TLS record at most
constexpr std::size_t writePiece = 65536;    // what one write() encrypts
constexpr std::size_t heldCap = 65536;       // output waiting for the handshake

// The client's certificate is taken whoever signed it: EXTERNAL decides
// whether its fingerprint names a user.
int acceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

std::string engineError(const char* what) {
  const unsigned long code = ERR_peek_last_error();
  std::string text = what;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text += ": ";
    text += reason != nullptr ? reason : "error " + std::to_string(code);
  }
  ERR_clear_error();
  return text;
}

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::unique_ptr<TlsStream> TlsStream::accept(int fd, SSL_CTX* ctx, bool askClientCertificate,
                                             std::string_view ahead, Events events,
                                             std::string& error) {
  std::unique_ptr<TlsStream> t(new TlsStream(fd, std::move(events)));
  t->ssl_ = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (t->ssl_ == nullptr || in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    error = engineError("cannot start TLS");
    return nullptr;
  }
  BIO_set_mem_eof_return(in, -1);  // empty means "more to come", not the end
  SSL_set_bio(t->ssl_, in, out);
  SSL_set_accept_state(t->ssl_);
  // No resumption: each handshake is whole, and tls-unique is the client's Finished.
  SSL_set_options(t->ssl_, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_set_num_tickets(t->ssl_, 0);
  if (askClientCertificate) SSL_set_verify(t->ssl_, SSL_VERIFY_PEER, acceptAnyCertificate);
  if (!ahead.empty()) BIO_write(in, ahead.data(), static_cast<int>(ahead.size()));
  return t;
}

TlsStream::~TlsStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

ssize_t TlsStream::broken(std::string why) {
  if (failure_.empty()) failure_ = std::move(why);
  send();  // the alert the engine made, if the socket takes it
  errno = EPROTO;
  return -1;
}

bool TlsStream::send() {
  BIO* out = SSL_get_wbio(ssl_);
  char chunk[receiveChunk];
  for (int n; BIO_ctrl_pending(out) > 0 && (n = BIO_read(out, chunk, sizeof chunk)) > 0;) {
    if (sent_ == pending_.size()) {
      pending_.clear();
      sent_ = 0;
    }
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
  while (sent_ < pending_.size()) {
    const ssize_t n =
        ::send(fd_, pending_.data() + sent_, pending_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (failure_.empty()) failure_ = "connection lost";
    return false;
  }
  pending_.clear();
  sent_ = 0;
  return true;
}

ssize_t TlsStream::fill() {
  char chunk[receiveChunk];
  ssize_t n;
  do {
    n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    BIO_write(SSL_get_rbio(ssl_), chunk, static_cast<int>(n));
    dry_ = false;
  }
  if (n < 0 && errno == EWOULDBLOCK) errno = EAGAIN;
  return n;
}

bool TlsStream::hasInput() const {
  if (!failure_.empty() || closedByPeer_ || endOfStream_) return false;
  return SSL_pending(ssl_) > 0 || (!dry_ && BIO_ctrl_pending(SSL_get_rbio(ssl_)) > 0);
}

ssize_t TlsStream::read(void* to, std::size_t n) {
  if (!failure_.empty()) return broken({});
  if (closedByPeer_) {  // plain again: the owner takes the socket back
    errno = EAGAIN;
    return -1;
  }
  auto* into = static_cast<char*>(to);
  std::size_t got = 0;
  dry_ = false;  // the socket is asked again once per read
  while (got < n && !endOfStream_) {
    int r;
    if (!established_) {
      r = SSL_do_handshake(ssl_);
      if (r == 1) {
        established_ = true;
        if (!held_.empty()) {
          SSL_write(ssl_, held_.data(), static_cast<int>(held_.size()));
          held_.clear();
        }
        if (!send()) return broken({});
        if (events_.established) events_.established();
        continue;
      }
    } else {
      r = SSL_read(ssl_, into + got, static_cast<int>(std::min<std::size_t>(n - got, 1 << 30)));
      if (r > 0) {
        got += static_cast<std::size_t>(r);
        continue;
      }
    }
    const int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_ZERO_RETURN) {
      // close_notify: what comes behind it is no longer this stream's.
      closedByPeer_ = true;
      if (!send()) return broken({});
      if (events_.closed) events_.closed();
      break;
    }
    if (error != SSL_ERROR_WANT_READ)
      return broken(engineError(established_ ? "TLS failed" : "TLS handshake failed"));
    // The engine wants more: what it wrote goes out, what the socket has
    // comes in, unless there is something to give already (the socket
    // says when it has more: one receive a message, as on a plain channel).
    if (!send()) return broken({});
    if (dry_ || got > 0) break;
    const ssize_t received = fill();
    if (received > 0) continue;
    if (received == 0) {
      endOfStream_ = true;
      break;
    }
    if (errno != EAGAIN) return broken("connection lost");
    dry_ = true;
  }
  if (!send()) return broken({});
  if (got > 0) return static_cast<ssize_t>(got);
  if (endOfStream_) return 0;
  errno = EAGAIN;
  return -1;
}

ssize_t TlsStream::write(const void* from, std::size_t n) {
  if (!failure_.empty() || shuttingDown_) return broken(failure_.empty() ? "TLS closed" : "");
  const std::size_t piece = std::min(n, writePiece);
  if (!established_) {
    if (held_.size() + piece > heldCap)
      return broken("output waiting for the TLS handshake over its cap");
    held_.append(static_cast<const char*>(from), piece);
    return static_cast<ssize_t>(piece);
  }
  if (!send()) return broken({});
  if (hasOutput()) {  // the last write's records first
    errno = EAGAIN;
    return -1;
  }
  const int r = SSL_write(ssl_, from, static_cast<int>(piece));
  if (r <= 0) return broken(engineError("TLS failed"));
  if (!send()) return broken({});
  return r;
}

bool TlsStream::flush() { return failure_.empty() && send(); }

void TlsStream::shutdown() {
  if (shuttingDown_ || !failure_.empty()) return;
  shuttingDown_ = true;
  SSL_shutdown(ssl_);
  ERR_clear_error();
  send();
}

std::string TlsStream::takeRest() {
  BIO* in = SSL_get_rbio(ssl_);
  std::string rest;
  char chunk[receiveChunk];
  for (int n; BIO_ctrl_pending(in) > 0 && (n = BIO_read(in, chunk, sizeof chunk)) > 0;)
    rest.append(chunk, static_cast<std::size_t>(n));
  return rest;
}

std::string TlsStream::protocol() const { return SSL_get_version(ssl_); }

std::string TlsStream::cipher() const { return SSL_get_cipher_name(ssl_); }

std::string TlsStream::channelBinding(std::string* name) const {
  unsigned char data[64];
  std::size_t n = 0;
  if (SSL_version(ssl_) >= TLS1_3_VERSION) {
    *name = "tls-exporter";
    static constexpr char label[] = "EXPORTER-Channel-Binding";
    if (SSL_export_keying_material(ssl_, data, 32, label, sizeof label - 1, nullptr, 0, 0) == 1)
      n = 32;
  } else {
    // The first Finished of the handshake: the client's, unless resumed.
    *name = "tls-unique";
    n = SSL_session_reused(ssl_) ? SSL_get_finished(ssl_, data, sizeof data)
                                 : SSL_get_peer_finished(ssl_, data, sizeof data);
  }
  return n == 0 ? std::string() : base64(data, n);
}

std::string TlsStream::peerFingerprint() const {
  X509* cert = SSL_get0_peer_certificate(ssl_);
  if (cert == nullptr) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
  return credentials::fingerprintText(md, n);
}

}  // namespace kelox::server::secure
