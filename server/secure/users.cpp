#include "server/secure/users.hpp"

#include <fcntl.h>
#include <gsasl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace kelox::server::secure {

namespace cf = kelox::credentials;

namespace {

constexpr std::size_t fileCap = 1 << 20;
constexpr std::size_t saltSize = 16;

std::string base64(const char* data, std::size_t n) {
  char* out = nullptr;
  std::size_t length = 0;
  if (gsasl_base64_to(data, n, &out, &length) != GSASL_OK) return {};
  std::string text(out, length);
  gsasl_free(out);
  return text;
}

std::string unbase64(const std::string& text) {
  char* out = nullptr;
  std::size_t length = 0;
  if (gsasl_base64_from(text.data(), text.size(), &out, &length) != GSASL_OK) return {};
  std::string bytes(out, length);
  gsasl_free(out);
  return bytes;
}

// The text of path, refused unless only its owner (this user or root) may
// write it and others may not read it.
bool readChecked(const std::string& path, std::string* text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  ::fstat(fd, &st);
  if (!S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0) ||
      (st.st_mode & 027) != 0) {
    ::close(fd);
    error = path +
            " may be changed or read by others: a users file is its owner's to write "
            "(mode 0600, or 0640 for a service's group)";
    return false;
  }
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text->append(buffer, static_cast<std::size_t>(n));
    if (text->size() > fileCap) {
      ::close(fd);
      error = path + " is over 1 MiB: not a users file";
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool parseText(const std::string& path, const std::string& text,
               std::vector<cf::UserEntry>* entries, std::string& error) {
  cf::ParseError e;
  if (cf::parseUsers(text, entries, &e)) return true;
  error = path + ":" + std::to_string(e.line) + ": " + e.what;
  return false;
}

// The SHA-256 of the PEM certificate in file, as the users file keeps it.
std::string certificateFingerprint(const std::string& file, std::string& error) {
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) {
    error = "cannot read " + file + ": " + std::strerror(errno);
    return {};
  }
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr) {
    error = file + " holds no PEM certificate";
    return {};
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  X509_free(cert);
  return cf::fingerprintText(md, n);
}

}  // namespace

std::shared_ptr<const Users> Users::load(const std::string& path, std::string& error) {
  std::string text;
  std::vector<cf::UserEntry> entries;
  if (!readChecked(path, &text, error) || !parseText(path, text, &entries, error)) return nullptr;
  return std::make_shared<const Users>(std::move(entries));
}

const cf::UserEntry* Users::scram(std::string_view name) const {
  for (const cf::UserEntry& e : entries_)
    if (e.scram() && e.name == name) return &e;
  return nullptr;
}

std::string Users::byCertificate(std::string_view fingerprint) const {
  if (fingerprint.empty()) return {};
  for (const cf::UserEntry& e : entries_)
    if (!e.scram() && e.fingerprint == fingerprint) return e.name;
  return {};
}

bool Users::hasScram() const {
  for (const cf::UserEntry& e : entries_)
    if (e.scram()) return true;
  return false;
}

bool Users::hasCertificates() const {
  for (const cf::UserEntry& e : entries_)
    if (!e.scram()) return true;
  return false;
}

bool Users::checkSecret(std::string_view name, std::string_view secret) const {
  const cf::UserEntry* e = scram(name);
  // A name unknown costs the same derivation as one known.
  static const cf::UserEntry absent = makeVerifier("absent", "absent");
  const cf::UserEntry& against = e != nullptr ? *e : absent;
  const std::string salt = unbase64(against.salt), stored = unbase64(against.storedKey);
  char salted[GSASL_HASH_MAX_SIZE], clientKey[GSASL_HASH_MAX_SIZE], serverKey[GSASL_HASH_MAX_SIZE],
      storedKey[GSASL_HASH_MAX_SIZE];
  const std::string password(secret);
  const bool derived = gsasl_scram_secrets_from_password(
                           GSASL_HASH_SHA256, password.c_str(), against.iterations, salt.data(),
                           salt.size(), salted, clientKey, serverKey, storedKey) == GSASL_OK;
  const bool same = derived && stored.size() == cf::scramKeySize &&
                    CRYPTO_memcmp(stored.data(), storedKey, cf::scramKeySize) == 0;
  OPENSSL_cleanse(salted, sizeof salted);
  OPENSSL_cleanse(clientKey, sizeof clientKey);
  return same && e != nullptr;
}

cf::UserEntry makeVerifier(const std::string& name, const std::string& secret) {
  char salt[saltSize];
  gsasl_nonce(salt, sizeof salt);
  char salted[GSASL_HASH_MAX_SIZE], clientKey[GSASL_HASH_MAX_SIZE], serverKey[GSASL_HASH_MAX_SIZE],
      storedKey[GSASL_HASH_MAX_SIZE];
  gsasl_scram_secrets_from_password(GSASL_HASH_SHA256, secret.c_str(), scramIterations, salt,
                                    sizeof salt, salted, clientKey, serverKey, storedKey);
  cf::UserEntry e;
  e.name = name;
  e.iterations = scramIterations;
  e.salt = base64(salt, sizeof salt);
  e.storedKey = base64(storedKey, cf::scramKeySize);
  e.serverKey = base64(serverKey, cf::scramKeySize);
  OPENSSL_cleanse(salted, sizeof salted);
  OPENSSL_cleanse(clientKey, sizeof clientKey);
  return e;
}

bool addUser(const std::string& path, const std::string& name, const std::string& secret,
             const std::string& clientCertFile, std::string* what, std::string& error) {
  if (!cf::validUserName(name)) {
    error = "--add-user " + name + ": a user name is letters, digits, '.', '_', '@' and '-'";
    return false;
  }
  std::vector<cf::UserEntry> entries;
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    std::string text;
    if (!readChecked(path, &text, error) || !parseText(path, text, &entries, error)) return false;
    mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!clientCertFile.empty()) {
    const std::string fingerprint = certificateFingerprint(clientCertFile, error);
    if (fingerprint.empty()) return false;
    for (const cf::UserEntry& e : entries) {
      if (e.fingerprint != fingerprint) continue;
      if (e.name != name) {
        error = clientCertFile + " is already the certificate of '" + e.name + "' in " + path;
        return false;
      }
      *what = "'" + name + "' already has the certificate " + fingerprint + " in " + path;
      return true;
    }
    cf::UserEntry e;
    e.name = name;
    e.fingerprint = fingerprint;
    entries.push_back(e);
    *what = "added the certificate " + fingerprint + " for '" + name + "' to " + path;
  } else {
    if (secret.empty()) {
      error = "no secret given: " + path + " unchanged";
      return false;
    }
    cf::UserEntry verifier = makeVerifier(name, secret);
    bool replaced = false;
    for (cf::UserEntry& e : entries) {
      if (e.scram() && e.name == name) {
        e = verifier;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(verifier);
    *what = std::string(replaced ? "changed the secret of '" : "added '") + name + "' " +
            (replaced ? "in " : "to ") + path;
  }
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, mode);
  const std::string text = cf::writeUsers(entries);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno) + ": nothing changed";
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string askSecret(const std::string& prompt) {
  std::string secret;
  if (::isatty(STDIN_FILENO)) {
    termios before{};
    ::tcgetattr(STDIN_FILENO, &before);
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::getline(std::cin, secret);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    std::fprintf(stderr, "\n");
  } else {
    std::getline(std::cin, secret);
  }
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  return secret;
}

}  // namespace kelox::server::secure
