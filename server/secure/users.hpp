// The users a HiSLIP server's secure sessions authenticate (--users FILE,
// the format of protocols/credentials/users_file.hpp), and --add-user,
// which writes one. The file holds salted verifiers, never a password: a
// verifier is made with GNU SASL's own SCRAM derivation, and PLAIN's secret
// is checked by deriving the StoredKey again from the user's salt.
//
// The file may be read by its group (a service's), never by others, and
// written by its owner alone; one that is not so is refused, as ssh refuses
// its keys.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/users_file.hpp"

namespace kelox::server::secure {

// RFC 7677's least; what a client's open pays once.
inline constexpr unsigned scramIterations = 4096;

class Users {
 public:
  // Null with `error` (the path, the line, or the mode that is wrong).
  static std::shared_ptr<const Users> load(const std::string& path, std::string& error);
  explicit Users(std::vector<credentials::UserEntry> entries) : entries_(std::move(entries)) {}

  const credentials::UserEntry* scram(std::string_view name) const;
  // The user a client certificate's fingerprint names; "" when none.
  std::string byCertificate(std::string_view fingerprint) const;
  bool hasScram() const;
  bool hasCertificates() const;
  // Whether secret is name's (PLAIN), in time that does not tell how it differs.
  bool checkSecret(std::string_view name, std::string_view secret) const;

 private:
  std::vector<credentials::UserEntry> entries_;
};

// A SCRAM-SHA-256 verifier for secret with a fresh random salt.
credentials::UserEntry makeVerifier(const std::string& name, const std::string& secret);

// --add-user: name's verifier for secret (replacing the one it had), or,
// with clientCertFile, that certificate's fingerprint as another way in for
// name; written whole through a new file renamed into place (mode 0600 for a
// new file, an existing one keeps its mode). False with `error`, the file
// unchanged. *what says what was done, for the user.
bool addUser(const std::string& path, const std::string& name, const std::string& secret,
             const std::string& clientCertFile, std::string* what, std::string& error);

// A secret for the user: asked with prompt, without echo, on a terminal;
// else one line of standard input.
std::string askSecret(const std::string& prompt);

}  // namespace kelox::server::secure
