// The HiSLIP server's secure connection, in this process over the scripted
// device (fake_device.hpp): the bundled VISA authenticating with each
// mechanism, and refused with the status that says why; a scripted client
// that checks the exact messages (the feature bits, what is refused before
// authentication, a ClientHello sent in the same segment as the message
// that starts TLS, the end of TLS and plain messages after it, an async
// channel taken only by the session's own client); and hostile
// peers over TLS (a handshake never begun, stopped half-way, every byte on
// its own, a session that never authenticates), each ending within the
// half-open time-out + 1 s.
#include "support/secure_hislip.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <visa.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "hislip/hislip_codec.hpp"
#include "server/fake_device.hpp"
#include "server/hislip/hislip_server.hpp"
#include "server/secure/identity.hpp"
#include "server/secure/users.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

namespace kelox::test {
namespace {

using namespace std::chrono_literals;
namespace hs = kelox::hislip;

constexpr auto halfOpenTimeout = 1000ms;
constexpr int boundMs = 2000;  // the half-open time-out + 1 s

// A private folder: the server's certificate, its users file (alice's
// secret "wonderland"; bob's client certificate), the client's credential
// store.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/kelox_secure_server_XXXXXX";
    dir = mkdtemp(pattern);
    server = TestCertificate::make(dir, "server");
    client = TestCertificate::make(dir, "bob");
    stranger = TestCertificate::make(dir, "stranger");
    users = dir + "/users";
    std::string what, error;
    EXPECT_TRUE(server::secure::addUser(users, "alice", "wonderland", "", &what, error)) << error;
    EXPECT_TRUE(server::secure::addUser(users, "bob", "", client.certFile, &what, error)) << error;
    store = dir + "/credentials";
    ::setenv("KELOX_VISA_CREDENTIALS", store.c_str(), 1);
  }
  ~Folder() {
    ::unsetenv("KELOX_VISA_CREDENTIALS");
    std::system(("rm -rf " + dir).c_str());
  }
  // The entry "lab": the server's certificate pinned, and `settings`.
  void writeStore(const std::string& settings) const {
    std::ofstream(store) << "[lab]\nfingerprint = " << server.fingerprint << "\n" << settings;
    ::chmod(store.c_str(), 0600);
  }
  std::string dir, users, store;
  TestCertificate server, client, stranger;
};

struct Options {
  bool requireEncryption = true;
  bool anonymous = false;
  int maxTls = 0;  // 0: the library's highest
};

// The HiSLIP server with TLS over the scripted device, on a loop of its own thread.
class SecureServer {
 public:
  SecureServer(const Folder& folder, Options o)
      : log_(std::getenv("KELOX_TEST_LOG") != nullptr, "server") {
    limits_.halfOpenTimeout = halfOpenTimeout;
    std::string error;
    identity_ = server::secure::TlsIdentity::load(
        {folder.server.certFile, folder.server.keyFile, "", "", {}}, error);
    if (!identity_) throw std::runtime_error(error);
    if (o.maxTls != 0) SSL_CTX_set_max_proto_version(identity_->context(), o.maxTls);
    server::hislip::Config c;
    c.port = 0;
    c.tls = identity_->context();
    c.requireEncryption = o.requireEncryption;
    c.sasl.users = server::secure::Users::load(folder.users, error);
    c.sasl.anonymous = o.anonymous;
    hislip_ = server::hislip::Server::start(loop_, {&served_}, c, limits_, log_, error);
    if (!hislip_) throw std::runtime_error(error);
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~SecureServer() {
    loop_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return hislip_->port(); }
  std::string resource(const std::string& credential = "lab") const {
    return "TCPIP0::" + (credential.empty() ? "" : credential + "@") + "127.0.0.1::hislip0," +
           std::to_string(port()) + "::INSTR";
  }
  // The lines the device was given, read on the loop.
  std::vector<std::string> lines() {
    std::promise<std::vector<std::string>> p;
    loop_.post([&] { p.set_value(device_.lines()); });
    return p.get_future().get();
  }

 private:
  server::Log log_;
  server::Limits limits_;
  server::EventLoop loop_;
  FakeDevice device_{{{"Q?", "A 1\n"}}};
  server::ServedDevice served_{device_, loop_};
  std::unique_ptr<server::secure::TlsIdentity> identity_;
  std::unique_ptr<server::hislip::Server> hislip_;
  std::thread thread_;
};

// ---- through the bundled VISA ------------------------------------------------------

TEST(SecureHislipServer, TheBundledVisaAuthenticatesWithEachMechanism) {
  Folder folder;
  struct Row {
    const char* name;
    Options server;
    std::string entry;
    const char* mechanism;
  };
  const std::string bob = "cert = " + folder.client.certFile + "\nkey = " + folder.client.keyFile;
  const Row rows[] = {
      {"TLS 1.3: SCRAM with tls-exporter",
       {},
       "user = alice\nsecret = wonderland\n",
       "SCRAM-SHA-256-PLUS"},
      {"TLS 1.2: SCRAM with tls-unique",
       {true, false, TLS1_2_VERSION},
       "user = alice\nsecret = wonderland\n",
       "SCRAM-SHA-256-PLUS"},
      {"SCRAM without a binding",
       {},
       "user = alice\nsecret = wonderland\nmechanism = SCRAM-SHA-256\n",
       "SCRAM-SHA-256"},
      {"PLAIN against the verifier",
       {},
       "user = alice\nsecret = wonderland\nmechanism = PLAIN\n",
       "PLAIN"},
      {"EXTERNAL: bob's certificate", {}, bob + "\n", "EXTERNAL"},
      {"ANONYMOUS where the server lets anyone in",
       {true, true, 0},
       "mechanism = ANONYMOUS\n",
       "ANONYMOUS"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SecureServer server(folder, row.server);
    folder.writeStore(row.entry);
    VisaSession s(server.resource());
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    EXPECT_EQ(s.getText(VI_ATTR_TCPIP_SASL_MECHANISM), row.mechanism);
    EXPECT_EQ(s.get<ViVersion>(VI_ATTR_TCPIP_HISLIP_VERSION), 0x00200000u);
    ASSERT_STATUS(VI_SUCCESS, s.write("Q?\n"));
    const auto r = s.read();
    EXPECT_STATUS(VI_SUCCESS, r.status);
    EXPECT_EQ(r.bytes, "A 1\n");
  }
}

// Refused at open, each with the status that says why, and nothing of
// theirs reaches the device.
TEST(SecureHislipServer, RefusedClientsGetTheirStatusAndReachNothing) {
  Folder folder;
  SecureServer server(folder, {});
  struct Row {
    const char* name;
    std::string entry;  // "": no credential named
    ViStatus status;
  };
  const std::string stranger =
      "cert = " + folder.stranger.certFile + "\nkey = " + folder.stranger.keyFile + "\n";
  const Row rows[] = {
      {"no credential: encryption and credentials needed", "", VI_ERROR_NPERMISSION},
      {"a wrong secret", "user = alice\nsecret = looking-glass\n", VI_ERROR_NPERMISSION},
      {"a wrong secret over PLAIN", "user = alice\nsecret = looking-glass\nmechanism = PLAIN\n",
       VI_ERROR_NPERMISSION},
      {"a user the server does not know", "user = carol\nsecret = wonderland\n",
       VI_ERROR_NPERMISSION},
      {"a certificate that names nobody", stranger, VI_ERROR_NPERMISSION},
      {"ANONYMOUS where it is not offered", "mechanism = ANONYMOUS\n", VI_ERROR_NPERMISSION},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    folder.writeStore(row.entry);
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
    EXPECT_STATUS(row.status, viOpen(rm, server.resource(row.entry.empty() ? "" : "lab").c_str(),
                                     VI_NULL, 2000, &vi));
    viClose(rm);
  }
  EXPECT_TRUE(server.lines().empty());
}

// Every byte of both handshakes and of the authentication on its own.
TEST(SecureHislipServer, HandshakesCutIntoSingleBytesGoThrough) {
  Folder folder;
  SecureServer server(folder, {});
  folder.writeStore("user = alice\nsecret = wonderland\n");
  ByteRelay relay(server.port());
  VisaSession s("TCPIP0::lab@127.0.0.1::hislip0," + std::to_string(relay.port()) + "::INSTR");
  ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  ASSERT_STATUS(VI_SUCCESS, s.write("Q?\n"));
  EXPECT_EQ(s.read().bytes, "A 1\n");
}

// ---- a scripted client --------------------------------------------------------------

// From `source` (another loopback address is another peer) to the server.
int connectTo(std::uint16_t port, const char* source = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string wire(hs::Type t, std::uint8_t control, std::uint32_t parameter,
                 std::string_view payload = {}) {
  const auto m = hs::message(t, control, parameter, payload);
  return std::string(m.begin(), m.end());
}

struct Message {
  std::uint8_t type, control;
  std::uint32_t parameter;
  std::string payload;
};

// One channel as a client sees it: messages, plain and then through TLS
// (OpenSSL over memory buffers, so that its bytes can go out together with
// a message, or one at a time). Every wait is bounded.
class Channel {
 public:
  explicit Channel(std::uint16_t port, const char* source = "127.0.0.1")
      : fd_(connectTo(port, source)) {}
  ~Channel() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }
  void sendRaw(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send(hs::Type t, std::uint8_t control, std::uint32_t parameter,
            std::string_view payload = {}) {
    const std::string m = wire(t, control, parameter, payload);
    if (!tlsUp_) return sendRaw(m);
    SSL_write(ssl_, m.data(), static_cast<int>(m.size()));
    flushEngine();
  }
  // The next message, or none when the peer closes or the bound passes.
  std::optional<Message> next(int waitMs = boundMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (true) {
      if (in_.size() >= hs::headerSize) {
        hs::Header h;
        if (!hs::getHeader(reinterpret_cast<const std::uint8_t*>(in_.data()), &h))
          return std::nullopt;
        if (in_.size() >= hs::headerSize + h.length) {
          Message m{h.type, h.control, h.parameter, in_.substr(hs::headerSize, h.length)};
          in_.erase(0, hs::headerSize + h.length);
          return m;
        }
      }
      if (!more(end)) return std::nullopt;
    }
  }
  // Whether the peer closes within the bound, whatever comes before.
  bool closes(int waitMs = boundMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (more(end)) in_.clear();
    return closed_;
  }

  // The ClientHello, made and not sent; handshake() then runs it to the end.
  std::string beginTls(const TestCertificate* clientCertificate = nullptr) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    if (clientCertificate != nullptr) {
      SSL_CTX_use_certificate_file(ctx_, clientCertificate->certFile.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(ctx_, clientCertificate->keyFile.c_str(), SSL_FILETYPE_PEM);
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    BIO_set_mem_eof_return(SSL_get_rbio(ssl_), -1);
    SSL_set_connect_state(ssl_);
    SSL_do_handshake(ssl_);
    return takeEngineOutput();
  }
  // lastFlight: our last handshake bytes are kept there, not sent, so that
  // the server's side is not done when this returns.
  bool handshake(std::string* lastFlight = nullptr) {
    // What came behind the last plain message is the server's first TLS bytes.
    BIO_write(SSL_get_rbio(ssl_), in_.data(), static_cast<int>(in_.size()));
    in_.clear();
    engineReads_ = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (true) {
      const int r = SSL_do_handshake(ssl_);
      if (r == 1 && lastFlight != nullptr) {
        *lastFlight = takeEngineOutput();
        return tlsUp_ = true;
      }
      flushEngine();
      if (r == 1) return tlsUp_ = true;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !receive(end)) {
        ERR_clear_error();
        return false;
      }
    }
  }
  // close_notify both ways; what comes behind the server's is plain again.
  // heldBack: our close_notify's last byte is kept there, not sent, so
  // that the server has not seen it whole when this returns.
  bool endTls(std::string* heldBack = nullptr) {
    SSL_shutdown(ssl_);
    std::string notify = takeEngineOutput();
    if (heldBack != nullptr && !notify.empty()) {
      *heldBack = notify.substr(notify.size() - 1);
      notify.pop_back();
    }
    sendRaw(notify);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!peerClosedTls_ && more(end)) {
    }
    if (!peerClosedTls_) return false;
    BIO* rbio = SSL_get_rbio(ssl_);
    char rest[4096];
    for (int n; BIO_ctrl_pending(rbio) > 0 && (n = BIO_read(rbio, rest, sizeof rest)) > 0;)
      in_.append(rest, static_cast<std::size_t>(n));
    SSL_free(ssl_);
    ssl_ = nullptr;
    tlsUp_ = peerClosedTls_ = engineReads_ = false;
    return true;
  }

 private:
  std::string takeEngineOutput() {
    std::string out;
    char chunk[4096];
    BIO* wbio = SSL_get_wbio(ssl_);
    for (int n; BIO_ctrl_pending(wbio) > 0 && (n = BIO_read(wbio, chunk, sizeof chunk)) > 0;)
      out.append(chunk, static_cast<std::size_t>(n));
    return out;
  }
  void flushEngine() { sendRaw(takeEngineOutput()); }
  // One receive within the bound, into the engine when TLS is on.
  bool receive(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[16384];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    if (engineReads_)
      BIO_write(SSL_get_rbio(ssl_), buffer, static_cast<int>(n));
    else
      in_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // More plain bytes in in_ (decrypted when TLS is on).
  bool more(std::chrono::steady_clock::time_point end) {
    if (ssl_ == nullptr || !tlsUp_) return receive(end);
    while (true) {
      char buffer[16384];
      const int r = SSL_read(ssl_, buffer, sizeof buffer);
      if (r > 0) {
        in_.append(buffer, static_cast<std::size_t>(r));
        return true;
      }
      if (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN) {
        peerClosedTls_ = true;
        return false;
      }
      ERR_clear_error();
      if (!receive(end)) return false;
    }
  }

  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool engineReads_ = false;  // received bytes go to the engine
  bool tlsUp_ = false, peerClosedTls_ = false, closed_ = false;
  std::string in_;
};

constexpr std::uint32_t noMessageYet = hs::firstMessageId - 2;

// A session's two channels, opened with Initialize (2.0) and AsyncInitialize
// (later, with initializeAsync(), when withAsync is false).
struct Session {
  explicit Session(std::uint16_t port, bool withAsync = true) : sync(port), async(port) {
    sync.send(hs::Type::initialize, 0, hs::initializeParameter(hs::version20, 0x5445), "hislip0");
    initialized = sync.next();
    if (withAsync) initializeAsync();
  }
  std::uint16_t id() const { return initialized ? hs::lower16(initialized->parameter) : 0; }
  void initializeAsync() {
    async.send(hs::Type::asyncInitialize, 0, id());
    asyncInitialized = async.next();
  }
  // TLS on both channels, each ClientHello in the segment of the message
  // that starts it; client: the certificate shown.
  bool startTls(const TestCertificate* client = nullptr) {
    async.sendRaw(wire(hs::Type::asyncStartTls, 0, noMessageYet, hs::u32Payload(noMessageYet)) +
                  async.beginTls(client));
    const auto answer = async.next();
    if (!answer || answer->type != std::uint8_t(hs::Type::asyncStartTlsResponse) ||
        answer->control != hs::tlsSuccess || !async.handshake())
      return false;
    sync.sendRaw(wire(hs::Type::startTls, 0, noMessageYet) + sync.beginTls(client));
    return sync.handshake();
  }
  // PLAIN as alice; the result's control code.
  int authenticate(const std::string& secret = "wonderland") {
    sync.send(hs::Type::authenticationStart, 0, 0, "PLAIN");
    sync.send(hs::Type::authenticationExchange, 0, 0, std::string("\0alice\0", 7) + secret);
    const auto result = sync.next();
    if (!result || result->type != std::uint8_t(hs::Type::authenticationResult)) return -1;
    return result->control;
  }
  // A query and its reply, or "" with the type of what came instead.
  std::string query(const std::string& line, std::uint32_t id) {
    sync.send(hs::Type::dataEnd, hs::rmtDelivered, id, line);
    const auto m = sync.next();
    if (!m) return "(nothing)";
    if (m->type != std::uint8_t(hs::Type::dataEnd)) return "(type " + std::to_string(m->type) + ")";
    return m->payload;
  }
  Channel sync, async;
  std::optional<Message> initialized, asyncInitialized;
};

TEST(SecureHislipWire, EncryptionRequiredTheFeatureBitsSayItAndNothingActsBeforeAuthentication) {
  Folder folder;
  SecureServer server(folder, {});
  Session s(server.port());
  ASSERT_TRUE(s.initialized && s.asyncInitialized);
  EXPECT_EQ(s.initialized->type, std::uint8_t(hs::Type::initializeResponse));
  EXPECT_EQ(hs::upper16(s.initialized->parameter), hs::version20);
  EXPECT_EQ(s.initialized->control, hs::encryptionMandatory | hs::initialEncryption);
  EXPECT_EQ(s.asyncInitialized->control, hs::secureConnectionSupported);

  // Before TLS: what acts on the device or its locks is refused (Error 5)
  // and not done; no mechanism is offered; no authentication begins.
  struct Refused {
    Channel* channel;
    hs::Type type;
    std::uint8_t control;
    std::string payload;
  };
  const Refused refused[] = {
      {&s.sync, hs::Type::dataEnd, 0, "Q?\n"},
      {&s.sync, hs::Type::trigger, 0, ""},
      {&s.sync, hs::Type::deviceClearComplete, 0, ""},
      {&s.async, hs::Type::asyncLock, hs::lockRequest, ""},
      {&s.async, hs::Type::asyncDeviceClear, 0, ""},
      {&s.async, hs::Type::asyncRemoteLocalControl, 1, ""},
      {&s.async, hs::Type::asyncStatusQuery, 0, ""},
      {&s.sync, hs::Type::authenticationStart, 0, "PLAIN"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(int(r.type));
    r.channel->send(r.type, r.control, hs::firstMessageId, r.payload);
    const auto m = r.channel->next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, std::uint8_t(hs::Type::error));
    EXPECT_EQ(m->control, std::uint8_t(hs::Nonfatal::authenticationFailed));
  }
  s.sync.send(hs::Type::getSaslMechanismList, 0, 0);
  auto m = s.sync.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, std::uint8_t(hs::Type::getSaslMechanismListResponse));
  EXPECT_EQ(m->payload, "");

  // Encrypted, not yet authenticated: still refused; then the list, a
  // wrong secret, the right one, and the query goes through.
  ASSERT_TRUE(s.startTls());
  EXPECT_EQ(s.query("Q?\n", hs::firstMessageId), "(type 3)");
  s.sync.send(hs::Type::getSaslMechanismList, 0, 0);
  m = s.sync.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, "SCRAM-SHA-256-PLUS SCRAM-SHA-256 PLAIN");
  EXPECT_EQ(s.authenticate("looking-glass"), 0);
  EXPECT_EQ(s.authenticate(), hs::authenticationSucceeded);
  EXPECT_EQ(s.query("Q?\n", hs::firstMessageId), "A 1\n");
  EXPECT_EQ(server.lines(), std::vector<std::string>{"Q?"});

  // Encryption mandatory: AsyncEndTLS is refused, and the session goes on.
  s.async.send(hs::Type::asyncEndTls, 0, hs::firstMessageId, hs::u32Payload(hs::firstMessageId));
  m = s.async.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, std::uint8_t(hs::Type::asyncEndTlsResponse));
  EXPECT_EQ(m->control, hs::tlsError);
  EXPECT_EQ(s.query("Q?\n", hs::firstMessageId + 2), "A 1\n");
}

// FatalError 5 and the end of the connection: a 1.x client, TLS begun out
// of order, too many failed authentications.
TEST(SecureHislipWire, SecureConnectionFailuresAreFatal) {
  Folder folder;
  SecureServer server(folder, {});
  const auto fatal = [](Channel& c) {
    const auto m = c.next();
    return m && m->type == std::uint8_t(hs::Type::fatalError) &&
           m->control == std::uint8_t(hs::Fatal::secureConnectionFailed) && c.closes();
  };
  {
    Channel old(server.port());
    old.send(hs::Type::initialize, 0, hs::initializeParameter(hs::version11, 0x5445), "hislip0");
    EXPECT_TRUE(fatal(old)) << "a HiSLIP 1.1 client";
  }
  {
    Session s(server.port());
    s.sync.send(hs::Type::startTls, 0, noMessageYet);
    EXPECT_TRUE(fatal(s.sync)) << "StartTLS before AsyncStartTLS";
  }
  {
    Session s(server.port());
    ASSERT_TRUE(s.startTls());
    EXPECT_EQ(s.authenticate("one"), 0);
    EXPECT_EQ(s.authenticate("two"), 0);
    EXPECT_EQ(s.authenticate("three"), 0);
    EXPECT_TRUE(fatal(s.sync)) << "three failed authentications";
  }
}

// Without encryption required: plain sessions are served as by 1.1, and a
// secure one may end its TLS (close_notify both ways) and go on plain;
// its authentication ends with the encryption. The client may send EndTLS
// as soon as its async TLS has ended, and the server may see that before
// the async channel's close_notify (two connections, no order between
// them): the second row makes it so.
TEST(SecureHislipWire, TlsEndsWithCloseNotifyAndTheSessionGoesOnPlain) {
  Folder folder;
  SecureServer server(folder, {false, false, 0});
  for (const bool endTlsFirst : {false, true}) {
    SCOPED_TRACE(endTlsFirst ? "EndTLS before the async close_notify is whole"
                             : "the async close_notify before EndTLS");
    Session s(server.port());
    ASSERT_TRUE(s.initialized);
    EXPECT_EQ(s.initialized->control, 0);
    EXPECT_EQ(s.query("Q?\n", hs::firstMessageId), "A 1\n");
    ASSERT_TRUE(s.startTls(&folder.client));
    s.sync.send(hs::Type::getSaslMechanismList, 0, 0);
    auto m = s.sync.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, "SCRAM-SHA-256-PLUS SCRAM-SHA-256 EXTERNAL PLAIN");
    EXPECT_EQ(s.authenticate(), hs::authenticationSucceeded);
    EXPECT_EQ(s.query("Q?\n", hs::firstMessageId + 2), "A 1\n");

    const std::uint32_t last = hs::firstMessageId + 2;
    s.async.send(hs::Type::asyncEndTls, 0, last, hs::u32Payload(last));
    m = s.async.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, std::uint8_t(hs::Type::asyncEndTlsResponse));
    EXPECT_EQ(m->control, hs::tlsSuccess);
    std::string heldBack;
    ASSERT_TRUE(s.async.endTls(endTlsFirst ? &heldBack : nullptr));
    s.sync.send(hs::Type::endTls, 0, last);
    ASSERT_TRUE(s.sync.endTls());
    s.async.sendRaw(heldBack);
    // Plain again on both channels.
    EXPECT_EQ(s.query("Q?\n", last + 2), "A 1\n");
    s.async.send(hs::Type::asyncLockInfo, 0, 0);
    m = s.async.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, std::uint8_t(hs::Type::asyncLockInfoResponse));
    s.sync.send(hs::Type::getSaslMechanismList, 0, 0);
    m = s.sync.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, "");
  }
}

// A session's async channel is taken only by the client of its sync
// channel: not from another address (told what an id not in use is told),
// not by a TLS client with another certificate than the sync channel's
// (whichever handshake ends last); and its id is not the one after the
// last. The bundled VISA, whose channels are one client, opens as before.
TEST(SecureHislipWire, OnlyTheSessionsOwnClientTakesItsAsyncChannel) {
  Folder folder;
  SecureServer server(folder, {});
  const auto fatal = [](Channel& c, std::uint8_t code) -> std::optional<Message> {
    auto m = c.next();
    if (!m || m->type != std::uint8_t(hs::Type::fatalError) || m->control != code || !c.closes())
      return std::nullopt;
    return m;
  };
  {
    Session victim(server.port(), false);
    ASSERT_TRUE(victim.initialized);
    Channel other(server.port(), "127.0.0.2");
    other.send(hs::Type::asyncInitialize, 0, victim.id());
    const auto refused = fatal(other, std::uint8_t(hs::Fatal::badInitialization));
    ASSERT_TRUE(refused) << "an AsyncInitialize from another address";
    Channel unknown(server.port());
    unknown.send(hs::Type::asyncInitialize, 0, victim.id() ^ 0x8000);
    const auto notInUse = fatal(unknown, std::uint8_t(hs::Fatal::badInitialization));
    ASSERT_TRUE(notInUse);
    EXPECT_EQ(refused->payload, notInUse->payload);
    victim.initializeAsync();
    ASSERT_TRUE(victim.asyncInitialized);
    EXPECT_EQ(victim.asyncInitialized->type, std::uint8_t(hs::Type::asyncInitializeResponse));
  }
  {
    std::vector<std::unique_ptr<Session>> sessions;
    bool consecutive = true;
    for (int i = 0; i < 4; ++i) {
      sessions.push_back(std::make_unique<Session>(server.port()));
      ASSERT_TRUE(sessions.back()->asyncInitialized);
      if (i > 0) consecutive &= sessions[i]->id() == std::uint16_t(sessions[i - 1]->id() + 1);
    }
    EXPECT_FALSE(consecutive) << "session ids one after another";
  }

  struct Row {
    const char* name;
    const TestCertificate *sync, *async;
    bool asyncLast;  // the async handshake's last flight sent after the sync's handshake
  };
  const Row rows[] = {
      {"another certificate on the async channel", &folder.client, &folder.stranger, false},
      {"none on the async channel", &folder.client, nullptr, false},
      {"none on the sync channel", nullptr, &folder.client, false},
      {"the async handshake ending last", &folder.client, &folder.stranger, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s(server.port());
    s.async.sendRaw(wire(hs::Type::asyncStartTls, 0, noMessageYet, hs::u32Payload(noMessageYet)) +
                    s.async.beginTls(row.async));
    const auto answer = s.async.next();
    ASSERT_TRUE(answer && answer->control == hs::tlsSuccess);
    std::string lastFlight;
    ASSERT_TRUE(s.async.handshake(row.asyncLast ? &lastFlight : nullptr));
    s.sync.sendRaw(wire(hs::Type::startTls, 0, noMessageYet) + s.sync.beginTls(row.sync));
    ASSERT_TRUE(s.sync.handshake());
    s.async.sendRaw(lastFlight);
    EXPECT_TRUE(fatal(s.sync, std::uint8_t(hs::Fatal::secureConnectionFailed)));
    EXPECT_TRUE(s.async.closes());
  }
  EXPECT_TRUE(server.lines().empty());

  folder.writeStore("cert = " + folder.client.certFile + "\nkey = " + folder.client.keyFile + "\n");
  VisaSession v(server.resource());
  ASSERT_STATUS(VI_SUCCESS, v.openStatus);
  EXPECT_EQ(v.getText(VI_ATTR_TCPIP_SASL_MECHANISM), "EXTERNAL");
  ASSERT_STATUS(VI_SUCCESS, v.write("Q?\n"));
  EXPECT_EQ(v.read().bytes, "A 1\n");
}

// Hostile peers over TLS: each is closed within the half-open time-out.
TEST(SecureHislipWire, StalledHandshakesAndSessionsThatNeverAuthenticateAreClosed) {
  Folder folder;
  SecureServer server(folder, {});
  struct Row {
    const char* name;
    std::function<void(Session&)> steps;
  };
  const Row rows[] = {
      {"AsyncStartTLS answered, no handshake",
       [](Session& s) {
         s.async.send(hs::Type::asyncStartTls, 0, noMessageYet, hs::u32Payload(noMessageYet));
         s.async.next();
       }},
      {"a ClientHello that stops half-way",
       [](Session& s) {
         const std::string hello = s.async.beginTls();
         s.async.sendRaw(
             wire(hs::Type::asyncStartTls, 0, noMessageYet, hs::u32Payload(noMessageYet)) +
             hello.substr(0, hello.size() / 2));
       }},
      {"StartTLS never followed by its handshake",
       [](Session& s) {
         const std::string hello = s.async.beginTls();
         s.async.sendRaw(
             wire(hs::Type::asyncStartTls, 0, noMessageYet, hs::u32Payload(noMessageYet)) + hello);
         s.async.next();
         s.async.handshake();
         s.sync.send(hs::Type::startTls, 0, noMessageYet);
       }},
      {"no TLS record, bytes of another protocol",
       [](Session& s) {
         s.async.sendRaw(
             wire(hs::Type::asyncStartTls, 0, noMessageYet, hs::u32Payload(noMessageYet)) +
             "GET / HTTP/1.1\r\n\r\n");
       }},
      {"encrypted, never authenticated", [](Session& s) { s.startTls(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s(server.port());
    ASSERT_TRUE(s.initialized && s.asyncInitialized);
    row.steps(s);
    EXPECT_TRUE(s.sync.closes());
    EXPECT_TRUE(s.async.closes());
  }
  // The server serves on.
  folder.writeStore("user = alice\nsecret = wonderland\n");
  VisaSession v(server.resource());
  EXPECT_STATUS(VI_SUCCESS, v.openStatus);
}

}  // namespace
}  // namespace kelox::test
