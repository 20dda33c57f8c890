// The HiSLIP link under a TCPIP INSTR session. The sync channel carries the
// messages (Data, DataEnd, Trigger) and their responses; the async channel
// is read by a thread of the link's own, which hands each response to the
// one call waiting for it and reports service requests through onEvent.
//
// Every wait ends at the call's deadline (counted down across EINTR);
// every payload length from the server is checked against a cap before a
// byte of it is kept: the sync channel's is the maximum message size this
// client announced, the async channel's a few KiB.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "hislip/hislip_codec.hpp"
#include "transport/hislip/hislip.hpp"
#include "transport/hislip/secure.hpp"
#include "transport/socket/socket.hpp"

namespace kelox::visa {
namespace {

using namespace kelox::hislip;

constexpr std::uint16_t clientVendor = 0x4B58;      // "KX"
constexpr ViUInt32 defaultMaxMessageKb = 1024;      // what the client takes in one message
constexpr std::uint64_t asyncPayloadCap = 4096;     // error texts; no async response carries more
constexpr std::uint64_t initPayloadCap = 4096;
constexpr ViUInt32 replyMarginMs = 1000;            // a lock's answer may come this much after its time-out
constexpr ViUInt32 attributeCallMs = 2000;          // calls made by viSetAttribute, which has no time-out
constexpr std::size_t readChunk = 65536;
constexpr unsigned maxPassedLate = 64;              // stale messages taken after the deadline
constexpr int abortSliceMs = 100;                  // how soon viTerminate ends a wait

// The server's Error and FatalError codes as VISA statuses, the one place
// they are mapped.
struct ErrorMapping {
  bool fatal;
  std::uint8_t code;
  ViStatus status;
};
constexpr ErrorMapping errorTable[] = {
    {true, std::uint8_t(Fatal::unidentified), VI_ERROR_IO},
    {true, std::uint8_t(Fatal::badHeader), VI_ERROR_IO},
    {true, std::uint8_t(Fatal::channelsNotReady), VI_ERROR_IO},
    {true, std::uint8_t(Fatal::badInitialization), VI_ERROR_RSRC_NFOUND},
    {true, std::uint8_t(Fatal::tooManyClients), VI_ERROR_RSRC_BUSY},
    {false, std::uint8_t(Nonfatal::unidentified), VI_ERROR_IO},
    {false, std::uint8_t(Nonfatal::unknownType), VI_ERROR_NSUP_OPER},
    {false, std::uint8_t(Nonfatal::unknownControl), VI_ERROR_NSUP_OPER},
    {false, std::uint8_t(Nonfatal::unknownVendorType), VI_ERROR_NSUP_OPER},
    {false, std::uint8_t(Nonfatal::tooLarge), VI_ERROR_IO},
};

ViStatus statusOf(bool fatal, std::uint8_t code) {
  for (const ErrorMapping& m : errorTable) {
    if (m.fatal == fatal && m.code == code) return m.status;
  }
  return fatal ? VI_ERROR_CONN_LOST : VI_ERROR_IO;  // device-defined codes
}

// A VISA ViVersion (major << 20 | minor << 8) for a HiSLIP version.
ViUInt32 visaVersion(std::uint16_t v) { return ViUInt32(v >> 8) << 20 | ViUInt32(v & 0xFF) << 8; }

// A time-out in ms for a message parameter: what is left of the deadline.
std::uint32_t millisecondsLeft(const Deadline& d) {
  if (d.infinite()) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(d.pollTimeout());
}

Deadline extended(const Deadline& d, ViUInt32 marginMs) {
  if (d.infinite()) return d;
  const std::uint64_t total = std::uint64_t(d.pollTimeout()) + marginMs;
  return Deadline::after(static_cast<ViUInt32>(std::min<std::uint64_t>(total, 0xFFFFFFFEu)));
}

enum class Got { message, timeout, closed, failed, aborted, badHeader, tooLarge };

// The receive time-out a channel's socket has now, so that it is set only
// when it changes (a system call saved on every read).
struct RecvTimeout {
  int fd;
  int ms = -1;  // 0: none (wait for ever)
  void set(int wanted) {
    if (wanted == ms) return;
    const timeval tv{wanted / 1000, (wanted % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ms = wanted;
  }
};

// What may end a wait on the sync channel before its deadline.
struct Interrupts {
  const std::atomic<bool>* abort = nullptr;  // viTerminate
  const std::atomic<bool>* lost = nullptr;   // the async channel went
  bool any() const { return abort != nullptr || lost != nullptr; }
};

ViStatus sendAll(int fd, const std::vector<std::uint8_t>& bytes, const Deadline& deadline);

// One channel's connection: the socket, and TLS over it once the secure
// connection is up. The plain path is the socket itself, as before.
struct Channel {
  explicit Channel(int socket) : fd(socket), timeout{socket} {}
  int fd;
  RecvTimeout timeout;
  std::unique_ptr<TlsStream> tls;

  // Up to n bytes within waitMs (0: none, < 0: for ever): > 0 taken, 0 the
  // peer closed, -1 with errno (EAGAIN: nothing in time).
  long recvInto(std::uint8_t* room, std::size_t n, int waitMs) {
    if (tls) return tls->read(room, n, waitMs);
    if (waitMs == 0) return ::recv(fd, room, n, MSG_DONTWAIT);
    timeout.set(waitMs < 0 ? 0 : waitMs);
    return ::recv(fd, room, n, 0);
  }
  ViStatus send(const std::vector<std::uint8_t>& bytes, const Deadline& deadline) {
    if (tls) return tls->write(bytes.data(), bytes.size(), deadline);
    return sendAll(fd, bytes, deadline);
  }
};

// Reads the channel into f until it holds a whole message or the deadline
// passes. The wait is the channel's own, bounded by the deadline, in slices
// of at most abortSliceMs where something may interrupt it; what has
// arrived is still taken first. A deadline that has passed takes only what
// has arrived.
Got receive(Channel& channel, Framer& f, Header* h, const Deadline& deadline, Interrupts stop = {}) {
  while (true) {
    switch (f.next(h)) {
      case Framer::Result::message: return Got::message;
      case Framer::Result::badHeader: return Got::badHeader;
      case Framer::Result::tooLarge: return Got::tooLarge;
      case Framer::Result::needMore: break;
    }
    const bool aborted = stop.abort != nullptr && stop.abort->load();
    const bool lost = stop.lost != nullptr && stop.lost->load();
    int waitMs = 0;
    if (aborted || lost) {
      waitMs = 0;
    } else if (deadline.infinite()) {
      waitMs = stop.any() ? abortSliceMs : -1;
    } else if (const int left = deadline.pollTimeout(); left > 0) {
      waitMs = stop.any() ? std::min(left, abortSliceMs) : left;
    }
    std::uint8_t* room = f.reserve(readChunk);
    const long got = channel.recvInto(room, readChunk, waitMs);
    const int err = errno;
    f.commit(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got > 0) continue;
    if (got == 0) return Got::closed;
    if (err == EINTR) continue;  // the next wait is only what is left
    if (err != EAGAIN && err != EWOULDBLOCK) return Got::closed;
    if (aborted) return Got::aborted;
    if (lost) return Got::closed;
    if (waitMs == 0 || deadline.expired()) return Got::timeout;
  }
}

ViStatus statusOf(Got g) {
  switch (g) {
    case Got::message: return VI_SUCCESS;
    case Got::timeout: return VI_ERROR_TMO;
    case Got::aborted: return VI_ERROR_ABORT;
    case Got::closed: return VI_ERROR_CONN_LOST;
    default: return VI_ERROR_IO;
  }
}

ViStatus sendAll(int fd, const std::vector<std::uint8_t>& bytes, const Deadline& deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, deadline.pollTimeout());
      if (r < 0 && errno != EINTR) return VI_ERROR_IO;
      if (r == 0 && deadline.expired()) return VI_ERROR_TMO;
      if (r > 0 && (p.revents & (POLLERR | POLLHUP))) return VI_ERROR_CONN_LOST;
      continue;
    }
    return VI_ERROR_CONN_LOST;
  }
  return VI_SUCCESS;
}

// One request on the async channel and the response the reader thread
// hands over: a single call at a time, its answer matched by type.
struct AsyncAnswer {
  bool ready = false;
  Header header;
  std::string payload;
};

class HislipLink final : public Transport {
 public:
  HislipLink(const HislipAddress& name, Channel syncChannel, Channel asyncChannel, Framer syncFramer,
             Framer asyncFramer, std::uint16_t version, bool overlapped, std::uint64_t serverMax,
             std::unique_ptr<SecureInfo> secure)
      : sync_(syncChannel.fd),
        async_(asyncChannel.fd),
        syncCh_(std::move(syncChannel)),
        asyncCh_(std::move(asyncChannel)),
        secure_(std::move(secure)),
        host_(name.host.host),
        subAddress_(name.subAddress),
        port_(name.port),
        address_(numericAddress(sync_)),
        version_(version),
        overlapped_(overlapped),
        wantOverlap_(overlapped),
        serverMax_(serverMax),
        syncIn_(std::move(syncFramer)),
        asyncIn_(std::move(asyncFramer)) {
    reader_ = std::thread([this] { readAsync(); });
  }
  ~HislipLink() override { close(); }

  ViStatus write(const ViByte* data, std::size_t count, bool end, ViUInt8, const Deadline& deadline,
                 std::size_t* written) override {
    *written = 0;
    if (lost_) return VI_ERROR_CONN_LOST;
    clearAbort();  // a viTerminate that found no call waiting ends no later one
    if (!overlapped_) {
      // What is left of the last response is stale now (the server interrupts it).
      pending_.clear();
      pendingEnd_ = false;
    }
    // Messages of the server's maximum size; DataEnd only with the last.
    // An empty message with END is one empty DataEnd.
    do {
      // A server that keeps taking small messages cannot hold the write past
      // its deadline: what is unsent then is VI_ERROR_TMO with the count sent.
      if (*written > 0 && deadline.expired()) return VI_ERROR_TMO;
      const std::size_t chunk = static_cast<std::size_t>(
          std::min<std::uint64_t>(count - *written, serverMax_));
      const bool last = *written + chunk == count;
      const Type type = last && end ? Type::dataEnd : Type::data;
      const std::uint32_t id = nextId();
      const ViStatus st = syncCh_.send(
          message(type, takeRmt(), id,
                  std::string_view(reinterpret_cast<const char*>(data + *written), chunk)),
          deadline);
      if (st != VI_SUCCESS) return st;
      // Synchronized mode: a response to an earlier message is stale now.
      if (type == Type::dataEnd && !overlapped_) acceptFrom_ = id;
      *written += chunk;
    } while (*written < count);
    return VI_SUCCESS;
  }

  ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline, std::size_t* got,
                bool* end) override {
    *got = 0;
    while (pending_.empty() && !pendingEnd_) {
      const ViStatus st = nextResponse(deadline);
      if (st != VI_SUCCESS) return st;
    }
    const std::size_t n = std::min(max, pending_.size());
    std::memcpy(buffer, pending_.data(), n);
    pending_.erase(0, n);
    *got = n;
    if (pending_.empty() && pendingEnd_) {
      pendingEnd_ = false;
      *end = true;
      rmt_ = true;  // the response was delivered whole: the next message says so
    }
    return VI_SUCCESS;
  }

  InputEnd inputEnd() const override { return InputEnd::message; }

  std::string takeNote() override {
    if (stalePassed_ == 0) return {};
    std::string note = std::to_string(std::exchange(stalePassed_, 0u)) + " stale response";
    return note == "1 stale response" ? note + " passed over" : note + "s passed over";
  }
  bool writeEndsUnreadInput() const override { return !overlapped_; }

  // Responses that have arrived are dropped, without waiting: every
  // response to a message sent so far is marked stale and dropped by its
  // message id when it is read, whether it has arrived or is still on its
  // way (a late reply after a time-out, in either mode). In synchronized
  // mode that needs no system call; in overlapped mode what has arrived is
  // read away now too, so that it does not fill the buffer.
  std::size_t discardInput() override {
    std::size_t dropped = pending_.size();
    pending_.clear();
    pendingEnd_ = false;
    acceptFrom_ = messageId_;
    if (!overlapped_) return dropped;
    const Deadline now = Deadline::after(0);
    Header h;
    while (receive(syncCh_, syncIn_, &h, now) == Got::message) {
      if (h.type == std::uint8_t(Type::data) || h.type == std::uint8_t(Type::dataEnd)) {
        dropped += syncIn_.payload().size();
      }
    }
    return dropped;
  }

  // AsyncDeviceClear, then DeviceClearComplete with the mode wanted; what
  // the sync channel holds until DeviceClearAcknowledge is stale.
  ViStatus clear(const Deadline& deadline) override { return deviceClear(wantOverlap_, deadline); }

  ViStatus readStatusByte(const Deadline& deadline, ViUInt16* stb) override {
    if (stb == nullptr) return VI_ERROR_USER_BUF;
    AsyncAnswer a;
    const ViStatus st = asyncCall(message(Type::asyncStatusQuery, rmt_ ? rmtDelivered : 0, lastId()),
                                  Type::asyncStatusResponse, deadline, &a);
    if (st != VI_SUCCESS) return st;
    *stb = a.header.control;
    return VI_SUCCESS;
  }

  ViStatus assertTrigger(ViUInt16 protocol, const Deadline& deadline) override {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    if (lost_) return VI_ERROR_CONN_LOST;
    return syncCh_.send(message(Type::trigger, takeRmt(), nextId()), deadline);
  }

  ViStatus controlRen(bool remote, const Deadline& deadline) override {
    AsyncAnswer a;
    return asyncCall(message(Type::asyncRemoteLocalControl, remote ? 1 : 0, lastId()),
                     Type::asyncRemoteLocalResponse, deadline, &a);
  }

  // viLock's deadline is its lock time-out: the server waits that long for
  // a lock another session holds. One not granted in time is VI_ERROR_TMO.
  ViStatus lockDevice(const Deadline& deadline) override { return lock({}, deadline); }
  ViStatus lockShared(std::string_view key, const Deadline& deadline) override {
    return lock(key, deadline);
  }

  // The release names the last message sent: the server lets it through first.
  ViStatus unlockDevice() override {
    AsyncAnswer a;
    const ViStatus st = asyncCall(message(Type::asyncLock, lockRelease, lastId()),
                                  Type::asyncLockResponse, Deadline::after(attributeCallMs), &a);
    if (st != VI_SUCCESS) return st;
    return a.header.control == lockSuccess || a.header.control == lockSharedReleased
               ? VI_SUCCESS
               : VI_ERROR_SESN_NLOCKED;
  }
  ViStatus unlockShared() override { return unlockDevice(); }

  // Service requests always come on the async channel; this only says
  // whether they are reported.
  ViStatus enableServiceRequests(bool on) override {
    srqEnabled_ = on;
    return VI_SUCCESS;
  }

  ViStatus getAttribute(ViAttr attr, AttrValue* value) const override {
    switch (attr) {
      case VI_ATTR_TCPIP_ADDR: value->text = address_.c_str(); return VI_SUCCESS;
      case VI_ATTR_TCPIP_HOSTNAME: value->text = host_.c_str(); return VI_SUCCESS;
      case VI_ATTR_TCPIP_PORT: value->number = port_; return VI_SUCCESS;
      case VI_ATTR_TCPIP_DEVICE_NAME: value->text = subAddress_.c_str(); return VI_SUCCESS;
      case VI_ATTR_TCPIP_IS_HISLIP: value->number = VI_TRUE; return VI_SUCCESS;
      case VI_ATTR_TCPIP_HISLIP_VERSION: value->number = visaVersion(version_); return VI_SUCCESS;
      case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN:
        value->number = overlapped_ ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
      case VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB: value->number = maxMessageKb_; return VI_SUCCESS;
      default: return secureAttribute(attr, value);
    }
  }

  // The secure connection's attributes: empty (0, false) on a plain session.
  ViStatus secureAttribute(ViAttr attr, AttrValue* value) const {
    static const SecureInfo plain;
    const SecureInfo& s = secure_ ? *secure_ : plain;
    switch (attr) {
      case VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN: value->number = secure_ ? VI_TRUE : VI_FALSE; break;
      case VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME: value->text = s.issuer.c_str(); break;
      case VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME: value->text = s.subject.c_str(); break;
      case VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE: value->text = s.expires.c_str(); break;
      case VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL: value->number = s.perpetual ? VI_TRUE : VI_FALSE; break;
      case VI_ATTR_TCPIP_SASL_MECHANISM: value->text = s.mechanism.c_str(); break;
      case VI_ATTR_TCPIP_TLS_CIPHER_SUITE: value->text = s.cipher.c_str(); break;
      case VI_ATTR_TCPIP_SERVER_CERT:
        value->text = reinterpret_cast<const char*>(s.certificate.data());
        value->number = s.certificate.size();
        break;
      case VI_ATTR_TCPIP_SERVER_CERT_SIZE: value->number = s.certificate.size(); break;
      default: return VI_ERROR_NSUP_ATTR;
    }
    return VI_SUCCESS;
  }

  // A new mode is negotiated by a device clear; a new maximum message size
  // is announced to the server at once.
  ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
    const Deadline d = Deadline::after(attributeCallMs);
    switch (attr) {
      case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN: {
        const bool want = value == VI_TRUE;
        const ViStatus st = deviceClear(want, d);
        if (st != VI_SUCCESS) return st;
        wantOverlap_ = want;
        return overlapped_ == want ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
      }
      case VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB: {
        if (value == 0 || value > 0xFFFFFFFFu / 1024) return VI_ERROR_NSUP_ATTR_STATE;
        AsyncAnswer a;
        const ViStatus st =
            asyncCall(message(Type::asyncMaximumMessageSize, 0, 0, u64Payload(std::uint64_t(value) * 1024)),
                      Type::asyncMaximumMessageSizeResponse, d, &a);
        std::uint64_t serverMax = 0;
        if (st != VI_SUCCESS) return st;
        if (!getU64Payload(a.payload, &serverMax) || serverMax == 0) return VI_ERROR_IO;
        serverMax_ = serverMax;
        maxMessageKb_ = static_cast<ViUInt32>(value);
        syncIn_.setMaxPayload(std::uint64_t(value) * 1024);
        return VI_SUCCESS;
      }
      // Encryption is chosen at open (a credential named, or the server's
      // demand); what it is can be asked, not changed.
      case VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN:
        return (value == VI_TRUE) == (secure_ != nullptr) ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
      default: return VI_ERROR_NSUP_ATTR;
    }
  }

  // viTerminate: the call waiting on the sync channel ends with VI_ERROR_ABORT.
  void abortCall() override {
    abort_ = true;
  }

  // viClose from another thread: both channels are shut, so any wait ends.
  void interrupt() override {
    closing_ = true;
    shutdownChannels();
  }

  void close() override {
    if (sync_ < 0) return;
    shutdownChannels();
    if (reader_.joinable()) reader_.join();
    ::close(sync_);
    ::close(async_);
    sync_ = async_ = -1;
  }

 private:
  void clearAbort() { abort_ = false; }

  void shutdownChannels() {
    ::shutdown(sync_, SHUT_RDWR);
    ::shutdown(async_, SHUT_RDWR);
  }

  std::uint32_t nextId() {
    const std::uint32_t id = messageId_;
    messageId_ += 2;
    return id;
  }
  std::uint32_t lastId() const { return messageId_ - 2; }
  std::uint8_t takeRmt() { return std::exchange(rmt_, false) ? rmtDelivered : 0; }

  // The next piece of a response into pending_; stale ones and the
  // synchronized mode's Interrupted are passed over.
  ViStatus nextResponse(const Deadline& deadline) {
    Header h;
    for (unsigned passed = 0;; ++passed) {
      // A server that keeps sending what is passed over cannot hold the
      // read past its deadline.
      if (passed > maxPassedLate && deadline.expired()) return VI_ERROR_TMO;
      const Got g = receive(syncCh_, syncIn_, &h, deadline, {&abort_, &lost_});
      if (g != Got::message) return fail(g);
      const auto type = static_cast<Type>(h.type);
      if (type == Type::data || type == Type::dataEnd) {
        // A response to a message older than the ones answers are taken
        // for is stale (synchronized mode: older than the last DataEnd;
        // either mode: sent before the input was discarded).
        if (!idAtOrAfter(h.parameter, acceptFrom_)) {
          ++stalePassed_;
          continue;
        }
        pending_.append(syncIn_.payload());
        pendingEnd_ = type == Type::dataEnd;
        if (!pending_.empty() || pendingEnd_) return VI_SUCCESS;
      } else if (type == Type::error) {
        return statusOf(false, h.control);
      } else if (type == Type::fatalError) {
        return fatal(h.control);
      }
      // Interrupted and anything else: nothing for the reader.
    }
  }

  ViStatus fail(Got g) {
    if (g == Got::badHeader || g == Got::tooLarge || g == Got::closed) {
      // The stream cannot be followed any more: what it still holds is dropped.
      if (g != Got::closed) syncIn_ = Framer(std::uint64_t(maxMessageKb_) * 1024);
      lost_ = true;
      shutdownChannels();
    }
    return closing_ ? VI_ERROR_ABORT : statusOf(g);
  }

  // FatalError: the server closes the session; so does this side.
  ViStatus fatal(std::uint8_t code) {
    lost_ = true;
    shutdownChannels();
    return statusOf(true, code);
  }

  ViStatus lock(std::string_view key, const Deadline& deadline) {
    AsyncAnswer a;
    const ViStatus st = asyncCall(message(Type::asyncLock, lockRequest, millisecondsLeft(deadline), key),
                                  Type::asyncLockResponse, extended(deadline, replyMarginMs), &a);
    if (st != VI_SUCCESS) return st;
    switch (a.header.control) {
      case lockSuccess: return VI_SUCCESS;
      case lockFailure: return VI_ERROR_TMO;
      default: return VI_ERROR_IO;
    }
  }

  ViStatus deviceClear(bool wantOverlap, const Deadline& deadline) {
    AsyncAnswer a;
    ViStatus st = asyncCall(message(Type::asyncDeviceClear, 0, 0), Type::asyncDeviceClearAcknowledge,
                            deadline, &a);
    if (st != VI_SUCCESS) return st;
    pending_.clear();
    pendingEnd_ = false;
    st = syncCh_.send(message(Type::deviceClearComplete, wantOverlap ? preferOverlap : 0, 0), deadline);
    if (st != VI_SUCCESS) return st;
    Header h;
    for (unsigned passed = 0;; ++passed) {
      if (passed > maxPassedLate && deadline.expired()) return VI_ERROR_TMO;
      const Got g = receive(syncCh_, syncIn_, &h, deadline, {&abort_, &lost_});
      if (g != Got::message) return fail(g);
      if (h.type == std::uint8_t(Type::deviceClearAcknowledge)) break;
      if (h.type == std::uint8_t(Type::fatalError)) return fatal(h.control);
      // Data of before the clear, Interrupted: stale.
    }
    overlapped_ = (h.control & preferOverlap) != 0;
    messageId_ = firstMessageId;
    acceptFrom_ = firstMessageId - 2;
    rmt_ = false;
    return VI_SUCCESS;
  }

  // Sends request on the async channel and waits for the response of type
  // `answer` (or the server's Error), up to the deadline. The channel is
  // ordered and answers carry no id: after a call that gave up, its answer
  // may still come, or never. So the next call first sends a fence, an
  // AsyncMaximumMessageSize with the size already agreed (every version
  // has it, nothing changes), whose answer marks where the late ones end:
  // what comes before it is older and dropped, the first answer after it is
  // this call's. One lost answer costs one call; a late one answers none.
  ViStatus asyncCall(const std::vector<std::uint8_t>& request, Type answer, const Deadline& deadline,
                     AsyncAnswer* out) {
    std::lock_guard call(asyncCallMutex_);
    std::unique_lock lock(asyncMutex_);
    if (lost_) return VI_ERROR_CONN_LOST;
    waiting_ = answer;
    answer_ = AsyncAnswer{};
    const bool fence = unanswered_ > 0 || fencing_;
    if (fence) {
      fencing_ = true;
      ++fencesSent_;
    }
    lock.unlock();
    ViStatus st = VI_SUCCESS;
    if (fence) {
      st = asyncCh_.send(message(Type::asyncMaximumMessageSize, 0, 0,
                           u64Payload(std::uint64_t(maxMessageKb_) * 1024)),
                   deadline);
    }
    if (st == VI_SUCCESS) st = asyncCh_.send(request, deadline);
    lock.lock();
    if (st == VI_SUCCESS) {
      const auto done = [&] { return answer_.ready || lost_; };
      if (deadline.infinite()) {
        asyncChanged_.wait(lock, done);
      } else {
        asyncChanged_.wait_until(lock, deadline.at(), done);
      }
      if (answer_.ready) {
        *out = std::move(answer_);
        const auto t = static_cast<Type>(out->header.type);
        if (t == Type::error) st = statusOf(false, out->header.control);
        if (t == Type::fatalError) st = statusOf(true, out->header.control);
      } else {
        st = closing_ ? VI_ERROR_ABORT : lost_ ? VI_ERROR_CONN_LOST : VI_ERROR_TMO;
        ++unanswered_;  // its answer may still come
      }
    } else {
      ++unanswered_;  // a request may have gone in part
    }
    waiting_.reset();
    return st;
  }

  // The async channel's reader: responses to the waiting call, service
  // requests to onEvent. Ends when the channel closes; a lost async channel
  // ends the session, as the protocol has it.
  void readAsync() {
    const Deadline forever = Deadline::after(VI_TMO_INFINITE);
    Header h;
    while (true) {
      const Got g = receive(asyncCh_, asyncIn_, &h, forever);
      if (g != Got::message) break;
      const auto type = static_cast<Type>(h.type);
      if (type == Type::asyncServiceRequest) {
        if (srqEnabled_ && onEvent) onEvent(VI_EVENT_SERVICE_REQ);
        continue;
      }
      if (type == Type::asyncInterrupted) continue;
      std::lock_guard lock(asyncMutex_);
      if (type == Type::fatalError) {
        lost_ = true;
        answer_ = {true, h, std::string(asyncIn_.payload())};
        asyncChanged_.notify_all();
        break;
      }
      if (fencing_) {
        // Answers of earlier calls end with the last fence's own.
        if (type == Type::asyncMaximumMessageSizeResponse && ++fencesAnswered_ == fencesSent_) {
          fencing_ = false;
          unanswered_ = 0;
        }
        continue;
      }
      if (waiting_ && !answer_.ready && (type == *waiting_ || type == Type::error)) {
        answer_ = {true, h, std::string(asyncIn_.payload())};
        asyncChanged_.notify_all();
      } else if (unanswered_ > 0) {
        --unanswered_;  // the late answer of a call that gave up
      }
    }
    // A wait on the sync channel sees lost_ within a slice, after taking
    // what has arrived there (the last response before a drop).
    std::lock_guard lock(asyncMutex_);
    lost_ = true;
    asyncChanged_.notify_all();
  }

  int sync_, async_;
  Channel syncCh_, asyncCh_;  // the async one is its reader's, and callers' to send
  const std::unique_ptr<SecureInfo> secure_;  // null: not encrypted
  std::atomic<bool> abort_{false};  // viTerminate: the call waiting on the sync channel ends
  const std::string host_;
  const std::string subAddress_;
  const std::uint16_t port_;
  const std::string address_;
  const std::uint16_t version_;
  bool overlapped_;
  bool wantOverlap_;  // the mode a device clear asks for
  std::uint64_t serverMax_;
  ViUInt32 maxMessageKb_ = defaultMaxMessageKb;
  Framer syncIn_;
  Framer asyncIn_;  // the reader thread's only

  // The sync channel's state, used by one operation at a time.
  std::uint32_t messageId_ = firstMessageId;
  // Responses are taken from this message id on; older ones are stale.
  std::uint32_t acceptFrom_ = firstMessageId - 2;
  unsigned stalePassed_ = 0;  // stale responses passed over, for the trace
  bool rmt_ = false;  // a whole response was read since the last message went
  std::string pending_;
  bool pendingEnd_ = false;

  std::mutex asyncCallMutex_;  // one async call at a time
  std::mutex asyncMutex_;
  std::condition_variable asyncChanged_;
  std::optional<Type> waiting_;
  AsyncAnswer answer_;
  unsigned unanswered_ = 0;  // requests of calls that gave up, whose answers may still come
  bool fencing_ = false;     // a fence went ahead of the request: earlier answers end at its answer
  unsigned fencesSent_ = 0, fencesAnswered_ = 0;
  std::atomic<bool> lost_{false};
  std::atomic<bool> closing_{false};  // the session is closing: a blocked call ends as aborted
  std::atomic<bool> srqEnabled_{false};
  std::thread reader_;
};

// Connects one channel and exchanges its first message pair.
int openChannel(const HislipAddress& name, const std::vector<std::uint8_t>& hello, Type answer,
                const Deadline& deadline, Framer* in, Header* h, OpenFailure* why) {
  const int fd = connectTcp(name.host.host, name.port, name.host.ipv6Literal, deadline, why);
  if (fd < 0) return -1;
  why->status = sendAll(fd, hello, deadline);
  Got g = Got::failed;
  if (why->status == VI_SUCCESS) {
    Channel channel(fd);
    g = receive(channel, *in, h, deadline);
    why->status = statusOf(g);
  }
  if (g == Got::message && h->type == std::uint8_t(Type::fatalError)) {
    why->status = statusOf(true, h->control);
    why->reason = h->control == std::uint8_t(Fatal::badInitialization) ? "no such HiSLIP sub-address"
                                                                       : "refused by the server";
  } else if (g == Got::message && h->type != std::uint8_t(answer)) {
    why->status = VI_ERROR_IO;
    why->reason = "not a HiSLIP server";
  } else if (g != Got::message) {
    why->reason = g == Got::timeout ? "HiSLIP handshake not answered" : "HiSLIP handshake failed";
    if (g == Got::badHeader) why->reason = "not a HiSLIP server";
  }
  if (why->status != VI_SUCCESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The next message of a channel during the secure set-up, Error and
// FatalError turned into the failure they are.
ViStatus expect(Channel& channel, Framer& in, Header* h, Type wanted, const Deadline& deadline,
                const char* what, SecureFailure* why) {
  const Got g = receive(channel, in, h, deadline);
  if (g != Got::message) {
    return why->set(statusOf(g), std::string(what) + (g == Got::timeout ? ": no answer in time" : ": connection lost"));
  }
  if (h->type == std::uint8_t(Type::fatalError)) {
    const bool secure = h->control == std::uint8_t(Fatal::secureConnectionFailed);
    return why->set(secure ? VI_ERROR_NPERMISSION : statusOf(true, h->control),
                    std::string(what) + ": the server ended the session (" +
                        (secure ? "secure connection failed" : "fatal error " + std::to_string(h->control)) + ")");
  }
  if (h->type == std::uint8_t(Type::error)) {
    if (h->control == std::uint8_t(Nonfatal::authenticationFailed)) {
      return why->set(VI_ERROR_NPERMISSION, std::string(what) + ": authentication failed");
    }
    return why->set(statusOf(false, h->control), std::string(what) + ": the server answered an error");
  }
  if (h->type != std::uint8_t(wanted)) {
    return why->set(VI_ERROR_IO, std::string(what) + ": unexpected message type " + std::to_string(h->type));
  }
  return VI_SUCCESS;
}

constexpr unsigned maxSaslRounds = 16;
constexpr std::uint32_t noMessageYet = firstMessageId - 2;

// The secure connection, at open: TLS on the async channel, then on the sync
// channel, then SASL on the sync channel. Every wait within the deadline.
ViStatus establishSecure(const HislipAddress& name, Channel& sync, Channel& async, Framer& syncIn,
                         Framer& asyncIn, const Credential& cred, const Deadline& deadline, SecureInfo* info,
                         SecureFailure* why) {
  const std::string hostPort = name.host.host + ":" + std::to_string(name.port);
  Header h;
  // AsyncStartTLS names the last message sent and received (none yet).
  for (;;) {
    ViStatus st = async.send(message(Type::asyncStartTls, 0, noMessageYet, u32Payload(noMessageYet)), deadline);
    if (st != VI_SUCCESS) return why->set(st, "starting TLS: connection lost");
    st = expect(async, asyncIn, &h, Type::asyncStartTlsResponse, deadline, "starting TLS", why);
    if (st != VI_SUCCESS) return st;
    if (h.control == tlsSuccess) break;
    if (h.control != tlsBusy) return why->set(VI_ERROR_IO, "the server refused to start TLS");
    if (deadline.expired()) return why->set(VI_ERROR_TMO, "the server stayed busy and did not start TLS");
    ::usleep(20000);
  }
  async.tls = TlsStream::connect(async.fd, name.host.host, &cred, asyncIn.takeBuffered(), deadline, why);
  if (!async.tls) return why->status;
  if (async.tls->verifyPeer(hostPort, &cred, info, why) != VI_SUCCESS) return why->status;
  ViStatus st = sync.send(message(Type::startTls, 0, noMessageYet), deadline);
  if (st != VI_SUCCESS) return why->set(st, "starting TLS on the sync channel: connection lost");
  sync.tls = TlsStream::connect(sync.fd, name.host.host, &cred, syncIn.takeBuffered(), deadline, why);
  if (!sync.tls) return why->status;
  SecureInfo syncInfo;
  if (sync.tls->verifyPeer(hostPort, &cred, &syncInfo, why) != VI_SUCCESS) return why->status;
  if (syncInfo.certificate != info->certificate) {
    return why->set(VI_ERROR_SERVER_CERT_UNTRUSTED, "certificate refused: the two channels of " + hostPort +
                                                        " presented different certificates");
  }

  // SASL: the server's list, the mechanism, then the exchange.
  st = sync.send(message(Type::getSaslMechanismList, 0, 0), deadline);
  if (st == VI_SUCCESS) st = expect(sync, syncIn, &h, Type::getSaslMechanismListResponse, deadline, "authenticating", why);
  if (st != VI_SUCCESS) return why->status != VI_SUCCESS ? why->status : why->set(st, "authenticating: connection lost");
  const std::string list(syncIn.payload());
  SaslClient sasl;
  if (sasl.start(list, cred, *sync.tls, why) != VI_SUCCESS) return why->status;
  info->mechanism = sasl.mechanism();
  std::string out;
  bool done = false;
  if (sasl.step({}, &out, &done, why) != VI_SUCCESS) return why->status;
  st = sync.send(message(Type::authenticationStart, 0, 0, sasl.mechanism()), deadline);
  if (st == VI_SUCCESS) st = sync.send(message(Type::authenticationExchange, 0, 0, out), deadline);
  const std::string who = "as '" + cred.entry.user + "' with " + sasl.mechanism();
  for (unsigned round = 0; st == VI_SUCCESS; ++round) {
    if (round == maxSaslRounds) return why->set(VI_ERROR_IO, "authentication did not end after 16 rounds");
    const Got g = receive(sync, syncIn, &h, deadline);
    if (g != Got::message) {
      return why->set(statusOf(g), "authenticating " + who + (g == Got::timeout ? ": no answer in time" : ": connection lost"));
    }
    if (h.type == std::uint8_t(Type::authenticationExchange)) {
      if (sasl.step(syncIn.payload(), &out, &done, why) != VI_SUCCESS) return why->status;
      st = sync.send(message(Type::authenticationExchange, 0, 0, out), deadline);
      continue;
    }
    if (h.type == std::uint8_t(Type::authenticationResult)) {
      if ((h.control & authenticationSucceeded) == 0) {
        return why->set(VI_ERROR_NPERMISSION, "authentication failed " + who);
      }
      // The server's last word (SCRAM's signature) may come with the result.
      if (!syncIn.payload().empty() && !done &&
          sasl.step(syncIn.payload(), &out, &done, why) != VI_SUCCESS) {
        return why->status;
      }
      if (!done) {
        return why->set(VI_ERROR_NPERMISSION, "authentication refused " + who +
                                                  ": the server did not prove it knows the secret");
      }
      return VI_SUCCESS;
    }
    // Error, FatalError, anything else: what expect makes of it.
    if (h.type == std::uint8_t(Type::error) && h.control == std::uint8_t(Nonfatal::authenticationFailed)) {
      return why->set(VI_ERROR_NPERMISSION, "authentication failed " + who);
    }
    if (h.type == std::uint8_t(Type::fatalError)) {
      return why->set(h.control == std::uint8_t(Fatal::secureConnectionFailed) ? VI_ERROR_NPERMISSION
                                                                               : statusOf(true, h.control),
                      "authenticating " + who + ": the server ended the session");
    }
    return why->set(h.type == std::uint8_t(Type::error) ? statusOf(false, h.control) : VI_ERROR_IO,
                    "authenticating " + who + ": unexpected message type " + std::to_string(h.type));
  }
  return why->set(st, "authenticating " + who + ": connection lost");
}

}  // namespace

std::unique_ptr<Transport> openHislipLink(const ResourceName& resource, const Deadline& deadline,
                                          OpenFailure* why) {
  const auto& name = resource.addressAs<HislipAddress>();
  SecureFailure secureWhy;
  const auto failSecure = [&](int syncFd, int asyncFd) -> std::unique_ptr<Transport> {
    if (syncFd >= 0) ::close(syncFd);
    if (asyncFd >= 0) ::close(asyncFd);
    why->status = secureWhy.status;
    why->reason = keepReason(secureWhy.why);
    return nullptr;
  };
  // The credential first: a store that cannot be used costs no connection.
  std::unique_ptr<Credential> cred;
  if (!name.credential.empty()) {
    cred = std::make_unique<Credential>();
    if (loadCredential(name.credential, deadline, cred.get(), &secureWhy) != VI_SUCCESS) return failSecure(-1, -1);
  }

  Framer syncIn(initPayloadCap);
  Header h;
  const int syncFd = openChannel(name,
                                 message(Type::initialize, 0, initializeParameter(version20, clientVendor),
                                         name.subAddress),
                                 Type::initializeResponse, deadline, &syncIn, &h, why);
  if (syncFd < 0) return nullptr;
  const std::uint16_t version = upper16(h.parameter);
  const std::uint16_t session = lower16(h.parameter);
  const bool overlapped = (h.control & preferOverlap) != 0;
  // The feature bits are 2.0's; a 1.x server's other bits mean nothing.
  const bool serverRequires =
      version >= version20 && (h.control & (encryptionMandatory | initialEncryption)) != 0;
  const auto refuse = [&](ViStatus status, const char* reason) -> std::unique_ptr<Transport> {
    ::close(syncFd);
    why->status = status;
    why->reason = reason;
    return nullptr;
  };
  if (version != version10 && version != version11 && version != version20) {
    return refuse(VI_ERROR_NSUP_OPER, "no HiSLIP version in common with the server");
  }
  if (serverRequires && !cred) {
    return refuse(VI_ERROR_NPERMISSION,
                  "the server requires an encrypted, authenticated connection: name a credential "
                  "(TCPIP0::NAME@host::hislip0::INSTR)");
  }

  Framer asyncIn(asyncPayloadCap);
  const int asyncFd = openChannel(name, message(Type::asyncInitialize, 0, session),
                                  Type::asyncInitializeResponse, deadline, &asyncIn, &h, why);
  if (asyncFd < 0) {
    ::close(syncFd);
    return nullptr;
  }
  const bool secureOffered = version >= version20 && (h.control & secureConnectionSupported) != 0;
  Channel syncChannel(syncFd), asyncChannel(asyncFd);
  std::unique_ptr<SecureInfo> secure;
  if (cred) {
    if (!secureOffered) {
      secureWhy.set(VI_ERROR_NSUP_OPER, "credential '" + name.credential +
                                            "' named, but the server offers no secure connection");
      return failSecure(syncFd, asyncFd);
    }
    secure = std::make_unique<SecureInfo>();
    if (establishSecure(name, syncChannel, asyncChannel, syncIn, asyncIn, *cred, deadline, secure.get(),
                        &secureWhy) != VI_SUCCESS) {
      return failSecure(syncFd, asyncFd);
    }
  }
  // The largest message each side takes (over TLS when it is on).
  why->status = asyncChannel.send(message(Type::asyncMaximumMessageSize, 0, 0,
                                          u64Payload(std::uint64_t(defaultMaxMessageKb) * 1024)),
                                  deadline);
  Got g = Got::failed;
  if (why->status == VI_SUCCESS) g = receive(asyncChannel, asyncIn, &h, deadline);
  std::uint64_t serverMax = 0;
  if (why->status != VI_SUCCESS || g != Got::message ||
      h.type != std::uint8_t(Type::asyncMaximumMessageSizeResponse) ||
      !getU64Payload(asyncIn.payload(), &serverMax) || serverMax == 0) {
    ::close(asyncFd);
    return refuse(g == Got::timeout ? VI_ERROR_TMO : VI_ERROR_IO, "maximum message size not agreed");
  }
  syncIn.setMaxPayload(std::uint64_t(defaultMaxMessageKb) * 1024);
  why->status = VI_SUCCESS;
  return std::make_unique<HislipLink>(name, std::move(syncChannel), std::move(asyncChannel), std::move(syncIn),
                                      std::move(asyncIn), version, overlapped, serverMax, std::move(secure));
}

}  // namespace kelox::visa
