// kelox credentials add | list | remove: the credential store the bundled
// VISA reads for a HiSLIP name's "credential@host" (the format is
// protocols/credentials/credential_file.hpp). The store is private (0600,
// in a 0700 folder); a change is written whole to a new file, then renamed
// into place, so a store is never half written. Secrets are never printed.
#include "credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "credentials/credential_file.hpp"
#include "errors.hpp"
#include "json_output.hpp"
#include "server/secure/users.hpp"

namespace kelox::tool {
namespace {

namespace cf = kelox::credentials;

// The same file the VISA reads.
std::string storePath() {
  if (const char* p = std::getenv("KELOX_VISA_CREDENTIALS"); p != nullptr && *p != '\0') return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
    return std::string(x) + "/kelox/credentials";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') throw UsageError("no HOME: set KELOX_VISA_CREDENTIALS");
  return std::string(home) + "/.config/kelox/credentials";
}

// The entries of the store (none when there is no store yet); a store that
// others may read, or one with a malformed line, is refused with nothing changed.
std::vector<cf::Entry> readStore(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    throw UsageError("cannot read " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  ::fstat(fd, &st);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    throw UsageError(path +
                     " is not a private file of yours (mode 0600 expected): nothing changed");
  }
  std::string text;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  std::vector<cf::Entry> entries;
  cf::ParseError error;
  if (!cf::parse(text, &entries, &error)) {
    throw UsageError(path + (error.line ? ":" + std::to_string(error.line) : std::string()) + ": " +
                     error.what + ": nothing changed");
  }
  return entries;
}

// Writes the whole store beside itself, then renames it into place.
void writeStore(const std::string& path, const std::vector<cf::Entry>& entries) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // The folders up to the store, made private where they are new.
    for (std::size_t at = path.find('/', 1); at != std::string::npos && at <= slash;
         at = path.find('/', at + 1)) {
      ::mkdir(path.substr(0, at).c_str(), 0700);
    }
  }
  const std::string temporary = path + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw UsageError("cannot write " + temporary + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  const std::string text = cf::write(entries);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw UsageError("cannot write " + path + ": " + std::strerror(errno) + ": nothing changed");
  }
}

std::string trustText(const cf::Entry& e) {
  if (!e.fingerprint.empty()) return "pinned " + e.fingerprint;
  if (!e.caFile.empty()) return "CA file " + e.caFile;
  if (!e.trust.empty()) return "known hosts, learnt at first use";
  return "system CAs, then known hosts";
}

}  // namespace

int credentialsAdd(const Context& ctx, const CredentialOptions& o) {
  if (!cf::validName(o.name))
    throw UsageError("credential name: letters, digits, '-', '_' and '.', at most 64");
  if (!o.mechanism.empty() && !cf::knownMechanism(o.mechanism)) {
    throw UsageError(
        "--mechanism: one of SCRAM-SHA-256-PLUS, SCRAM-SHA-256, PLAIN, EXTERNAL, ANONYMOUS");
  }
  if (!o.ca.empty() && !o.fingerprint.empty())
    throw UsageError("--ca and --fingerprint: one or the other");
  if (o.cert.empty() != o.key.empty()) throw UsageError("--cert and --key go together");
  cf::Entry e;
  e.name = o.name;
  e.user = o.user;
  e.mechanism = o.mechanism;
  e.caFile = o.ca;
  e.certFile = o.cert;
  e.keyFile = o.key;
  e.secretCommand = o.secretCommand;
  if (o.trustFirstUse) e.trust = "first-use";
  if (!o.fingerprint.empty()) {
    const auto f = cf::normalFingerprint(o.fingerprint);
    if (!f) throw UsageError("--fingerprint: SHA256: and 64 hexadecimal digits");
    e.fingerprint = *f;
  }
  const bool needsSecret = o.secretCommand.empty() && o.mechanism != "ANONYMOUS" &&
                           o.mechanism != "EXTERNAL" && !(o.mechanism.empty() && !o.cert.empty());
  if (needsSecret && o.user.empty()) throw UsageError("--user: the name to authenticate as");
  const std::string path = storePath();
  std::vector<cf::Entry> entries = readStore(path);
  for (const cf::Entry& old : entries) {
    if (old.name == o.name)
      throw UsageError("a credential named '" + o.name + "' exists: remove it first");
  }
  if (needsSecret) {
    e.secret = server::secure::askSecret("secret for " + o.name + ": ");
    if (e.secret.empty()) throw UsageError("no secret given: nothing changed");
  }
  entries.push_back(e);
  writeStore(path, entries);
  printResult(ctx, {{"added", o.name}, {"store", path}}, "added " + o.name + " to " + path);
  return kExitOk;
}

int credentialsList(const Context& ctx) {
  const std::string path = storePath();
  const std::vector<cf::Entry> entries = readStore(path);
  nlohmann::json all = nlohmann::json::array();
  for (const cf::Entry& e : entries) {
    nlohmann::json j = {{"name", e.name},
                        {"user", e.user},
                        {"mechanism", e.mechanism.empty() ? "best offered" : e.mechanism},
                        {"trust", trustText(e)},
                        {"secret", !e.secretCommand.empty() ? "from a command"
                                   : e.secret.empty()       ? "none"
                                                            : "stored"}};
    if (!e.certFile.empty()) j["cert"] = e.certFile;
    all.push_back(j);
    if (!ctx.json) {
      std::printf("%s\tuser %s\t%s\t%s\tsecret %s%s\n", e.name.c_str(),
                  e.user.empty() ? "-" : e.user.c_str(), j["mechanism"].get<std::string>().c_str(),
                  j["trust"].get<std::string>().c_str(), j["secret"].get<std::string>().c_str(),
                  e.certFile.empty() ? "" : ("\tcert " + e.certFile).c_str());
    }
  }
  if (ctx.json)
    std::printf("%s\n", jsonLine({{"store", path}, {"credentials", all}}).c_str());
  return kExitOk;
}

int credentialsRemove(const Context& ctx, const std::string& name) {
  const std::string path = storePath();
  std::vector<cf::Entry> entries = readStore(path);
  const std::size_t before = entries.size();
  std::erase_if(entries, [&](const cf::Entry& e) { return e.name == name; });
  if (entries.size() == before) throw UsageError("no credential named '" + name + "' in " + path);
  writeStore(path, entries);
  printResult(ctx, {{"removed", name}, {"store", path}}, "removed " + name + " from " + path);
  return kExitOk;
}

}  // namespace kelox::tool
