#include "transport/hislip/secure.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gsasl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace kelox::visa {
namespace {

constexpr std::size_t storeCap = 1 << 20;  // a credential store larger than this is refused
constexpr std::size_t secretCap = 4096;    // what a secret command may print
constexpr std::size_t readChunk = 16384;

// ---- the credential store -----------------------------------------------------

// KELOX_VISA_CREDENTIALS, else $XDG_CONFIG_HOME/kelox/credentials, else
// ~/.config/kelox/credentials.
std::string storePath() {
  if (const char* p = std::getenv("KELOX_VISA_CREDENTIALS"); p != nullptr && *p != '\0') return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
    return std::string(x) + "/kelox/credentials";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/kelox/credentials";
}

std::string besideStore(const std::string& store, const char* name) {
  const std::size_t slash = store.rfind('/');
  return (slash == std::string::npos ? std::string() : store.substr(0, slash + 1)) + name;
}

// The whole of a regular file of the user's, read without following a link
// in its last component; private: only the owner may read it.
bool readPrivateFile(const std::string& path, bool mustBePrivate, std::string* text,
                     SecureFailure* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    why->set(VI_ERROR_INV_SETUP,
             "cannot read the credential store " + path + ": " + std::strerror(errno));
    return false;
  }
  struct stat st {};
  std::string fault;
  if (::fstat(fd, &st) != 0) {
    fault = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    fault = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    fault = "owned by another user";
  } else if (mustBePrivate && (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    fault = std::string("others may read it (mode ") + mode + "): chmod 600 " + path;
  } else if (static_cast<std::size_t>(st.st_size) > storeCap) {
    fault = "larger than 1 MiB";
  }
  if (!fault.empty()) {
    ::close(fd);
    why->set(VI_ERROR_INV_SETUP, "credential store " + path + " refused: " + fault);
    return false;
  }
  text->clear();
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text->size() + static_cast<std::size_t>(n) > storeCap) break;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Runs the entry's secret command (/bin/sh -c) and takes what it prints,
// within the deadline: a keyring's way to hand the secret over.
bool runSecretCommand(const credentials::Entry& e, const Deadline& deadline, std::string* secret,
                      SecureFailure* why) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    why->set(VI_ERROR_SYSTEM_ERROR,
             "cannot run the secret command: " + std::string(std::strerror(errno)));
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const char* argv[] = {"/bin/sh", "-c", e.secretCommand.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    why->set(VI_ERROR_SYSTEM_ERROR, "cannot run the secret command of entry '" + e.name + "'");
    return false;
  }
  bool complete = false;
  char buffer[512];
  while (secret->size() <= secretCap) {
    pollfd p{out[0], POLLIN, 0};
    const int r = ::poll(&p, 1, deadline.pollTimeout());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    secret->append(buffer, static_cast<std::size_t>(n));
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  ::close(out[0]);
  int status = 0;
  if (!complete) ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || secret->size() > secretCap || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    OPENSSL_cleanse(secret->data(), secret->size());
    secret->clear();
    why->set(!complete ? VI_ERROR_TMO : VI_ERROR_INV_SETUP,
             "the secret command of entry '" + e.name + "' " +
                 (!complete                    ? "did not finish in time"
                  : secret->size() > secretCap ? "printed too much"
                                               : "failed"));
    return false;
  }
  if (!secret->empty() && secret->back() == '\n') secret->pop_back();
  return true;
}

}  // namespace

Credential::~Credential() {
  OPENSSL_cleanse(secret.data(), secret.size());
  OPENSSL_cleanse(entry.secret.data(), entry.secret.size());
}

ViStatus loadCredential(std::string_view name, const Deadline& deadline, Credential* out,
                        SecureFailure* why) {
  out->storePath = storePath();
  out->knownHosts = besideStore(out->storePath, "known_hosts");
  std::string text;
  if (!readPrivateFile(out->storePath, true, &text, why)) return why->status;
  std::vector<credentials::Entry> entries;
  credentials::ParseError error;
  const bool parsed = credentials::parse(text, &entries, &error);
  OPENSSL_cleanse(text.data(), text.size());
  if (!parsed) {
    return why->set(VI_ERROR_INV_SETUP,
                    out->storePath +
                        (error.line ? ":" + std::to_string(error.line) : std::string()) + ": " +
                        error.what);
  }
  for (credentials::Entry& e : entries) {
    if (e.name != name) {
      OPENSSL_cleanse(e.secret.data(), e.secret.size());
      continue;
    }
    out->entry = std::move(e);
    if (!out->entry.secretCommand.empty()) {
      if (!runSecretCommand(out->entry, deadline, &out->secret, why)) return why->status;
    } else {
      out->secret = out->entry.secret;
    }
    return VI_SUCCESS;
  }
  return why->set(VI_ERROR_INV_SETUP,
                  "no credential named '" + std::string(name) + "' in " + out->storePath);
}

// ---- TLS ----------------------------------------------------------------------

namespace {

// The engine's first error, for the trace.
std::string tlsError(const char* what) {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return std::string(what) + ": " + text;
}

std::string fingerprintOf(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  return credentials::fingerprintText(md, n);
}

std::string nameText(X509_NAME* name) {
  char text[512] = {};
  if (name != nullptr) X509_NAME_oneline(name, text, sizeof text);
  return text;
}

std::string timeText(const ASN1_TIME* t) {
  tm when{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &when) != 1) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &when);
  return text;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Appends "host:port SHA256:..." to the known-hosts file (made private).
bool rememberHost(const std::string& path, const std::string& hostPort,
                  const std::string& fingerprint) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string line = hostPort + " " + fingerprint + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

}  // namespace

TlsStream::~TlsStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

std::unique_ptr<TlsStream> TlsStream::connect(int fd, const std::string& host,
                                              const Credential* cred, std::string_view ahead,
                                              const Deadline& deadline, SecureFailure* why) {
  std::unique_ptr<TlsStream> t(new TlsStream);
  t->fd_ = fd;
  t->ctx_ = SSL_CTX_new(TLS_client_method());
  if (t->ctx_ == nullptr) {
    why->set(VI_ERROR_ALLOC, tlsError("TLS not available"));
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(t->ctx_, TLS1_2_VERSION);
  // The chain is checked after the handshake (verifyPeer), so that a pinned
  // or known certificate is taken and a refused one named with its fingerprint.
  SSL_CTX_set_verify(t->ctx_, SSL_VERIFY_NONE, nullptr);
  const credentials::Entry* e = cred != nullptr ? &cred->entry : nullptr;
  if (e != nullptr && !e->caFile.empty()) {
    if (SSL_CTX_load_verify_locations(t->ctx_, e->caFile.c_str(), nullptr) != 1) {
      why->set(VI_ERROR_INV_SETUP, tlsError(("cannot load the CA file " + e->caFile).c_str()));
      return nullptr;
    }
  } else {
    SSL_CTX_set_default_verify_paths(t->ctx_);
  }
  if (e != nullptr && !e->certFile.empty()) {
    if (SSL_CTX_use_certificate_chain_file(t->ctx_, e->certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(t->ctx_, e->keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(t->ctx_) != 1) {
      why->set(VI_ERROR_INV_SETUP,
               tlsError(("cannot load the client certificate " + e->certFile).c_str()));
      return nullptr;
    }
  }
  t->ssl_ = SSL_new(t->ctx_);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (t->ssl_ == nullptr || in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    why->set(VI_ERROR_ALLOC, "out of memory for TLS");
    return nullptr;
  }
  BIO_set_mem_eof_return(in, -1);  // empty means "more to come", not the end
  SSL_set_bio(t->ssl_, in, out);
  SSL_set_connect_state(t->ssl_);
  SSL_set_mode(t->ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  X509_VERIFY_PARAM* param = SSL_get0_param(t->ssl_);
  if (isIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    SSL_set_tlsext_host_name(t->ssl_, host.c_str());
  }
  // Bytes read ahead of the handshake are the stream's first.
  if (!ahead.empty()) BIO_write(in, ahead.data(), static_cast<int>(ahead.size()));

  std::lock_guard lock(t->mutex_);
  while (true) {
    const int r = SSL_do_handshake(t->ssl_);
    const int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(t->ssl_, r);
    const ViStatus sent = t->flushOut(deadline);
    if (sent != VI_SUCCESS) {
      why->set(sent, sent == VI_ERROR_TMO ? "TLS handshake not finished in time"
                                          : "connection lost in the TLS handshake");
      return nullptr;
    }
    if (r == 1) break;
    if (err != SSL_ERROR_WANT_READ) {
      why->set(VI_ERROR_IO, tlsError("TLS handshake failed"));
      return nullptr;
    }
    const long got = t->fill(deadline.pollTimeout());
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN && !deadline.expired()) continue;
    why->set(got == 0 || errno != EAGAIN ? VI_ERROR_CONN_LOST : VI_ERROR_TMO,
             got == 0 || errno != EAGAIN ? "connection closed in the TLS handshake"
                                         : "TLS handshake not finished in time");
    return nullptr;
  }
  return t;
}

long TlsStream::fill(int waitMs) {
  if (waitMs != 0) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r < 0) return -1;
    if (r == 0) {
      errno = EAGAIN;
      return -1;
    }
  }
  std::uint8_t buffer[readChunk];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) BIO_write(SSL_get_rbio(ssl_), buffer, static_cast<int>(n));
  if (n < 0 && errno == EWOULDBLOCK) errno = EAGAIN;
  return n;
}

ViStatus TlsStream::flushOut(const Deadline& deadline) {
  BIO* out = SSL_get_wbio(ssl_);
  char* data = nullptr;
  const long pending = BIO_get_mem_data(out, &data);
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(pending)) {
    const ssize_t n = ::send(fd_, data + done, static_cast<std::size_t>(pending) - done,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, deadline.pollTimeout());
      if (r == 0 && deadline.expired()) {
        BIO_reset(out);  // the stream is broken now; the caller ends the session
        return VI_ERROR_TMO;
      }
      if (r > 0 && (p.revents & (POLLERR | POLLHUP))) return VI_ERROR_CONN_LOST;
      continue;
    }
    return VI_ERROR_CONN_LOST;
  }
  BIO_reset(out);
  return VI_SUCCESS;
}

long TlsStream::read(std::uint8_t* buffer, std::size_t n, int waitMs) {
  const Deadline forWrites =
      Deadline::after(waitMs < 0 ? VI_TMO_INFINITE : ViUInt32(waitMs) + 1000);
  while (true) {
    {
      std::lock_guard lock(mutex_);
      const int r = SSL_read(ssl_, buffer, static_cast<int>(n));
      const int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      // A read may answer the peer (a key update): that goes out first.
      if (flushOut(forWrites) != VI_SUCCESS) {
        errno = ECONNRESET;
        return -1;
      }
      if (r > 0) return r;
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err != SSL_ERROR_WANT_READ) {
        ERR_clear_error();
        errno = ECONNRESET;
        return -1;
      }
    }
    // Wait for more without the engine held (a writer may go meanwhile):
    // one recv bounded by the socket's receive time-out, as on a plain channel.
    std::uint8_t incoming[readChunk];
    long got;
    if (waitMs == 0) {
      got = ::recv(fd_, incoming, sizeof incoming, MSG_DONTWAIT);
    } else {
      setReceiveTimeout(waitMs < 0 ? 0 : waitMs);
      got = ::recv(fd_, incoming, sizeof incoming, 0);
    }
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EWOULDBLOCK) errno = EAGAIN;
      if (errno != EAGAIN && errno != EINTR) errno = ECONNRESET;
      return -1;
    }
    std::lock_guard lock(mutex_);
    BIO_write(SSL_get_rbio(ssl_), incoming, static_cast<int>(got));
    waitMs = waitMs < 0 ? -1 : 0;  // what came is taken; no second wait of the whole slice
  }
}

void TlsStream::setReceiveTimeout(int ms) {
  if (ms == receiveTimeoutMs_) return;
  const timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  receiveTimeoutMs_ = ms;
}

ViStatus TlsStream::write(const std::uint8_t* data, std::size_t n, const Deadline& deadline) {
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  while (done < n) {
    // Pieces of 64 KiB: the engine's output buffer stays small.
    const std::size_t piece = std::min<std::size_t>(n - done, 65536);
    const int r = SSL_write(ssl_, data + done, static_cast<int>(piece));
    if (r <= 0) {
      ERR_clear_error();
      return VI_ERROR_CONN_LOST;
    }
    done += static_cast<std::size_t>(r);
    const ViStatus st = flushOut(deadline);
    if (st != VI_SUCCESS) return st;
  }
  return VI_SUCCESS;
}

ViStatus TlsStream::verifyPeer(const std::string& hostPort, const Credential* cred,
                               SecureInfo* info, SecureFailure* why) {
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (cert == nullptr) return why->set(VI_ERROR_SERVER_CERT, "the server sent no certificate");
  struct Free {
    X509* c;
    ~Free() { X509_free(c); }
  } holder{cert};
  const std::string got = fingerprintOf(cert);
  info->subject = nameText(X509_get_subject_name(cert));
  info->issuer = nameText(X509_get_issuer_name(cert));
  const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
  info->expires = timeText(notAfter);
  // RFC 5280's "no well-defined expiration": 99991231235959Z.
  info->perpetual = info->expires.rfind("9999-12-31", 0) == 0;
  const int der = i2d_X509(cert, nullptr);
  if (der > 0) {
    info->certificate.resize(static_cast<std::size_t>(der));
    unsigned char* p = info->certificate.data();
    i2d_X509(cert, &p);
  }
  info->cipher = SSL_get_cipher_name(ssl_);
  if (X509_cmp_current_time(notAfter) < 0) {
    return why->set(VI_ERROR_SERVER_CERT_EXPIRED,
                    "the certificate of " + hostPort + " (" + got + ") expired " + info->expires);
  }
  const credentials::Entry* e = cred != nullptr ? &cred->entry : nullptr;
  if (e != nullptr && !e->fingerprint.empty()) {
    if (got == e->fingerprint) return VI_SUCCESS;
    return why->set(VI_ERROR_SERVER_CERT_UNTRUSTED, "certificate refused: " + hostPort +
                                                        " presented " + got + ", entry '" +
                                                        e->name + "' pins " + e->fingerprint);
  }
  const long verified = SSL_get_verify_result(ssl_);
  if (verified == X509_V_OK) return VI_SUCCESS;
  if (e != nullptr && !e->caFile.empty()) {
    const ViStatus status =
        verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH
            ? VI_ERROR_SERVER_CERT_INV_SUBJECT
            : VI_ERROR_SERVER_CERT_UNTRUSTED;
    return why->set(status, "certificate refused: " + hostPort + " (" + got + ") against " +
                                e->caFile + ": " + X509_verify_cert_error_string(verified));
  }
  // Not signed by an authority the system trusts: the known-hosts file.
  const std::string knownPath = cred != nullptr ? cred->knownHosts : std::string();
  std::string known;
  SecureFailure unread;
  if (!knownPath.empty() && readPrivateFile(knownPath, false, &known, &unread)) {
    if (const auto want = credentials::knownFingerprint(known, hostPort)) {
      if (*want == got) return VI_SUCCESS;
      return why->set(VI_ERROR_SERVER_CERT_UNTRUSTED, "certificate refused: the certificate of " +
                                                          hostPort + " has changed: it presents " +
                                                          got + ", " + knownPath + " has " + *want);
    }
  }
  if (e != nullptr && e->trust == "first-use" && rememberHost(knownPath, hostPort, got))
    return VI_SUCCESS;
  return why->set(VI_ERROR_SERVER_CERT_UNTRUSTED,
                  "certificate refused: " + hostPort + " presented " + got +
                      ", which no CA and no pin trusts (" +
                      X509_verify_cert_error_string(verified) + ")");
}

std::string TlsStream::channelBinding(bool* exporter) const {
  unsigned char data[64];
  std::size_t n = 0;
  *exporter = SSL_version(ssl_) >= TLS1_3_VERSION;
  if (*exporter) {
    static constexpr char label[] = "EXPORTER-Channel-Binding";
    if (SSL_export_keying_material(ssl_, data, 32, label, sizeof label - 1, nullptr, 0, 0) == 1)
      n = 32;
  } else {
    n = SSL_get_finished(ssl_, data, sizeof data);  // the client's Finished: tls-unique
  }
  if (n == 0) return {};
  unsigned char text[96];
  const int len = EVP_EncodeBlock(text, data, static_cast<int>(n));
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(len));
}

// ---- SASL -----------------------------------------------------------------------

namespace {

bool offered(std::string_view list, std::string_view mechanism) {
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    const std::string_view m = list.substr(0, blank);
    if (m == mechanism) return true;
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
  return false;
}

// Every property is set before the first step; whatever else the library
// asks for is not there.
int noCallback(Gsasl*, Gsasl_session*, Gsasl_property) { return GSASL_NO_CALLBACK; }

// GNU SASL's set-up and tear-down touch only their own context in the
// library we build against (visa/CMakeLists.txt); sessions opened at once
// on several threads take turns there all the same, which costs nothing.
std::mutex& saslInitMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

SaslClient::~SaslClient() {
  if (session_ != nullptr) gsasl_finish(static_cast<Gsasl_session*>(session_));
  if (ctx_ != nullptr) {
    std::lock_guard lock(saslInitMutex());
    gsasl_done(static_cast<Gsasl*>(ctx_));
  }
}

ViStatus SaslClient::start(std::string_view serverList, const Credential& cred,
                           const TlsStream& tls, SecureFailure* why) {
  const credentials::Entry& e = cred.entry;
  bool exporter = false;
  const std::string binding = tls.channelBinding(&exporter);
  const bool hasSecret = !cred.secret.empty() && !e.user.empty();
  // Ours, in order; the entry's own mechanism alone when it names one.
  struct Choice {
    const char* name;
    bool usable;
  };
  const Choice choices[] = {
      {"SCRAM-SHA-256-PLUS", hasSecret && !binding.empty()},
      {"SCRAM-SHA-256", hasSecret},
      {"PLAIN", hasSecret},  // only ever over TLS: this runs after the handshake
      {"EXTERNAL", !e.certFile.empty()},
      {"ANONYMOUS", e.mechanism == "ANONYMOUS"},
  };
  for (const Choice& c : choices) {
    if (!e.mechanism.empty() && e.mechanism != c.name) continue;
    if (!c.usable && e.mechanism.empty()) continue;
    if (!offered(serverList, c.name)) continue;
    if (!c.usable) {
      return why->set(VI_ERROR_INV_SETUP, "entry '" + e.name + "' lacks what " + c.name + " needs");
    }
    mechanism_ = c.name;
    break;
  }
  if (mechanism_.empty()) {
    return why->set(VI_ERROR_NPERMISSION, "authentication failed: the server offers \"" +
                                              std::string(serverList) + "\", entry '" + e.name +
                                              "' can use none of them");
  }
  Gsasl* ctx = nullptr;
  {
    std::lock_guard lock(saslInitMutex());
    if (gsasl_init(&ctx) != GSASL_OK)
      return why->set(VI_ERROR_SYSTEM_ERROR, "SASL library not usable");
  }
  ctx_ = ctx;
  gsasl_callback_set(ctx, noCallback);
  Gsasl_session* s = nullptr;
  if (gsasl_client_start(ctx, mechanism_.c_str(), &s) != GSASL_OK) {
    return why->set(VI_ERROR_NSUP_OPER, "the SASL library has no " + mechanism_);
  }
  session_ = s;
  if (!e.user.empty()) gsasl_property_set(s, GSASL_AUTHID, e.user.c_str());
  if (!cred.secret.empty()) gsasl_property_set(s, GSASL_PASSWORD, cred.secret.c_str());
  if (mechanism_ == "ANONYMOUS")
    gsasl_property_set(s, GSASL_ANONYMOUS_TOKEN, e.user.empty() ? "kelox" : e.user.c_str());
  if (mechanism_ == "EXTERNAL") gsasl_property_set(s, GSASL_AUTHZID, "");
  // The binding only where the mechanism binds (GNU SASL's plain SCRAM
  // with binding data at hand does not agree with servers that lack -PLUS).
  if (!binding.empty() && mechanism_ == "SCRAM-SHA-256-PLUS") {
    gsasl_property_set(s, exporter ? GSASL_CB_TLS_EXPORTER : GSASL_CB_TLS_UNIQUE, binding.c_str());
  }
  return VI_SUCCESS;
}

ViStatus SaslClient::step(std::string_view in, std::string* out, bool* done, SecureFailure* why) {
  char* output = nullptr;
  std::size_t length = 0;
  const int r =
      gsasl_step(static_cast<Gsasl_session*>(session_), in.data(), in.size(), &output, &length);
  if (output != nullptr) {
    out->assign(output, length);
    OPENSSL_cleanse(output, length);
    gsasl_free(output);
  } else {
    out->clear();
  }
  if (r == GSASL_OK || r == GSASL_NEEDS_MORE) {
    *done = r == GSASL_OK;
    return VI_SUCCESS;
  }
  return why->set(VI_ERROR_NPERMISSION, "authentication failed: " + mechanism_ + " step refused (" +
                                            gsasl_strerror_name(r) + ")");
}

}  // namespace kelox::visa
