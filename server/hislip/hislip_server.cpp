#include "server/hislip/hislip_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>

#include "hislip/hislip_codec.hpp"
#include "server/net/bind.hpp"
#include "server/net/connection.hpp"
#include "server/net/listener.hpp"
#include "server/secure/tls_stream.hpp"

namespace kelox::server::hislip {

namespace {

using namespace kelox::hislip;

// Status byte bit the server keeps itself: a response went out and no
// RMT-delivered has come back.
constexpr std::uint8_t stbMessageAvailable = 0x10;
// How long a status query or a lock release waits for the sync channel to
// handle the message it names.
constexpr auto catchUpWait = std::chrono::milliseconds(1000);
constexpr std::uint16_t serverVendor = 0x4B58;  // "KX"
// An Initialize carries a sub-address only.
constexpr std::uint64_t firstMessageMax = 256;
// An authentication's messages: a mechanism's name, an exchange's data,
// how many rounds, how many failures a session may have.
constexpr std::size_t mechanismNameMax = 64;
constexpr std::size_t saslDataMax = 8192;
constexpr int saslRoundsMax = 16;
constexpr int authenticationFailuresMax = 3;

// What acts on the device or its locks: with encryption required, only an
// encrypted, authenticated session may send these.
constexpr Type guardedTypes[] = {Type::data,
                                 Type::dataEnd,
                                 Type::trigger,
                                 Type::deviceClearComplete,
                                 Type::asyncLock,
                                 Type::asyncRemoteLocalControl,
                                 Type::asyncDeviceClear,
                                 Type::asyncStatusQuery};
bool guarded(std::uint8_t type) {
  for (Type t : guardedTypes)
    if (static_cast<std::uint8_t>(t) == type) return true;
  return false;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The address of a peer, without its port, as text for the log.
std::string addressText(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (a.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
  else if (a.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
  return text;
}

// Whether two connections come from one address (their ports aside; an
// IPv4 peer seen as ::ffff:a.b.c.d is a.b.c.d).
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  const auto v4 = [](const sockaddr_storage& s, in_addr* out) {
    if (s.ss_family == AF_INET) {
      *out = reinterpret_cast<const sockaddr_in&>(s).sin_addr;
      return true;
    }
    const auto& six = reinterpret_cast<const sockaddr_in6&>(s);
    if (s.ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) return false;
    std::memcpy(&out->s_addr, six.sin6_addr.s6_addr + 12, 4);
    return true;
  };
  in_addr a4{}, b4{};
  const bool aIs4 = v4(a, &a4), bIs4 = v4(b, &b4);
  if (aIs4 || bIs4) return aIs4 && bIs4 && a4.s_addr == b4.s_addr;
  if (a.ss_family != AF_INET6 || b.ss_family != AF_INET6) return false;
  const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
  const auto& b6 = reinterpret_cast<const sockaddr_in6&>(b);
  return std::memcmp(&a6.sin6_addr, &b6.sin6_addr, sizeof a6.sin6_addr) == 0 &&
         a6.sin6_scope_id == b6.sin6_scope_id;
}

// A session id no one can guess from the ones seen before: random among
// the free ones (never 0).
template <class Taken>
std::uint16_t freeSessionId(const Taken& taken) {
  std::uint16_t id = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1)
    id = static_cast<std::uint16_t>(std::random_device()());
  while (id == 0 || taken.count(id)) ++id;
  return id;
}

struct Message {
  Header header;
  std::string_view payload;  // in the connection's input, until consumed
};

class ServerImpl;
struct Session;

// One TCP connection: before its first message, or a session's sync or async channel.
class Channel final : public ConnectionHandler {
 public:
  enum class Role { unbound, sync, async };
  Channel(ServerImpl& server, int fd, const sockaddr_storage& peer, std::string name);
  Connection connection;
  const sockaddr_storage peer;  // the client's address
  Role role = Role::unbound;
  Session* session = nullptr;
  // The connection's stream while TLS is on (owned by the connection).
  secure::TlsStream* tls = nullptr;
  bool tlsEnding = false;      // AsyncEndTLS or EndTLS taken
  bool tlsClosing = false;     // our close_notify sent
  bool peerClosedTls = false;  // the peer's close_notify came
  std::string deferred;        // output held while TLS closes, sent plain after
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  ~Channel() override { *alive = false; }
  // TLS is on: no message comes through it before its handshake is done
  // (the client may finish first and go on, on the other channel).
  bool encrypted() const { return tls != nullptr && !tlsEnding; }

  // The next whole message in the input, without taking it; FatalError and
  // the end for a bad header or an oversize payload.
  std::optional<Message> peek();
  void take(const Message& m) { connection.consume(headerSize + m.payload.size()); }
  void send(Type t, std::uint8_t control, std::uint32_t parameter, std::string_view payload = {}) {
    const std::vector<std::uint8_t> bytes = kelox::hislip::message(t, control, parameter, payload);
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (tlsClosing)
      deferred.append(view);
    else
      connection.send(view);
  }
  void fatal(Fatal code, std::string_view text) {
    send(Type::fatalError, static_cast<std::uint8_t>(code), 0, text);
    connection.closeAfterOutput(std::string(text));
  }
  void error(Nonfatal code, std::string_view text) {
    send(Type::error, static_cast<std::uint8_t>(code), 0, text);
  }

 private:
  void onInput(Connection&) override;
  void onClosed(Connection&) override;
  bool busy(const Connection&) const override;

  ServerImpl& server_;
};

struct Session {
  std::uint16_t id;
  std::size_t device;
  ServedDevice& served;
  std::unique_ptr<DeviceSession> dev;
  DeviceLocks::Owner owner = DeviceLocks::newOwner();
  Channel* sync = nullptr;
  Channel* async = nullptr;
  EventLoop::TimerId asyncDue{};  // the half-open time-out until AsyncInitialize

  bool overlapped = false;
  std::uint16_t version = version11;
  bool responsePending = false;               // MAV: a response went out, no RMT-delivered yet
  bool afterEnd = true;                       // the next Data/DataEnd starts a new message
  std::uint32_t lastId = firstMessageId - 2;  // the last message handled
  std::uint64_t clientMax = 1u << 20;
  bool clearing = false;  // between AsyncDeviceClear and DeviceClearComplete

  // The secure connection: who authenticated, the exchange under way.
  bool authenticated = false;
  std::string user;
  std::unique_ptr<secure::SaslServer> sasl;
  int saslRounds = 0;
  int authenticationFailures = 0;
  bool refusalLogged = false;
  bool failed = false;  // its channels showed different client certificates: ending
  EventLoop::TimerId authenticationDue{};  // encryption required: authenticated by then

  // The sync channel's message under way, and the response read.
  bool handling = false;
  bool lockWait = false;
  bool reading = false;
  bool cancelling = false;
  std::uint32_t readId = 0;
  // The async channel's message under way (one at a time, so in order).
  bool asyncBusy = false;
  std::optional<DeviceLocks::WaitId> asyncLockWait;
  // Waiting for lastId to reach an id (status query, lock release).
  struct CatchUp {
    std::uint32_t id;
    std::function<void()> then;
    EventLoop::TimerId timer;
  };
  std::optional<CatchUp> catchUp;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

class ServerImpl final : public Server {
 public:
  ServerImpl(EventLoop& loop, std::vector<ServedDevice*> devices, const Config& config,
             const Limits& limits, Log& log)
      : loop_(loop), devices_(std::move(devices)), config_(config), limits_(limits), log_(log) {
    // A whole message of the largest size must fit in a connection's input.
    limits_.maxBufferedInput =
        std::max<std::size_t>(limits_.maxBufferedInput, config_.maxMessage + headerSize);
    if (config_.tls) secure::SaslServer::prepare();
  }
  ~ServerImpl() override {
    while (!sessions_.empty()) endSession(*sessions_.begin()->second);
    channels_.clear();
  }

  bool bind(std::string& error) {
    BoundSocket bound;
    int fd = -1;
    if (config_.port >= 0) {
      fd = bindSocket(config_.listen, config_.port, SOCK_STREAM, &bound, error);
    } else {
      std::string ignored;
      fd = bindSocket(config_.listen, defaultPort, SOCK_STREAM, &bound, ignored);
      if (fd < 0) fd = bindSocket(config_.listen, 0, SOCK_STREAM, &bound, error);
    }
    if (fd < 0) return false;
    host_ = bound.host;
    port_ = static_cast<std::uint16_t>(bound.port);
    listener_ = std::make_unique<TcpListener>(
        loop_, fd, limits_, log_, "[hislip]",
        [this](int connection, const sockaddr_storage& peer) { accept(connection, peer); });
    // Two connections per session.
    listener_->setMaxConnections(limits_.maxConnections * 2);
    return true;
  }

  const std::string& host() const override { return host_; }
  std::uint16_t port() const override { return port_; }
  std::vector<std::string> resourceNames() const override {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      std::string name = "TCPIP0::";
      name.append(host_).append("::hislip").append(std::to_string(i));
      if (port_ != defaultPort) name.append(",").append(std::to_string(port_));
      names.push_back(name.append("::INSTR"));
    }
    return names;
  }

  // ------------------------------------------------------------ connections

  void accept(int fd, const sockaddr_storage& peer) {
    auto c = std::make_unique<Channel>(*this, fd, peer,
                                       "[hislip " + std::to_string(nextChannel_++) + "]");
    c->connection.armHalfOpen(true);  // until its first message
    Channel* key = c.get();
    channels_.emplace(key, std::move(c));
  }

  void input(Channel& c) {
    switch (c.role) {
      case Channel::Role::unbound:
        return first(c);
      case Channel::Role::sync:
        return pumpSync(*c.session);
      case Channel::Role::async:
        return pumpAsync(*c.session);
    }
  }

  void closed(Channel& c) {
    if (c.session) {
      // HiSLIP ends a session by closing its connections; a reset or a
      // time-out is a client gone without a word.
      if (c.connection.abandonedByClient()) c.session->dev->abandoned();
      endSession(*c.session);
    }
    channels_.erase(&c);
    listener_->connectionEnded();
  }

  bool busy(const Channel& c) const {
    const Session* s = c.session;
    if (!s) return false;
    if (s->handling || s->lockWait || s->asyncBusy || (s->reading && s->dev->awaitingReply()))
      return true;
    // A session is idle only when both its channels are.
    const Channel* other = c.role == Channel::Role::sync ? s->async : s->sync;
    return other && Clock::now() - other->connection.lastActive() < limits_.idleTimeout;
  }

  Limits& limits() { return limits_; }
  std::uint64_t maxMessage() const { return config_.maxMessage; }
  Log& log() { return log_; }
  EventLoop& loop() { return loop_; }

 private:
  // Initialize or AsyncInitialize.
  void first(Channel& c) {
    const std::optional<Message> m = c.peek();
    if (!m) return;
    c.take(*m);
    c.connection.armHalfOpen(false);
    const std::string payload(m->payload);
    switch (static_cast<Type>(m->header.type)) {
      case Type::initialize:
        return initialize(c, m->header, payload);
      case Type::asyncInitialize:
        return asyncInitialize(c, m->header);
      default:
        return c.fatal(Fatal::badInitialization,
                       "a connection starts with Initialize or AsyncInitialize");
    }
  }

  void initialize(Channel& c, const Header& h, const std::string& subAddress) {
    // A client without 2.0's secure connection cannot meet the requirement.
    if (config_.requireEncryption && upper16(h.parameter) < version20) {
      if (log_.on())
        log_.line(c.connection.name() + " refused a HiSLIP " +
                  std::to_string(upper16(h.parameter) >> 8) + "." +
                  std::to_string(upper16(h.parameter) & 0xFF) +
                  " client: this server requires encrypted, authenticated sessions (2.0)");
      return c.fatal(Fatal::secureConnectionFailed,
                     "this server requires an encrypted, authenticated HiSLIP 2.0 session");
    }
    std::size_t index = devices_.size();
    if (subAddress.empty() && !devices_.empty()) index = 0;
    for (std::size_t i = 0; i < devices_.size() && index == devices_.size(); ++i)
      if (sameName(subAddress, "hislip" + std::to_string(i))) index = i;
    if (index == devices_.size()) return c.fatal(Fatal::badInitialization, "no such sub-address");
    std::size_t ofDevice = 0;
    for (const auto& [id, s] : sessions_) ofDevice += s->device == index;
    if (ofDevice >= static_cast<std::size_t>(limits_.maxSessionsPerDevice) ||
        sessions_.size() >= 0xFFFE)
      return c.fatal(Fatal::tooManyClients, "every session of this device is in use");
    ServedDevice& served = *devices_[index];
    const std::uint16_t id = freeSessionId(sessions_);
    auto s = std::make_unique<Session>(Session{id, index, served, nullptr});
    Session* session = s.get();
    s->dev = served.device.open(
        loop_, [this, session](std::uint8_t stb) { serviceRequest(*session, stb); });
    if (!s->dev) return c.fatal(Fatal::tooManyClients, "the device takes no more clients");
    // The lower of the two versions; a 1.0 client gets 1.0. 2.0 only with
    // its secure connection to offer.
    s->version = std::min(upper16(h.parameter), config_.tls ? version20 : version11);
    s->overlapped = config_.preferOverlap;
    s->clientMax = config_.maxMessage;
    s->sync = &c;
    c.role = Channel::Role::sync;
    c.session = session;
    // A session whose async channel never comes is closed.
    s->asyncDue = loop_.addTimer(Clock::now() + limits_.halfOpenTimeout, [this, session] {
      session->asyncDue = {};
      if (session->sync) session->sync->connection.close("no async channel came for the session");
    });
    // Encryption required: the whole set-up, authentication included, is
    // one step begun, bounded as any other.
    if (config_.requireEncryption && limits_.halfOpenTimeout.count() > 0)
      s->authenticationDue =
          loop_.addTimer(Clock::now() + limits_.halfOpenTimeout, [this, session] {
            session->authenticationDue = {};
            if (session->authenticated) return;
            for (Channel* ch : {session->sync, session->async})
              if (ch) ch->connection.close("the session was not authenticated in time");
          });
    sessions_.emplace(id, std::move(s));
    c.send(Type::initializeResponse,
           (config_.preferOverlap ? preferOverlap : 0) | features(*session),
           initializeParameter(session->version, id));
    if (!c.connection.input().empty()) pumpSync(*session);
  }

  // The async channel of a session comes from the address its sync channel
  // came from: another peer that names the id does not take it over (told
  // what it would be told of an id not in use).
  void asyncInitialize(Channel& c, const Header& h) {
    const auto it = sessions_.find(lower16(h.parameter));
    const bool fromOwner = it != sessions_.end() && sameAddress(c.peer, it->second->sync->peer);
    if (it != sessions_.end() && !fromOwner && log_.on())
      log_.line(c.connection.name() + " refused AsyncInitialize from " + addressText(c.peer) +
                ": the session's sync channel came from " + addressText(it->second->sync->peer));
    if (!fromOwner || it->second->async)
      return c.fatal(Fatal::badInitialization,
                     "no session waits for an async channel with this id");
    Session& s = *it->second;
    loop_.cancelTimer(s.asyncDue);
    s.async = &c;
    c.role = Channel::Role::async;
    c.session = &s;
    c.send(Type::asyncInitializeResponse,
           config_.tls && s.version >= version20 ? secureConnectionSupported : 0, serverVendor);
    if (!c.connection.input().empty()) pumpAsync(s);
    pumpSync(s);  // Data that came before the async channel was refused; the rest may go on
  }

  void endSession(Session& s) {
    *s.alive = false;
    loop_.cancelTimer(s.asyncDue);
    loop_.cancelTimer(s.authenticationDue);
    if (s.catchUp) loop_.cancelTimer(s.catchUp->timer);
    s.dev.reset();  // nothing it had under way completes now
    s.served.locks.releaseAll(s.owner);
    for (Channel* c : {s.sync, s.async}) {
      if (!c) continue;
      c->session = nullptr;
      c->connection.close("the session ended");
    }
    sessions_.erase(s.id);
  }

  // ------------------------------------------------------------ sync channel

  void pumpSync(Session& s) {
    Channel& c = *s.sync;
    while (!s.failed && !s.handling && !s.lockWait && !s.cancelling && !c.connection.closed() &&
           !c.connection.closing() && !c.connection.waitingForOutput()) {
      const std::optional<Message> m = c.peek();
      if (!m) return;
      const auto type = static_cast<Type>(m->header.type);
      if (guarded(m->header.type) && !mayUseDevice(s)) {
        c.take(*m);
        refuseUnauthenticated(s, c);
        continue;
      }
      if (type == Type::data || type == Type::dataEnd || type == Type::trigger) {
        if (!s.async)
          return c.fatal(Fatal::channelsNotReady, "no async channel for this session yet");
        if (s.reading) {
          // The response to the message before: wait for it when the device
          // still has it, else it has none and the read ends.
          if (s.dev->awaitingReply()) return;
          s.cancelling = true;
          s.dev->cancel();
          return;
        }
        if (!s.served.locks.mayUse(s.owner)) {
          // While another client holds a lock this session may not use, its messages wait.
          s.lockWait = true;
          s.served.locks.wait(
              s.owner, [&s] { return s.served.locks.mayUse(s.owner); }, Deadline::max(),
              [this, &s, alive = s.alive](bool) {
                if (!*alive) return;
                s.lockWait = false;
                pumpSync(s);
              });
          return;
        }
        handleMessage(s, type, m->header, std::string(m->payload));
        c.take(*m);
      } else if (type == Type::deviceClearComplete) {
        c.take(*m);
        s.overlapped = (m->header.control & preferOverlap) != 0;
        s.clearing = false;
        s.responsePending = false;
        s.afterEnd = true;
        s.lastId = firstMessageId - 2;
        c.send(Type::deviceClearAcknowledge, (s.overlapped ? preferOverlap : 0) | features(s), 0);
      } else if (s.version >= version20 && type >= Type::getDescriptors &&
                 type <= Type::authenticationResult) {
        const Header h = m->header;
        const std::string payload(m->payload);
        c.take(*m);
        handleSecureSync(s, h, payload);
      } else {
        c.take(*m);
        if (m->header.type > lastKnownType && m->header.type >= firstVendorType)
          c.error(Nonfatal::unknownVendorType, "no vendor-defined messages here");
        else
          c.error(Nonfatal::unknownType, "not a message for the sync channel");
      }
    }
  }

  // Data, DataEnd or Trigger, once the session may use the device.
  void handleMessage(Session& s, Type type, const Header& h, std::string payload) {
    Channel& c = *s.sync;
    if (h.control & rmtDelivered) s.responsePending = false;
    // Synchronized mode: a new message while a response is still unread
    // interrupts that response.
    if (!s.overlapped && s.afterEnd && s.responsePending) {
      s.responsePending = false;
      s.async->send(Type::asyncInterrupted, 0, h.parameter);
      c.send(Type::interrupted, 0, h.parameter);
    }
    s.afterEnd = type != Type::data;
    s.handling = true;
    const std::uint32_t id = h.parameter;
    // Handled: a status query or lock release naming it may be answered
    // now; the response (if any) is read before the next message goes.
    const auto handled = [this, &s, id, alive = s.alive](bool read) {
      if (!*alive) return;
      s.handling = false;
      s.lastId = id;
      // The drop fault of a line without a response; one with a response
      // hangs up once that is out.
      if (s.dev->hangUp()) return hangUp(s);
      if (read) startRead(s, id);
      caughtUp(s);
      pumpSync(s);
    };
    if (type == Type::trigger)
      return s.dev->trigger(Deadline::max(), [handled](Outcome) { handled(false); });
    s.dev->write(std::move(payload), type == Type::dataEnd, Deadline::max(),
                 [handled](Outcome) { handled(true); });
  }

  // The response to message id: as many reads as it takes to its end.
  void startRead(Session& s, std::uint32_t id) {
    s.reading = true;
    s.readId = id;
    s.dev->read(config_.maxMessage, -1, Deadline::max(), [this, &s, alive = s.alive](ReadResult r) {
      if (!*alive) return;
      s.reading = false;
      s.cancelling = false;
      const bool delivered = r.outcome == Outcome::ok || !r.bytes.empty();
      if (delivered && !s.clearing && r.outcome != Outcome::cleared && !r.bytes.empty()) {
        sendResponse(s, r.bytes, r.end);
      }
      if (s.dev->hangUp()) return hangUp(s);
      if (r.outcome == Outcome::ok && !r.end) return startRead(s, s.readId);
      pumpSync(s);
    });
  }

  // Data messages of the client's maximum size, the last one DataEnd when
  // the response ends here.
  void sendResponse(Session& s, std::string_view bytes, bool end) {
    const std::uint64_t max = std::max<std::uint64_t>(s.clientMax, 1);
    s.responsePending = true;
    while (bytes.size() > max) {
      s.sync->send(Type::data, 0, s.readId, bytes.substr(0, max));
      bytes.remove_prefix(max);
    }
    s.sync->send(end ? Type::dataEnd : Type::data, 0, s.readId, bytes);
  }

  // The drop fault: both channels close once what is queued is out.
  void hangUp(Session& s) {
    for (Channel* c : {s.sync, s.async})
      if (c) c->connection.closeAfterOutput("the device asked to drop the client");
  }

  // ------------------------------------------------------------ async channel

  void pumpAsync(Session& s) {
    Channel& c = *s.async;
    while (!s.failed && !s.asyncBusy && !c.connection.closed() && !c.connection.closing() &&
           !c.connection.waitingForOutput()) {
      const std::optional<Message> m = c.peek();
      if (!m) return;
      const Header h = m->header;
      const std::string payload(m->payload);
      c.take(*m);
      handleAsync(s, h, payload);
    }
  }

  // Runs then() once the sync channel has handled message id, or after
  // catchUpWait at the latest.
  void afterMessage(Session& s, std::uint32_t id, std::function<void()> then) {
    if (idAtOrAfter(s.lastId, id)) return then();
    s.catchUp.emplace(Session::CatchUp{id, std::move(then), {}});
    s.catchUp->timer = loop_.addTimer(Clock::now() + catchUpWait, [this, &s] {
      s.catchUp->timer = {};
      auto then = std::move(s.catchUp->then);
      s.catchUp.reset();
      then();
      (void)this;
    });
  }
  void caughtUp(Session& s) {
    if (!s.catchUp || !idAtOrAfter(s.lastId, s.catchUp->id)) return;
    loop_.cancelTimer(s.catchUp->timer);
    auto then = std::move(s.catchUp->then);
    s.catchUp.reset();
    then();
  }

  // Ends the async message under way: the next one goes from a task of its
  // own (an answer given at once must not take the next message inside this
  // one, or a flood of them would nest without bound).
  std::function<void()> asyncDone(Session& s) {
    return [this, &s, alive = s.alive] {
      if (!*alive) return;
      s.asyncBusy = false;
      loop_.post([this, &s, alive] {
        if (*alive && !s.asyncBusy) pumpAsync(s);
      });
    };
  }
  void beginAsync(Session& s) { s.asyncBusy = true; }

  void handleAsync(Session& s, const Header& h, const std::string& payload) {
    Channel& c = *s.async;
    if (guarded(h.type) && !mayUseDevice(s)) return refuseUnauthenticated(s, c);
    switch (static_cast<Type>(h.type)) {
      case Type::asyncMaximumMessageSize: {
        std::uint64_t max = 0;
        if (!getU64Payload(payload, &max))
          return c.error(Nonfatal::unidentified, "the maximum message size takes 8 bytes");
        s.clientMax = max;
        c.send(Type::asyncMaximumMessageSizeResponse, 0, 0, u64Payload(config_.maxMessage));
        if (config_.dropAsyncFault) c.connection.closeAfterOutput("the drop-async fault");
        return;
      }
      case Type::asyncLock:
        return lock(s, h, payload);
      case Type::asyncLockInfo: {
        const DeviceLocks& locks = s.served.locks;
        return c.send(Type::asyncLockInfoResponse, locks.exclusiveHeld() ? 1 : 0,
                      static_cast<std::uint32_t>(locks.holders()));
      }
      case Type::asyncRemoteLocalControl: {
        if (h.control > 6)
          return c.error(Nonfatal::unknownControl, "remote/local codes are 0 to 6");
        beginAsync(s);
        return s.dev->remoteLocal(h.control, Deadline::max(),
                                  [&s, next = asyncDone(s), alive = s.alive](Outcome) {
                                    if (!*alive) return;
                                    s.async->send(Type::asyncRemoteLocalResponse, 0, 0);
                                    next();
                                  });
      }
      case Type::asyncDeviceClear: {
        s.clearing = true;
        s.responsePending = false;
        beginAsync(s);
        return s.dev->clear(
            Deadline::max(), [this, &s, next = asyncDone(s), alive = s.alive](Outcome) {
              if (!*alive) return;
              s.async->send(Type::asyncDeviceClearAcknowledge,
                            (config_.preferOverlap ? preferOverlap : 0) | features(s), 0);
              next();
            });
      }
      case Type::asyncStatusQuery: {
        beginAsync(s);
        const std::uint8_t control = h.control;
        return afterMessage(s, h.parameter, [&s, control, next = asyncDone(s), alive = s.alive] {
          if (!*alive) return;
          if (control & rmtDelivered) s.responsePending = false;
          s.dev->readStatusByte(Deadline::max(), [&s, next, alive](Outcome, std::uint8_t stb) {
            if (!*alive) return;
            stb = static_cast<std::uint8_t>((stb & ~stbMessageAvailable) |
                                            (s.responsePending ? stbMessageAvailable : 0));
            s.async->send(Type::asyncStatusResponse, stb, 0);
            next();
          });
        });
      }
      case Type::asyncStartTls:
      case Type::asyncEndTls:
        if (s.version >= version20) return asyncTls(s, h, payload);
        [[fallthrough]];
      case Type::getDescriptors:
        if (s.version >= version20 && static_cast<Type>(h.type) == Type::getDescriptors)
          return c.send(Type::getDescriptorsResponse, 0, 0);
        [[fallthrough]];
      default:
        if (h.type >= firstVendorType)
          return c.error(Nonfatal::unknownVendorType, "no vendor-defined messages here");
        return c.error(Nonfatal::unknownType, "not a message for the async channel");
    }
  }

  // AsyncLock: a request waits up to its time-out for the lock; a release
  // first lets the sync channel handle the message it names.
  void lock(Session& s, const Header& h, const std::string& key) {
    DeviceLocks& locks = s.served.locks;
    if (h.control == lockRequest) {
      beginAsync(s);
      const auto grant = [&s, key, next = asyncDone(s)](bool) {
        std::uint8_t result = lockFailure;
        if (s.served.locks.mayLock(s.owner, key)) {
          s.served.locks.lock(s.owner, key);
          result = lockSuccess;
        }
        s.asyncLockWait.reset();
        s.async->send(Type::asyncLockResponse, result, 0);
        next();
      };
      if (locks.mayLock(s.owner, key)) return grant(true);
      s.asyncLockWait = locks.wait(
          s.owner, [&s, key] { return s.served.locks.mayLock(s.owner, key); },
          Clock::now() + std::chrono::milliseconds(h.parameter), grant);
      return;
    }
    if (h.control == lockRelease) {
      beginAsync(s);
      return afterMessage(s, h.parameter, [&s, next = asyncDone(s), alive = s.alive] {
        if (!*alive) return;
        std::uint8_t result = lockError;
        switch (s.served.locks.release(s.owner)) {
          case DeviceLocks::Released::exclusive:
            result = lockSuccess;
            break;
          case DeviceLocks::Released::shared:
            result = lockSharedReleased;
            break;
          case DeviceLocks::Released::none:
            break;
        }
        s.async->send(Type::asyncLockResponse, result, 0);
        next();
      });
    }
    s.async->error(Nonfatal::unknownControl, "AsyncLock takes 0 (release) or 1 (request)");
  }

  // ------------------------------------------------------------ secure connection

  // The feature bits of InitializeResponse and the device-clear answers.
  std::uint8_t features(const Session& s) const {
    return config_.requireEncryption && s.version >= version20
               ? encryptionMandatory | initialEncryption
               : 0;
  }
  static bool encrypted(const Session& s) {
    return s.sync && s.async && s.sync->encrypted() && s.async->encrypted();
  }
  bool mayUseDevice(const Session& s) const {
    return !config_.requireEncryption || (s.authenticated && encrypted(s));
  }
  bool askClientCertificate() const {
    return config_.sasl.users && config_.sasl.users->hasCertificates();
  }

  void refuseUnauthenticated(Session& s, Channel& c) {
    if (log_.on() && !s.refusalLogged) {
      s.refusalLogged = true;
      log_.line(c.connection.name() +
                " refused a message before the session was encrypted and authenticated");
    }
    c.error(Nonfatal::authenticationFailed,
            "this server takes it only in an encrypted, authenticated session");
  }

  void secureFatal(Channel& c, const std::string& why) {
    if (log_.on()) log_.line(c.connection.name() + " secure connection failed: " + why);
    c.fatal(Fatal::secureConnectionFailed, why);
  }

  // Whether the sync channel has anything under way: TLS starts and ends
  // only between messages (lastSent: the client's last message's id).
  bool syncBusy(const Session& s, std::uint32_t lastSent) const {
    const Channel& c = *s.sync;
    return s.handling || s.lockWait || s.cancelling || (s.reading && s.dev->awaitingReply()) ||
           !c.connection.input().empty() || c.connection.queuedOutput() > 0 ||
           !idAtOrAfter(s.lastId, lastSent);
  }

  // The 2.0 messages of the sync channel.
  void handleSecureSync(Session& s, const Header& h, const std::string& payload) {
    Channel& c = *s.sync;
    switch (static_cast<Type>(h.type)) {
      case Type::getDescriptors:  // no descriptors to tell
        return c.send(Type::getDescriptorsResponse, 0, 0);
      case Type::startTls:
        if (!config_.tls) return secureFatal(c, "this server offers no secure connection");
        if (c.tls) return secureFatal(c, "StartTLS on a channel encrypted already");
        if (!s.async || !s.async->encrypted())
          return secureFatal(c, "StartTLS before the async channel's (AsyncStartTLS)");
        return beginTls(c);
      case Type::endTls:
        if (!c.encrypted() || !c.tls->established())
          return secureFatal(c, "EndTLS on a channel not encrypted");
        if (config_.requireEncryption)
          return secureFatal(c, "encryption is mandatory on this server");
        // AsyncEndTLS taken is enough: the client may send EndTLS as soon as
        // its own async TLS has ended, and its close_notify on that other
        // connection may reach us after this.
        if (s.async && s.async->encrypted())
          return secureFatal(c, "EndTLS before the async channel's end (AsyncEndTLS)");
        return endTls(c);
      case Type::getSaslMechanismList:
        return c.send(
            Type::getSaslMechanismListResponse, 0, 0,
            encrypted(s) ? secure::SaslServer::mechanisms(config_.sasl, tlsFacts(s)) : "");
      case Type::authenticationStart:
        return authenticationStart(s, payload);
      case Type::authenticationExchange:
        return authenticationExchange(s, payload);
      default:
        return c.error(Nonfatal::unknownType, "not a message for the sync channel");
    }
  }

  // AsyncStartTLS and AsyncEndTLS: answered plain (start) or encrypted
  // (end); the switch follows once the answer is out.
  void asyncTls(Session& s, const Header& h, const std::string& payload) {
    Channel& c = *s.async;
    const bool start = static_cast<Type>(h.type) == Type::asyncStartTls;
    const Type answer = start ? Type::asyncStartTlsResponse : Type::asyncEndTlsResponse;
    if (h.control & rmtDelivered) s.responsePending = false;
    const char* refused = nullptr;
    if (!config_.tls)
      refused = "this server offers no secure connection";
    else if (payload.size() != 4)
      refused = "it carries the id of the last message received (4 bytes)";
    else if (start && c.tls)
      refused = "the async channel is encrypted already";
    else if (!start && !(c.encrypted() && c.tls->established()))
      refused = "the async channel is not encrypted";
    else if (!start && config_.requireEncryption)
      refused = "encryption is mandatory on this server";
    if (refused != nullptr) {
      if (log_.on())
        log_.line(c.connection.name() + " refused " +
                  (start ? "AsyncStartTLS: " : "AsyncEndTLS: ") + refused);
      return c.send(answer, tlsError, 0);
    }
    if (syncBusy(s, h.parameter)) return c.send(answer, tlsBusy, 0);
    c.send(answer, tlsSuccess, 0);
    if (start)
      beginTls(c);
    else
      endTls(c);
  }

  // TLS on c once what is queued has gone out plain; the bytes already
  // received behind the message are the handshake's first.
  void beginTls(Channel& c) {
    c.connection.afterOutput([this, &c] {
      bool made = false;
      std::string error;
      c.connection.setStream([&](std::string& input) -> std::unique_ptr<Stream> {
        secure::TlsStream::Events events;
        events.established = [this, &c] { tlsEstablished(c); };
        events.closed = [this, &c, alive = c.alive] {
          loop_.post([this, &c, alive] {
            if (*alive) tlsClosedByPeer(c);
          });
        };
        auto tls = secure::TlsStream::accept(c.connection.fd(), config_.tls, askClientCertificate(),
                                             input, std::move(events), error);
        input.clear();
        if (!tls) return plainStream(c.connection.fd(), false);
        made = true;
        c.tls = tls.get();
        return tls;
      });
      if (!made) return c.connection.close(error);
      c.connection.armHalfOpen(true, "a TLS handshake begun");
    });
  }

  // Runs inside the stream's read(). Once both channels' handshakes are
  // done (in either order), they must show the same client certificate, or
  // none: one client, not an async channel taken by another peer. Else the
  // session ends as on any secure connection failure, nothing more of
  // either channel taken.
  void tlsEstablished(Channel& c) {
    c.connection.armHalfOpen(false);
    if (log_.on())
      log_.line(c.connection.name() + " TLS on the " +
                (c.role == Channel::Role::sync ? "sync" : "async") +
                " channel: " + c.tls->protocol() + ", " + c.tls->cipher());
    Session* s = c.session;
    if (s == nullptr || s->failed || !s->sync || !s->async) return;
    const secure::TlsStream* sync = s->sync->tls;
    const secure::TlsStream* async = s->async->tls;
    if (!sync || !async || !sync->established() || !async->established() ||
        sync->peerFingerprint() == async->peerFingerprint())
      return;
    s->failed = true;
    loop_.post([this, s, alive = s->alive] {
      if (*alive)
        secureFatal(*s->sync, "the sync and async channels show different client certificates");
    });
  }

  // AsyncEndTLS or EndTLS taken: the authentication ends with the
  // encryption; close_notify once the answer is out, plain once the peer's
  // has come.
  void endTls(Channel& c) {
    Session& s = *c.session;
    s.authenticated = false;
    s.sasl.reset();
    c.tlsEnding = true;
    c.connection.afterOutput([this, &c] {
      if (!c.tls) return;
      c.tlsClosing = true;
      c.tls->shutdown();
      if (c.peerClosedTls) return finishTlsEnd(c);
      c.connection.armHalfOpen(true, "a TLS close begun");
    });
  }

  void tlsClosedByPeer(Channel& c) {
    if (!c.tls || c.connection.closed()) return;
    c.peerClosedTls = true;
    if (!c.tlsEnding) return c.connection.close("the client closed TLS without ending it first");
    if (c.tlsClosing) finishTlsEnd(c);
  }

  void finishTlsEnd(Channel& c) {
    const std::string rest = c.tls->takeRest();
    const int fd = c.connection.fd();
    c.tls = nullptr;
    c.connection.setStream([&rest, fd](std::string& input) {
      input += rest;
      return plainStream(fd, false);
    });
    c.tlsEnding = c.tlsClosing = c.peerClosedTls = false;
    c.connection.armHalfOpen(false);
    if (!c.deferred.empty()) c.connection.send(std::exchange(c.deferred, {}));
    if (log_.on())
      log_.line(c.connection.name() + " TLS ended on the " +
                (c.role == Channel::Role::sync ? "sync" : "async") + " channel");
  }

  // What the sync channel's TLS tells the mechanisms: its binding, and the
  // client's certificate unless the async channel presented another.
  secure::TlsFacts tlsFacts(const Session& s) const {
    secure::TlsFacts f;
    if (!s.sync || !s.sync->tls) return f;
    f.binding = s.sync->tls->channelBinding(&f.bindingName);
    f.clientFingerprint = s.sync->tls->peerFingerprint();
    const std::string async = s.async && s.async->tls ? s.async->tls->peerFingerprint() : "";
    if (!async.empty() && async != f.clientFingerprint) f.clientFingerprint.clear();
    return f;
  }

  void authenticationStart(Session& s, const std::string& mechanism) {
    Channel& c = *s.sync;
    s.sasl.reset();
    s.saslRounds = 0;
    if (!encrypted(s))
      return c.error(Nonfatal::authenticationFailed,
                     "authentication only over the encrypted connection: AsyncStartTLS and "
                     "StartTLS first");
    s.authenticated = false;
    s.user.clear();
    if (mechanism.size() > mechanismNameMax)
      return authenticationRefused(s, "a mechanism name over 64 bytes");
    auto sasl = std::make_unique<secure::SaslServer>();
    std::string why;
    if (!sasl->start(mechanism, config_.sasl, tlsFacts(s), &why))
      return authenticationRefused(s, why);
    s.sasl = std::move(sasl);
  }

  void authenticationExchange(Session& s, const std::string& data) {
    Channel& c = *s.sync;
    if (!s.sasl)
      return c.error(Nonfatal::authenticationFailed,
                     "no authentication under way (AuthenticationStart first)");
    if (data.size() > saslDataMax) return authenticationRefused(s, "an exchange over 8 KiB");
    if (++s.saslRounds > saslRoundsMax) return authenticationRefused(s, "more than 16 exchanges");
    std::string out;
    switch (s.sasl->step(data, &out)) {
      case secure::SaslServer::Step::more:
        return c.send(Type::authenticationExchange, 0, 0, out);
      case secure::SaslServer::Step::done:
        s.authenticated = true;
        s.user = s.sasl->user();
        loop_.cancelTimer(s.authenticationDue);
        if (log_.on())
          log_.line(c.connection.name() + " authenticated '" + printable(s.user) + "' with " +
                    s.sasl->mechanism());
        s.sasl.reset();
        return c.send(Type::authenticationResult, authenticationSucceeded, 0, out);
      case secure::SaslServer::Step::failed:
        return authenticationRefused(s, s.sasl->failure());
    }
  }

  // A failed authentication: said to the client, logged without its data;
  // a session that fails too often is ended.
  void authenticationRefused(Session& s, const std::string& why) {
    Channel& c = *s.sync;
    if (log_.on()) {
      std::string line = c.connection.name() + " authentication failed";
      if (s.sasl && !s.sasl->claimedUser().empty())
        line += " for '" + printable(s.sasl->claimedUser()) + "'";
      if (s.sasl) line += " with " + s.sasl->mechanism();
      log_.line(line + ": " + printable(why));
    }
    s.sasl.reset();
    c.send(Type::authenticationResult, 0, 0);
    if (++s.authenticationFailures >= authenticationFailuresMax)
      secureFatal(c,
                  "authentication failed " + std::to_string(authenticationFailuresMax) + " times");
  }

  void serviceRequest(Session& s, std::uint8_t stb) {
    if (!s.async) return;
    stb = static_cast<std::uint8_t>((stb & ~stbMessageAvailable) |
                                    (s.responsePending ? stbMessageAvailable : 0));
    s.async->send(Type::asyncServiceRequest, stb, 0);
  }

  EventLoop& loop_;
  std::vector<ServedDevice*> devices_;
  const Config config_;
  Limits limits_;
  Log& log_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::unique_ptr<TcpListener> listener_;
  std::map<Channel*, std::unique_ptr<Channel>> channels_;
  std::map<std::uint16_t, std::unique_ptr<Session>> sessions_;
  int nextChannel_ = 1;

  friend class Channel;
};

Channel::Channel(ServerImpl& server, int fd, const sockaddr_storage& peer, std::string name)
    : connection(server.loop(), fd, server.limits(), server.log(), std::move(name), *this),
      peer(peer),
      server_(server) {}

std::optional<Message> Channel::peek() {
  const std::string_view in = connection.input();
  if (in.size() < headerSize) {
    if (!in.empty()) connection.armHalfOpen(true);  // a message begun
    return std::nullopt;
  }
  Header h;
  if (!getHeader(reinterpret_cast<const std::uint8_t*>(in.data()), &h)) {
    fatal(Fatal::badHeader, "the message does not start with HS");
    return std::nullopt;
  }
  const std::uint64_t max = role == Role::unbound ? firstMessageMax : server_.maxMessage();
  if (h.length > max) {
    fatal(Fatal::badHeader, "payload length over the maximum message size");
    return std::nullopt;
  }
  if (in.size() - headerSize < h.length) {
    connection.armHalfOpen(true);
    return std::nullopt;
  }
  if (role != Role::unbound) connection.armHalfOpen(false);
  return Message{h, in.substr(headerSize, static_cast<std::size_t>(h.length))};
}

void Channel::onInput(Connection&) { server_.input(*this); }
void Channel::onClosed(Connection&) { server_.closed(*this); }
bool Channel::busy(const Connection&) const { return server_.busy(*this); }

}  // namespace

std::unique_ptr<Server> Server::start(EventLoop& loop, std::vector<ServedDevice*> devices,
                                      const Config& config, const Limits& limits, Log& log,
                                      std::string& error) {
  auto server = std::make_unique<ServerImpl>(loop, std::move(devices), config, limits, log);
  if (!server->bind(error)) return nullptr;
  return server;
}

}  // namespace kelox::server::hislip
