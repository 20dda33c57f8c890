// The users file of a HiSLIP server's secure sessions (kelox-sim --users,
// kelox serve --users), read by the servers and written by --add-user.
// Header-only and free of crypto: the verifiers are kept as the text GNU
// SASL takes. One user's way in a line, never a password:
//
//   # comment
//   alice SCRAM-SHA-256$4096:<salt>$<StoredKey>:<ServerKey>
//   bob SHA256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
//
// The first form is RFC 5803's salted verifier for SCRAM-SHA-256 (and PLAIN,
// checked against it): the iteration count, then base64 salt, StoredKey and
// ServerKey. The second is a client certificate's SHA-256 (EXTERNAL); a
// user may have several. A line the format does not know is an error naming
// its line; nothing is guessed.
#pragma once

#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/credential_file.hpp"

namespace kelox::credentials {

struct UserEntry {
  std::string name;
  // SCRAM-SHA-256: all four set, or iterations 0 for a certificate line.
  unsigned iterations = 0;
  std::string salt, storedKey, serverKey;  // base64
  std::string fingerprint;                 // "SHA256:" and 64 lower-case hex digits
  bool scram() const { return iterations != 0; }
};

inline constexpr std::string_view scramPrefix = "SCRAM-SHA-256$";
inline constexpr std::size_t scramKeySize = 32;  // SHA-256

// A user name: letters, digits and . _ @ - (no blanks, nothing SCRAM must escape).
inline bool validUserName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '@' &&
        c != '-')
      return false;
  }
  return true;
}

// Base64 text of `bytes` bytes (0: any non-empty length).
inline bool validBase64(std::string_view text, std::size_t bytes = 0) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size()) return false;
      ++pad;
    } else if (pad > 0 || (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/')) {
      return false;
    }
  }
  return bytes == 0 || text.size() / 4 * 3 - pad == bytes;
}

// "SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>" into *e.
inline bool parseScram(std::string_view v, UserEntry* e) {
  if (v.substr(0, scramPrefix.size()) != scramPrefix) return false;
  v.remove_prefix(scramPrefix.size());
  const std::size_t colon = v.find(':'), dollar = v.find('$');
  if (colon == std::string_view::npos || dollar == std::string_view::npos || dollar < colon)
    return false;
  const std::string_view count = v.substr(0, colon);
  if (count.empty() || count.size() > 7) return false;
  unsigned iterations = 0;
  for (char c : count) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    iterations = iterations * 10 + static_cast<unsigned>(c - '0');
  }
  const std::string_view salt = v.substr(colon + 1, dollar - colon - 1);
  const std::string_view keys = v.substr(dollar + 1);
  const std::size_t keyColon = keys.find(':');
  if (keyColon == std::string_view::npos) return false;
  const std::string_view stored = keys.substr(0, keyColon), server = keys.substr(keyColon + 1);
  if (iterations < 4096 || !validBase64(salt) || !validBase64(stored, scramKeySize) ||
      !validBase64(server, scramKeySize))
    return false;
  e->iterations = iterations;
  e->salt = salt;
  e->storedKey = stored;
  e->serverKey = server;
  return true;
}

// The entries of a whole file; false with *error at the first fault.
inline bool parseUsers(std::string_view text, std::vector<UserEntry>* out, ParseError* error) {
  out->clear();
  std::size_t lineNumber = 0;
  const auto fail = [&](std::string what) {
    error->line = lineNumber;
    error->what = std::move(what);
    return false;
  };
  std::string_view line;
  while (nextLine(&text, &line, &lineNumber)) {
    const std::size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) return fail("expected 'name verifier'");
    UserEntry e;
    e.name = std::string(line.substr(0, blank));
    const std::string_view verifier = trimmed(line.substr(blank + 1));
    if (!validUserName(e.name))
      return fail("a user name is letters, digits, '.', '_', '@' and '-'");
    if (verifier.substr(0, scramPrefix.size()) == scramPrefix) {
      if (!parseScram(verifier, &e))
        return fail(
            "a SCRAM verifier is SCRAM-SHA-256$<iterations, 4096 or more>:<salt>$"
            "<StoredKey>:<ServerKey>, base64");
      for (const UserEntry& o : *out)
        if (o.name == e.name && o.scram()) return fail("a second verifier for '" + e.name + "'");
    } else if (const auto f = normalFingerprint(verifier);
               f && (verifier.substr(0, 7) == "SHA256:" || verifier.substr(0, 7) == "sha256:")) {
      e.fingerprint = *f;
      for (const UserEntry& o : *out)
        if (o.fingerprint == e.fingerprint)
          return fail("a certificate named twice (for '" + o.name + "')");
    } else {
      return fail("a verifier is SCRAM-SHA-256$... or a certificate's SHA256:...");
    }
    out->push_back(std::move(e));
  }
  return true;
}

// The file's text for entries (what parseUsers reads back).
inline std::string writeUsers(const std::vector<UserEntry>& entries) {
  std::string out =
      "# kelox users: who may open this server's secure HiSLIP sessions, one a line:\n"
      "# NAME SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey> (a salted verifier)\n"
      "# NAME SHA256:<client certificate's SHA-256> (EXTERNAL). Never a password.\n";
  for (const UserEntry& e : entries) {
    out += e.name + " ";
    if (e.scram())
      out += std::string(scramPrefix) + std::to_string(e.iterations) + ":" + e.salt + "$" +
             e.storedKey + ":" + e.serverKey;
    else
      out += e.fingerprint;
    out += "\n";
  }
  return out;
}

}  // namespace kelox::credentials
