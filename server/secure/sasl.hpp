// The server's side of a secure session's authentication, over GNU SASL:
// which mechanisms a session is offered, and one exchange of one. The
// users come from the users file (users.hpp): SCRAM-SHA-256 and its -PLUS
// form (the channel binding the TLS connection gives) against the salted
// verifiers, PLAIN checked against the same verifiers (offered only over
// TLS, where the list is given), EXTERNAL by the client's certificate, and
// ANONYMOUS when the server lets anyone in. Nothing here logs: the
// exchange's bytes are secrets.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server/secure/users.hpp"

namespace kelox::server::secure {

// Who may authenticate on a server.
struct SaslPolicy {
  std::shared_ptr<const Users> users;  // null: nobody by name
  bool anonymous = false;
};

// What the session's TLS connection tells the mechanisms.
struct TlsFacts {
  std::string binding;            // base64; "" when none
  std::string bindingName;        // "tls-exporter" or "tls-unique"
  std::string clientFingerprint;  // "" when the client sent no certificate
};

class SaslServer {
 public:
  SaslServer() = default;
  ~SaslServer();
  SaslServer(const SaslServer&) = delete;
  SaslServer& operator=(const SaslServer&) = delete;

  // Makes GNU SASL's context for the process if it is not made yet: a
  // server calls it as it starts, so that no session pays for it. It needs
  // no lock against the bundled VISA's contexts in the same process (see
  // visa/CMakeLists.txt).
  static void prepare();
  // The mechanisms a session is offered, in the server's order of
  // preference, space-separated ("" when none).
  static std::string mechanisms(const SaslPolicy& policy, const TlsFacts& tls);

  // Starts `mechanism` (one of those offered); false with *why when it is not.
  bool start(std::string_view mechanism, const SaslPolicy& policy, const TlsFacts& tls,
             std::string* why);
  enum class Step { more, done, failed };
  // The client's data in, the server's answer out (also with done: SCRAM's
  // signature goes with the result).
  Step step(std::string_view in, std::string* out);
  // Who authenticated (ANONYMOUS: "anonymous"); the mechanism; why it failed
  // (the library's error name, never the data).
  const std::string& user() const { return user_; }
  const std::string& mechanism() const { return mechanism_; }
  const std::string& failure() const { return failure_; }
  // The user the client says it is, as far as the exchange got ("" before).
  std::string claimedUser() const;

  struct Callback;  // GNU SASL's callback reaches the session's state through it

 private:
  void* session_ = nullptr;  // Gsasl_session*
  SaslPolicy policy_;
  TlsFacts tls_;
  std::string mechanism_, user_, failure_;
};

}  // namespace kelox::server::secure
