#include "server/secure/sasl.hpp"

#include <gsasl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

namespace kelox::server::secure {

namespace {

// A name not in the users file gets a salt of its own that stays the same
// from one try to the next (derived from a key of this process), so that
// the salt does not tell which names exist.
struct Library {
  Gsasl* ctx = nullptr;
  unsigned char saltKey[32] = {};
};

int callback(Gsasl*, Gsasl_session* session, Gsasl_property property);

// GNU SASL's context, made once for the process and kept.
Library& library() {
  static Library lib = [] {
    Library l;
    if (gsasl_init(&l.ctx) == GSASL_OK) gsasl_callback_set(l.ctx, callback);
    RAND_bytes(l.saltKey, sizeof l.saltKey);
    return l;
  }();
  return lib;
}

std::string base64(const unsigned char* data, std::size_t n) {
  char* out = nullptr;
  std::size_t length = 0;
  if (gsasl_base64_to(reinterpret_cast<const char*>(data), n, &out, &length) != GSASL_OK) return {};
  std::string text(out, length);
  gsasl_free(out);
  return text;
}

std::string unknownUserSalt(const char* name) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), library().saltKey, sizeof library().saltKey,
       reinterpret_cast<const unsigned char*>(name), std::strlen(name), md, &n);
  return base64(md, 16);
}

bool listed(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    if (list.substr(0, blank) == name) return true;
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
  return false;
}

bool isScram(std::string_view mechanism) { return mechanism.rfind("SCRAM-SHA-256", 0) == 0; }

}  // namespace

struct SaslServer::Callback {
  static int run(Gsasl_session* session, Gsasl_property property) {
    auto* self = static_cast<SaslServer*>(gsasl_session_hook_get(session));
    if (self == nullptr) return GSASL_NO_CALLBACK;
    const Users* users = self->policy_.users.get();
    const char* authid = gsasl_property_fast(session, GSASL_AUTHID);
    const char* authzid = gsasl_property_fast(session, GSASL_AUTHZID);
    // Acting for someone else is not offered: an authorization identity, if
    // any, is the authenticated one.
    const auto forSelf = [authzid](const std::string& user) {
      return authzid == nullptr || *authzid == '\0' || user == authzid;
    };
    switch (property) {
      case GSASL_SCRAM_ITER: {
        // Asked once the client has named itself: the user's verifier, all of it.
        const credentials::UserEntry* e =
            users != nullptr && authid != nullptr ? users->scram(authid) : nullptr;
        if (e == nullptr) {
          gsasl_property_set(session, GSASL_SCRAM_ITER, std::to_string(scramIterations).c_str());
          gsasl_property_set(session, GSASL_SCRAM_SALT,
                             unknownUserSalt(authid != nullptr ? authid : "").c_str());
          return GSASL_OK;
        }
        gsasl_property_set(session, GSASL_SCRAM_ITER, std::to_string(e->iterations).c_str());
        gsasl_property_set(session, GSASL_SCRAM_SALT, e->salt.c_str());
        gsasl_property_set(session, GSASL_SCRAM_SERVERKEY, e->serverKey.c_str());
        gsasl_property_set(session, GSASL_SCRAM_STOREDKEY, e->storedKey.c_str());
        return GSASL_OK;
      }
      case GSASL_VALIDATE_SIMPLE: {
        const char* password = gsasl_property_fast(session, GSASL_PASSWORD);
        if (users == nullptr || authid == nullptr || password == nullptr || !forSelf(authid))
          return GSASL_AUTHENTICATION_ERROR;
        return users->checkSecret(authid, password) ? GSASL_OK : GSASL_AUTHENTICATION_ERROR;
      }
      case GSASL_VALIDATE_EXTERNAL: {
        const std::string user =
            users != nullptr ? users->byCertificate(self->tls_.clientFingerprint) : std::string();
        if (user.empty() || !forSelf(user)) return GSASL_AUTHENTICATION_ERROR;
        self->user_ = user;
        return GSASL_OK;
      }
      case GSASL_VALIDATE_ANONYMOUS:
        return self->policy_.anonymous ? GSASL_OK : GSASL_AUTHENTICATION_ERROR;
      default:
        return GSASL_NO_CALLBACK;
    }
  }
};

namespace {
int callback(Gsasl*, Gsasl_session* session, Gsasl_property property) {
  return SaslServer::Callback::run(session, property);
}
}  // namespace

void SaslServer::prepare() { library(); }

SaslServer::~SaslServer() {
  if (session_ != nullptr) gsasl_finish(static_cast<Gsasl_session*>(session_));
}

std::string SaslServer::mechanisms(const SaslPolicy& policy, const TlsFacts& tls) {
  Gsasl* ctx = library().ctx;
  if (ctx == nullptr) return {};
  const bool scram = policy.users && policy.users->hasScram();
  const bool certificate =
      policy.users && policy.users->hasCertificates() && !tls.clientFingerprint.empty();
  struct Row {
    const char* name;
    bool offered;
  };
  const Row rows[] = {
      {"SCRAM-SHA-256-PLUS", scram && !tls.binding.empty()},
      {"SCRAM-SHA-256", scram},
      {"EXTERNAL", certificate},
      {"PLAIN", scram},
      {"ANONYMOUS", policy.anonymous},
  };
  std::string list;
  for (const Row& r : rows) {
    if (!r.offered || gsasl_server_support_p(ctx, r.name) == 0) continue;
    if (!list.empty()) list += ' ';
    list += r.name;
  }
  return list;
}

bool SaslServer::start(std::string_view mechanism, const SaslPolicy& policy, const TlsFacts& tls,
                       std::string* why) {
  if (!listed(mechanisms(policy, tls), mechanism)) {
    *why = "the mechanism '" + std::string(mechanism.substr(0, 32)) + "' is not offered";
    return false;
  }
  policy_ = policy;
  tls_ = tls;
  mechanism_ = std::string(mechanism);
  Gsasl_session* session = nullptr;
  if (gsasl_server_start(library().ctx, mechanism_.c_str(), &session) != GSASL_OK) {
    *why = "the SASL library cannot start " + mechanism_;
    return false;
  }
  session_ = session;
  gsasl_session_hook_set(session, this);
  // The binding of this connection: what -PLUS checks, and what tells the
  // plain form that a client which could have bound did not (a downgrade).
  if (isScram(mechanism_) && !tls.binding.empty())
    gsasl_property_set(
        session, tls.bindingName == "tls-exporter" ? GSASL_CB_TLS_EXPORTER : GSASL_CB_TLS_UNIQUE,
        tls.binding.c_str());
  return true;
}

std::string SaslServer::claimedUser() const {
  if (!user_.empty() || session_ == nullptr) return user_;
  const char* authid = gsasl_property_fast(static_cast<Gsasl_session*>(session_), GSASL_AUTHID);
  return authid != nullptr ? authid : "";
}

SaslServer::Step SaslServer::step(std::string_view in, std::string* out) {
  auto* session = static_cast<Gsasl_session*>(session_);
  char* output = nullptr;
  std::size_t length = 0;
  const int r =
      gsasl_step(session, in.data() != nullptr ? in.data() : "", in.size(), &output, &length);
  out->assign(output != nullptr ? output : "", output != nullptr ? length : 0);
  if (output != nullptr) {
    OPENSSL_cleanse(output, length);
    gsasl_free(output);
  }
  if (r == GSASL_NEEDS_MORE) return Step::more;
  if (r != GSASL_OK) {
    out->clear();
    failure_ = gsasl_strerror_name(r);
    return Step::failed;
  }
  if (mechanism_ == "ANONYMOUS") {
    user_ = "anonymous";
  } else if (mechanism_ != "EXTERNAL") {
    const char* authid = gsasl_property_fast(session, GSASL_AUTHID);
    const char* authzid = gsasl_property_fast(session, GSASL_AUTHZID);
    user_ = authid != nullptr ? authid : "";
    // SCRAM leaves the authorization identity to the server.
    if (user_.empty() || (authzid != nullptr && *authzid != '\0' && user_ != authzid)) {
      out->clear();
      user_.clear();
      failure_ = "an authorization identity other than the user's";
      return Step::failed;
    }
  }
  return Step::done;
}

}  // namespace kelox::server::secure
