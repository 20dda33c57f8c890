/*
 * Builds a TLS server context from a given certificate and key, or from a self-signed pair kept in
 * the user's configuration folder. For the kept pair, control goes from finding and making the
 * folder, through a file lock, to a check of what is there, and a new pair is made only if that
 * check fails. Both ways then load the two files from disk and derive the fingerprint from the
 * loaded certificate. Failures reach the caller as UsageError, with OpenSSL's reason drawn from
 * its per-thread error queue.
 */
#include "panel/tls.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "errors.hpp"

namespace kelox::tool {

namespace {

constexpr long kValidDays = 825;  // the longest validity browsers take for a server certificate

// Takes the oldest queued error and drops the rest, so a later failure can't report a stale one.
// Call it before any cleanup that could touch the queue.
std::string sslError() {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

std::string configFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty value is passed over, so the folder never depends on the working
  // directory.
  if (xdg && *xdg == '/') return std::string(xdg) + "/kelox";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.config/kelox";
  throw UsageError("no configuration folder for the panel's certificate (HOME is not set): give --cert and --key");
}

void makeFolders(const std::string& path) {
  // Makes each parent in turn: "/home/u/.config" gives "/home", "/home/u", then the whole path,
  // when find returns npos and substr takes everything. Folders already there are accepted through
  // EEXIST.
  for (size_t at = 1; at != std::string::npos;) {
    at = path.find('/', at + 1);
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw UsageError("cannot make " + part + ": " + std::strerror(errno));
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
  // A null cert means the PEM didn't parse. The comparison is positive while the end date lies
  // ahead and 0 on error, so an unreadable date also counts as expired.
  const bool valid = cert && X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
  X509_free(cert);
  ERR_clear_error();
  return valid;
}

// Writes through a temporary file, renamed into place whole.
template <class Write>
void writeFile(const std::string& path, mode_t mode, Write write) {
  const std::string temporary = path + ".new";
  // O_EXCL below refuses an existing file, so a leftover from an interrupted run has to go first.
  // A newly created file also takes its permissions from mode.
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw UsageError("cannot write " + temporary + ": " + std::strerror(errno));
  std::FILE* file = fdopen(fd, "w");
  const bool ok = file && write(file) == 1;
  if (!file) close(fd);
  // Buffered data may only reach the disk here, so a full disk can show up in fclose after write
  // has reported success.
  if (file && std::fclose(file) != 0) throw UsageError("cannot write " + temporary);
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    throw UsageError("cannot write " + path);
  }
}

void addName(GENERAL_NAMES* names, const std::string& name) {
  unsigned char address[16];
  GENERAL_NAME* entry = GENERAL_NAME_new();
  if (inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1) {
    const int size = name.find(':') != std::string::npos ? 16 : 4;
    ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(ip, address, size);
    GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
  } else {
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()));
    GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
  }
  // The list now owns the entry, which owns its value; GENERAL_NAMES_free in makePair releases
  // them all.
  sk_GENERAL_NAME_push(names, entry);
}

// A P-256 key and a self-signed certificate for the names.
void makePair(const std::string& certFile, const std::string& keyFile, const std::vector<std::string>& names) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw UsageError("cannot make the panel's key: " + sslError());
  // The field counts from zero, so 2 means X.509 v3, which the extensions below need.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
  BN_free(number);
  // Starting an hour back lets a client with a slightly slow clock accept a new certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), kValidDays * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  const std::string common = "kelox panel" + (names.empty() ? std::string() : " on " + names.front());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
  // Copies the subject, so the common name must already be in it; equal issuer and subject mark
  // the certificate as self-signed.
  X509_set_issuer_name(cert, subject);
  GENERAL_NAMES* alt = sk_GENERAL_NAME_new_null();
  for (const std::string& name : names) addName(alt, name);
  X509_add1_ext_i2d(cert, NID_subject_alt_name, alt, 0, X509V3_ADD_DEFAULT);
  GENERAL_NAMES_free(alt);
  BASIC_CONSTRAINTS* basic = BASIC_CONSTRAINTS_new();
  basic->ca = 0;
  X509_add1_ext_i2d(cert, NID_basic_constraints, basic, 1, X509V3_ADD_DEFAULT);
  BASIC_CONSTRAINTS_free(basic);
  // The signature covers every field and extension set above, so it comes last. The result is
  // thrown on inside the try, where the key and certificate get freed.
  const bool signedOk = X509_sign(cert, key, EVP_sha256()) > 0;
  try {
    if (!signedOk) throw UsageError("cannot sign the panel's certificate: " + sslError());
    // The key first: a certificate is never there without its key.
    writeFile(keyFile, 0600, [&](std::FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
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

TlsContext::TlsContext(const std::string& certFile, const std::string& keyFile, const std::vector<std::string>& names) {
  if (certFile.empty() != keyFile.empty()) throw UsageError("--cert and --key go together");
  std::string cert = certFile, key = keyFile;
  if (cert.empty()) {
    const std::string folder = configFolder();
    makeFolders(folder);
    cert = folder + "/panel-cert.pem";
    key = folder + "/panel-key.pem";
    // One panel makes the pair while another that starts at once waits.
    const std::string lockFile = folder + "/panel-tls.lock";
    const int lock = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) throw UsageError("cannot write " + lockFile + ": " + std::strerror(errno));
    flock(lock, LOCK_EX);
    try {
      // Checked under the lock, so a panel that waited finds the pair just made and doesn't
      // replace it.
      if (!exists(key) || !stillValid(cert)) makePair(cert, key, names);
    } catch (...) {
      close(lock);
      throw;
    }
    close(lock);
  }
  certFile_ = cert;
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) throw UsageError("cannot start TLS: " + sslError());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1) {
    // The text is saved before the free. The destructor doesn't run when a constructor throws, so
    // the context is released by hand.
    const std::string error = sslError();
    SSL_CTX_free(ctx_);
    throw UsageError("cannot use the certificate " + cert + ": " + error);
  }
  if (SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx_) != 1) {
    const std::string error = sslError();
    SSL_CTX_free(ctx_);
    throw UsageError("cannot use the key " + key + " with " + cert + ": " + error);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(SSL_CTX_get0_certificate(ctx_), EVP_sha256(), digest, &size);
  for (unsigned int i = 0; i < size; ++i) {
    // Room for a colon, two hex digits and the terminator; a 32-byte digest becomes 95 characters.
    char part[4];
    std::snprintf(part, sizeof part, i ? ":%02X" : "%02X", digest[i]);
    fingerprint_ += part;
  }
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

}  // namespace kelox::tool
