#include "support/secure_hislip.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include "hislip/hislip_codec.hpp"

namespace kelox::test {

using namespace kelox::hislip;

namespace {

constexpr int ioBoundSeconds = 5;  // no wait of this server's is longer

int listenLoopback(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 8);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// The next connection, or -1 once stop is set.
int acceptOne(int listenFd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const timeval tv{ioBoundSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  return -1;
}

// One channel: the socket, or TLS over it. Reads take exactly what a
// message holds, so nothing is read ahead of a switch to TLS.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  ~Conn() {
    if (ssl != nullptr) SSL_free(ssl);
  }
  bool readExact(void* out, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      const long got = ssl != nullptr ? SSL_read(ssl, p, static_cast<int>(n)) : ::recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  bool write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const long n =
          ssl != nullptr
              ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
              : ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send(Type t, std::uint8_t control, std::uint32_t parameter, std::string_view payload = {}) {
    const std::vector<std::uint8_t> m = message(t, control, parameter, payload);
    return write(std::string(m.begin(), m.end()));
  }
  bool next(Header* h, std::string* payload) {
    std::uint8_t head[headerSize];
    if (!readExact(head, sizeof head) || !getHeader(head, h) || h->length > (1u << 20))
      return false;
    payload->resize(static_cast<std::size_t>(h->length));
    return h->length == 0 || readExact(payload->data(), payload->size());
  }
};

std::string base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string unbase64(const std::string& in) {
  if (in.empty() || in.size() % 4 != 0) return {};
  std::string out(in.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  if (n < 0) return {};
  std::size_t pad = 0;
  while (pad < 2 && in[in.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string hmac(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &n);
  return std::string(reinterpret_cast<char*>(md), n);
}

std::string sha256(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

// The value of "k=" in a SCRAM message's comma-separated attributes.
std::string attribute(const std::string& message, char key) {
  std::size_t pos = 0;
  while (pos < message.size()) {
    const std::size_t comma = message.find(',', pos);
    const std::string item =
        message.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (item.size() >= 2 && item[0] == key && item[1] == '=') return item.substr(2);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return {};
}

// The server's side of SCRAM-SHA-256 (RFC 5802, RFC 7677), with or without
// channel binding.
struct ScramServer {
  std::string user, password, binding, clientFirstBare, serverFirst, gs2;
  bool plus = false, offeredPlus = false;
  int step = 0;
  std::string salt = "kelox-test-salt!";
  int iterations = 4096;

  // The answer to the client's message; ok false: refused.
  std::string answer(const std::string& in, bool* ok, bool* final) {
    *ok = false;
    *final = false;
    if (step++ == 0) {
      const std::size_t c1 = in.find(',');
      const std::size_t c2 = c1 == std::string::npos ? c1 : in.find(',', c1 + 1);
      if (c2 == std::string::npos) return {};
      gs2 = in.substr(0, c2 + 1);
      const std::string flag = in.substr(0, c1);
      if (plus != (flag.rfind("p=", 0) == 0)) return {};
      if (flag == "y" && offeredPlus) return {};  // a downgrade: both could bind
      clientFirstBare = in.substr(c2 + 1);
      if (attribute(clientFirstBare, 'n') != user) return {};
      unsigned char nonce[18];
      RAND_bytes(nonce, sizeof nonce);
      serverFirst = "r=" + attribute(clientFirstBare, 'r') +
                    base64(std::string(reinterpret_cast<char*>(nonce), sizeof nonce)) +
                    ",s=" + base64(salt) + ",i=" + std::to_string(iterations);
      *ok = true;
      return serverFirst;
    }
    const std::size_t proofAt = in.rfind(",p=");
    if (proofAt == std::string::npos) return {};
    const std::string withoutProof = in.substr(0, proofAt);
    if (attribute(in, 'r') != attribute(serverFirst, 'r')) return {};
    if (unbase64(attribute(in, 'c')) != gs2 + (plus ? binding : std::string())) return {};
    unsigned char salted[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof salted,
                      salted);
    const std::string saltedPassword(reinterpret_cast<char*>(salted), sizeof salted);
    const std::string authMessage = clientFirstBare + "," + serverFirst + "," + withoutProof;
    const std::string storedKey = sha256(hmac(saltedPassword, "Client Key"));
    const std::string signature = hmac(storedKey, authMessage);
    std::string clientKey = unbase64(in.substr(proofAt + 3));
    if (clientKey.size() != signature.size()) return {};
    for (std::size_t i = 0; i < clientKey.size(); ++i) clientKey[i] ^= signature[i];
    if (sha256(clientKey) != storedKey) return {};
    *ok = true;
    *final = true;
    return "v=" + base64(hmac(hmac(saltedPassword, "Server Key"), authMessage));
  }
};

std::string fingerprintOf(X509* x) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(x, EVP_sha256(), md, &n);
  std::string out = "SHA256:";
  char hex[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    out += hex;
  }
  return out;
}

std::string channelBindingOf(SSL* ssl) {
  unsigned char data[64];
  std::size_t n = 0;
  if (SSL_version(ssl) >= TLS1_3_VERSION) {
    static constexpr char label[] = "EXPORTER-Channel-Binding";
    if (SSL_export_keying_material(ssl, data, 32, label, sizeof label - 1, nullptr, 0, 0) == 1)
      n = 32;
  } else {
    n = SSL_get_peer_finished(ssl, data, sizeof data);
  }
  return std::string(reinterpret_cast<char*>(data), n);
}

}  // namespace

TestCertificate TestCertificate::make(const std::string& dir, const std::string& name) {
  TestCertificate c;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, n);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  X509_add_ext(x, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(x, key, EVP_sha256());
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long len = BIO_get_mem_data(b, &data);
  c.certPem.assign(data, static_cast<std::size_t>(len));
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  len = BIO_get_mem_data(b, &data);
  c.keyPem.assign(data, static_cast<std::size_t>(len));
  BIO_free(b);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  X509_digest(x, EVP_sha256(), md, &mdLen);
  c.fingerprint = "SHA256:";
  char hex[3];
  for (unsigned i = 0; i < mdLen; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    c.fingerprint += hex;
  }
  X509_free(x);
  EVP_PKEY_free(key);
  c.certFile = dir + "/" + name + ".pem";
  c.keyFile = dir + "/" + name + ".key";
  std::ofstream(c.certFile) << c.certPem;
  std::ofstream(c.keyFile) << c.keyPem;
  return c;
}

SecureHislipServer::SecureHislipServer(TestCertificate cert, Settings settings)
    : cert_(std::move(cert)), settings_(std::move(settings)) {
  ::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes to its socket with write(): a client gone is an
                               // error, not a signal
  listen_ = listenLoopback(&port_);
  thread_ = std::thread([this] { serve(); });
}

SecureHislipServer::~SecureHislipServer() {
  stop_ = true;
  thread_.join();
  ::close(listen_);
}

std::string SecureHislipServer::resource(const std::string& credential) const {
  return "TCPIP0::" + (credential.empty() ? std::string() : credential + "@") +
         "127.0.0.1::hislip0," + std::to_string(port_) + "::INSTR";
}

std::string SecureHislipServer::lastMechanism() const {
  while (mechanismLock_.test_and_set()) {
  }
  std::string m = lastMechanism_;
  mechanismLock_.clear();
  return m;
}

void SecureHislipServer::serve() {
  // A connection's first message says what it is: Initialize opens a
  // session (a sync channel left waiting for its async one is dropped),
  // AsyncInitialize completes the one waiting.
  int pending = -1;
  std::uint16_t version = 0;
  while (!stop_) {
    const int fd = acceptOne(listen_, stop_);
    if (fd < 0) break;
    Conn c{fd};
    Header h;
    std::string payload;
    if (!c.next(&h, &payload)) {
      ::close(fd);
    } else if (h.type == std::uint8_t(Type::initialize)) {
      if (pending >= 0) ::close(pending);
      pending = fd;
      version = std::min<std::uint16_t>(upper16(h.parameter), version20);
      const std::uint8_t features =
          settings_.requireEncryption && version >= version20 ? encryptionMandatory : 0;
      c.send(Type::initializeResponse, features, initializeParameter(version, 0x0042));
    } else if (h.type == std::uint8_t(Type::asyncInitialize) && pending >= 0) {
      c.send(Type::asyncInitializeResponse, version >= version20 ? secureConnectionSupported : 0,
             0x5854);
      ++sessions_;
      authenticated_ = false;
      const int syncFd = std::exchange(pending, -1);
      // Each session on a thread of its own: several may be open at once.
      std::lock_guard lock(sessionsMutex_);
      sessionThreads_.emplace_back([this, syncFd, fd] {
        session(syncFd, fd);
        ::close(syncFd);
        ::close(fd);
      });
    } else {
      ::close(fd);
    }
  }
  if (pending >= 0) ::close(pending);
  std::lock_guard lock(sessionsMutex_);
  for (std::thread& t : sessionThreads_) t.join();
}

void SecureHislipServer::session(int syncFd, int asyncFd) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (settings_.maxTlsVersion != 0) SSL_CTX_set_max_proto_version(ctx, settings_.maxTlsVersion);
  BIO* cb = BIO_new_mem_buf(cert_.certPem.data(), static_cast<int>(cert_.certPem.size()));
  X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(cert_.keyPem.data(), static_cast<int>(cert_.keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  if (!settings_.clientFingerprint.empty()) {
    // Any certificate goes through the handshake; EXTERNAL checks whose it is.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
  }
  SSL_CTX_use_certificate(ctx, x);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(x);
  EVP_PKEY_free(key);
  const auto startTls = [ctx](Conn& c) {
    c.ssl = SSL_new(ctx);
    SSL_set_fd(c.ssl, c.fd);
    if (SSL_accept(c.ssl) == 1) return true;
    ERR_clear_error();
    return false;
  };

  // The async channel on a thread of its own.
  std::thread asyncThread([&, asyncFd] {
    Conn async{asyncFd};
    Header h;
    std::string payload;
    while (async.next(&h, &payload)) {
      switch (static_cast<Type>(h.type)) {
        case Type::asyncMaximumMessageSize:
          async.send(Type::asyncMaximumMessageSizeResponse, 0, 0, u64Payload(1u << 20));
          break;
        case Type::asyncStartTls:
          async.send(Type::asyncStartTlsResponse, tlsSuccess, 0);
          if (!startTls(async)) return;
          break;
        case Type::asyncStatusQuery:
          async.send(Type::asyncStatusResponse, 0, 0);
          break;
        case Type::asyncDeviceClear:
          async.send(Type::asyncDeviceClearAcknowledge, 0, 0);
          break;
        case Type::asyncLock:
          async.send(Type::asyncLockResponse, lockSuccess, 0);
          break;
        default:
          break;
      }
    }
  });

  Conn sync{syncFd};
  Header h;
  std::string payload, input, mechanism;
  ScramServer scram{settings_.user, settings_.password};
  bool authenticated = false;
  while (sync.next(&h, &payload)) {
    const auto type = static_cast<Type>(h.type);
    if (type == Type::startTls) {
      if (!startTls(sync)) break;
      scram.binding = channelBindingOf(sync.ssl);
    } else if (type == Type::getSaslMechanismList) {
      sync.send(Type::getSaslMechanismListResponse, 0, 0, settings_.mechanisms);
    } else if (type == Type::authenticationStart) {
      mechanism = payload;
      scram.step = 0;
      scram.plus = mechanism == "SCRAM-SHA-256-PLUS";
      scram.offeredPlus = settings_.mechanisms.find("SCRAM-SHA-256-PLUS") != std::string::npos;
    } else if (type == Type::authenticationExchange) {
      bool ok = false, final = true;
      std::string answer;
      if (mechanism.rfind("SCRAM-SHA-256", 0) == 0) {
        answer = scram.answer(payload, &ok, &final);
      } else if (mechanism == "PLAIN") {
        ok = payload ==
             std::string("\0", 1) + settings_.user + std::string("\0", 1) + settings_.password;
      } else if (mechanism == "ANONYMOUS") {
        ok = true;
      } else if (mechanism == "EXTERNAL" && sync.ssl != nullptr) {
        X509* peer = SSL_get1_peer_certificate(sync.ssl);
        ok = peer != nullptr && fingerprintOf(peer) == settings_.clientFingerprint;
        X509_free(peer);
      }
      if (ok && !final) {
        sync.send(Type::authenticationExchange, 0, 0, answer);
        continue;
      }
      authenticated = ok;
      authenticated_ = ok;
      while (mechanismLock_.test_and_set()) {
      }
      lastMechanism_ = mechanism;
      mechanismLock_.clear();
      sync.send(Type::authenticationResult, ok ? authenticationSucceeded : 0, 0,
                ok ? answer : std::string());
    } else if (type == Type::data || type == Type::dataEnd) {
      if (settings_.requireEncryption && (sync.ssl == nullptr || !authenticated)) {
        sync.send(Type::fatalError, std::uint8_t(Fatal::secureConnectionFailed), 0,
                  "authenticate first");
        break;
      }
      input += payload;
      if (type == Type::dataEnd) {
        std::string reply = input.find("*IDN?") != std::string::npos ? settings_.idn
                            : input.find('?') != std::string::npos   ? std::string("OK\n")
                                                                     : std::string();
        for (const auto& [query, answer] : settings_.replies) {
          if (input.rfind(query, 0) == 0) reply = answer;
        }
        if (!reply.empty()) sync.send(Type::dataEnd, 0, h.parameter, reply);
        input.clear();
      }
    } else if (type == Type::deviceClearComplete) {
      sync.send(Type::deviceClearAcknowledge, h.control & preferOverlap, 0);
    }
  }
  ::shutdown(asyncFd, SHUT_RDWR);
  asyncThread.join();
  SSL_CTX_free(ctx);
}

ByteRelay::ByteRelay(std::uint16_t target, long serverBytes)
    : target_(target), serverBytes_(serverBytes) {
  listen_ = listenLoopback(&port_);
  thread_ = std::thread([this] {
    while (true) {
      const int client = acceptOne(listen_, stop_);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(target_);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      const int one = 1;
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fds_.push_back(client);
      fds_.push_back(server);
      // Each direction byte by byte; the server's stalls after its limit.
      const auto pump = [this](int from, int to, long limit) {
        long forwarded = 0;
        char buffer[4096];
        while (!stop_) {
          pollfd p{from, POLLIN, 0};
          if (::poll(&p, 1, 50) <= 0) continue;
          const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          for (ssize_t i = 0; i < n; ++i) {
            if (limit >= 0 && forwarded >= limit) break;
            if (::send(to, buffer + i, 1, MSG_NOSIGNAL) != 1) return;
            ++forwarded;
          }
        }
        ::shutdown(to, SHUT_WR);
      };
      pumps_.emplace_back(pump, client, server, -1);
      pumps_.emplace_back(pump, server, client, serverBytes_);
    }
  });
}

ByteRelay::~ByteRelay() {
  stop_ = true;
  thread_.join();
  for (std::thread& t : pumps_) t.join();
  for (int fd : fds_) ::close(fd);
  ::close(listen_);
}

}  // namespace kelox::test
