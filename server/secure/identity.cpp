#include "server/secure/identity.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "credentials/credential_file.hpp"

namespace kelox::server::secure {

namespace {

constexpr long validDays = 825;  // the longest validity browsers take for a server certificate

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string sslError() {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

std::string configFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/kelox";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.config/kelox";
  throw Failure(
      "no configuration folder for the certificate (HOME is not set): give --cert and --key");
}

void makeFolders(const std::string& path) {
  for (size_t at = 1; at != std::string::npos;) {
    at = path.find('/', at + 1);
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw Failure("cannot make " + part + ": " + std::strerror(errno));
  }
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The kept certificate is made again once it has expired (or cannot be read).
bool stillValid(const std::string& certFile) {
  std::FILE* file = std::fopen(certFile.c_str(), "r");
  if (!file) return false;
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  const bool valid = cert && X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
  X509_free(cert);
  ERR_clear_error();
  return valid;
}

// Writes through a temporary file, renamed into place whole.
template <class Write>
void writeFile(const std::string& path, mode_t mode, Write write) {
  const std::string temporary = path + ".new";
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw Failure("cannot write " + temporary + ": " + std::strerror(errno));
  std::FILE* file = fdopen(fd, "w");
  const bool ok = file && write(file) == 1;
  if (!file) close(fd);
  if (file && std::fclose(file) != 0) throw Failure("cannot write " + temporary);
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    throw Failure("cannot write " + path);
  }
}

void addName(GENERAL_NAMES* names, const std::string& name) {
  unsigned char address[16];
  GENERAL_NAME* entry = GENERAL_NAME_new();
  if (inet_pton(AF_INET, name.c_str(), address) == 1 ||
      inet_pton(AF_INET6, name.c_str(), address) == 1) {
    const int size = name.find(':') != std::string::npos ? 16 : 4;
    ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(ip, address, size);
    GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
  } else {
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()));
    GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
  }
  sk_GENERAL_NAME_push(names, entry);
}

// A P-256 key and a self-signed certificate for the names.
void makePair(const std::string& certFile, const std::string& keyFile,
              const IdentityRequest& request) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw Failure("cannot make a key: " + sslError());
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), validDays * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(request.commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, subject);
  GENERAL_NAMES* alt = sk_GENERAL_NAME_new_null();
  for (const std::string& name : request.names) addName(alt, name);
  X509_add1_ext_i2d(cert, NID_subject_alt_name, alt, 0, X509V3_ADD_DEFAULT);
  GENERAL_NAMES_free(alt);
  BASIC_CONSTRAINTS* basic = BASIC_CONSTRAINTS_new();
  basic->ca = 0;
  X509_add1_ext_i2d(cert, NID_basic_constraints, basic, 1, X509V3_ADD_DEFAULT);
  BASIC_CONSTRAINTS_free(basic);
  const bool signedOk = X509_sign(cert, key, EVP_sha256()) > 0;
  try {
    if (!signedOk) throw Failure("cannot sign the certificate: " + sslError());
    // The key first: a certificate is never there without its key.
    writeFile(keyFile, 0600, [&](std::FILE* f) {
      return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    writeFile(certFile, 0644, [&](std::FILE* f) { return PEM_write_X509(f, cert); });
  } catch (...) {
    X509_free(cert);
    EVP_PKEY_free(key);
    throw;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

std::unique_ptr<TlsIdentity> TlsIdentity::load(const IdentityRequest& request, std::string& error) {
  std::unique_ptr<TlsIdentity> id(new TlsIdentity);
  try {
    if (request.certFile.empty() != request.keyFile.empty())
      throw Failure("--cert and --key go together");
    std::string cert = request.certFile, key = request.keyFile;
    if (cert.empty()) {
      const std::string folder = configFolder();
      makeFolders(folder);
      cert = folder + "/" + request.kept + "-cert.pem";
      key = folder + "/" + request.kept + "-key.pem";
      // One server makes the pair while another that starts at once waits.
      const std::string lockFile = folder + "/" + request.kept + "-tls.lock";
      const int lock = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock < 0) throw Failure("cannot write " + lockFile + ": " + std::strerror(errno));
      flock(lock, LOCK_EX);
      try {
        if (!exists(key) || !stillValid(cert)) {
          makePair(cert, key, request);
          id->madeNow_ = true;
        }
      } catch (...) {
        close(lock);
        throw;
      }
      close(lock);
    }
    id->certFile_ = cert;
    id->ctx_ = SSL_CTX_new(TLS_server_method());
    if (!id->ctx_) throw Failure("cannot start TLS: " + sslError());
    SSL_CTX_set_min_proto_version(id->ctx_, TLS1_2_VERSION);
    SSL_CTX_set_options(id->ctx_, SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(id->ctx_, cert.c_str()) != 1)
      throw Failure("cannot use the certificate " + cert + ": " + sslError());
    if (SSL_CTX_use_PrivateKey_file(id->ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(id->ctx_) != 1)
      throw Failure("cannot use the key " + key + " with " + cert + ": " + sslError());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    X509_digest(SSL_CTX_get0_certificate(id->ctx_), EVP_sha256(), digest, &size);
    id->digest_.assign(digest, digest + size);
  } catch (const Failure& e) {
    error = e.what();
    return nullptr;
  }
  return id;
}

IdentityRequest hislipIdentityRequest(const std::string& certFile, const std::string& keyFile,
                                      const std::string& listen) {
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  IdentityRequest request;
  request.certFile = certFile;
  request.keyFile = keyFile;
  request.kept = "hislip";
  request.commonName = std::string("kelox HiSLIP on ") + host;
  request.names = {host, "localhost", "127.0.0.1", "::1"};
  if (listen != "0.0.0.0" && listen != "::" && listen != "127.0.0.1" && listen != "::1")
    request.names.push_back(listen);
  return request;
}

TlsIdentity::~TlsIdentity() { SSL_CTX_free(ctx_); }

std::string TlsIdentity::fingerprint() const {
  return credentials::fingerprintText(digest_.data(), digest_.size());
}

}  // namespace kelox::server::secure
