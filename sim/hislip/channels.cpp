// The sync channel (messages, triggers, the end of a device clear) and the
// async channel (locks, status, clear, remote/local) of a session.
#include "hislip/channels.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace kelox::sim::hislip {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int firstMessageMs = 10000;         // a connection that says nothing is closed
constexpr int catchUpWaitMs = 1000;  // for the sync channel to catch up (release, status)
constexpr std::uint16_t serverVendor = 0x4B58;  // "KX"
constexpr std::size_t readChunk = 65536;
// The longest a message held back by another session's lock sleeps before it looks again, even if
// no notification comes.
constexpr auto accessPoll = std::chrono::milliseconds(100);

// Sends all the bytes or returns false. send may take only part of them, so done marks where the
// next call goes on. After a failure part of a message may be out, which leaves the stream
// unusable; callers that go on to serve the channel end it on false.
bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would by default end the whole process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool sendMessage(int fd, Type t, std::uint8_t control, std::uint32_t parameter,
                 std::string_view payload = {}) {
  return sendAll(fd, message(t, control, parameter, payload));
}

void sendFatal(int fd, Fatal code, std::string_view text) {
  sendMessage(fd, Type::fatalError, static_cast<std::uint8_t>(code), 0, text);
}
void sendError(int fd, Nonfatal code, std::string_view text) {
  sendMessage(fd, Type::error, static_cast<std::uint8_t>(code), 0, text);
}

// After fatal the peer has already been told why; closed covers a hang-up, a read error, the stop
// descriptor and a passed time limit. Callers end the channel on both.
enum class Next { message, closed, fatal };

// The next message on fd: waits for bytes (and for the stop descriptor),
// up to limitMs (-1: no limit). A bad header or an oversize payload is
// answered with FatalError here.
Next nextMessage(int fd, int stopFd, Framer& f, Header* h, int limitMs = -1) {
  const auto until = Clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
  while (true) {
    // The framer is asked before poll, because one recv can bring several messages. Waiting first
    // would leave a complete message in the buffer until the peer sent something more.
    switch (f.next(h)) {
      case Framer::Result::message: return Next::message;
      case Framer::Result::badHeader:
        sendFatal(fd, Fatal::badHeader, "the message does not start with HS");
        return Next::fatal;
      case Framer::Result::tooLarge:
        sendFatal(fd, Fatal::badHeader, "payload length over the maximum message size");
        return Next::fatal;
      case Framer::Result::needMore: break;
    }
    int wait = -1;
    if (limitMs >= 0) {
      // Rounded up, so 0.4 ms left becomes a wait of 1 ms. Rounding down would give 0 and close
      // the connection before its time was over.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return Next::closed;
      wait = static_cast<int>(left);
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int n = ::poll(p, 2, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p[1].revents & POLLIN)) return Next::closed;
    // A time-out goes round once more: the framer still needs bytes, and the deadline test above
    // then returns closed.
    if (n == 0) continue;
    std::uint8_t* room = f.reserve(readChunk);
    const ssize_t got = ::recv(fd, room, readChunk, 0);
    // The reserved room is committed even when recv failed, with 0 bytes, so that nothing unread
    // counts as input. EINTR and EAGAIN only lead to another round.
    f.commit(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return Next::closed;
  }
}

// Needs the device mutex. takeRequest clears the request as it is read, so with a response pending
// a first status query gives 0x10 + 0x40 = 0x50 and the next gives 0x10. The request belongs to
// the device, so whichever session asks first takes it from the others too.
std::uint8_t statusByte(Session& s, bool takeRequest) {
  std::uint8_t stb = 0;
  if (s.responsePending) stb |= stbMessageAvailable;
  if (takeRequest ? std::exchange(s.device.serviceRequest, false) : s.device.serviceRequest) {
    stb |= stbServiceRequest;
  }
  return stb;
}

// Callable from either channel's thread: asyncWrite keeps two messages from mixing their bytes.
// Without an async channel the message is dropped, and a failed send is not reported.
void sendAsync(Session& s, Type t, std::uint8_t control, std::uint32_t parameter,
               std::string_view payload = {}) {
  std::lock_guard lock(s.asyncWrite);
  if (s.asyncFd >= 0) sendMessage(s.asyncFd, t, control, parameter, payload);
}

// Whether s may use its device (device mutex held): no lock, or one it holds.
bool mayAccess(const Session& s) {
  const Device& d = s.device;
  // The exclusive lock is tested first, since it also shuts out sessions that hold the shared lock
  // beside it.
  if (d.exclusiveOwner != 0) return d.exclusiveOwner == s.id;
  return d.sharedHolders.empty() || d.sharedHolders.count(s.id) != 0;
}

// Whether s may have the lock it asks for (device mutex held). A session
// holding the shared lock may add the exclusive one.
bool mayLock(const Session& s, std::string_view key) {
  const Device& d = s.device;
  if (d.exclusiveOwner != 0 && d.exclusiveOwner != s.id) return false;
  // An empty key asks for the exclusive lock, any other for the shared one. If sessions 3 and 5
  // share a lock, 3 may add the exclusive lock, but session 7 may not have it until both have let
  // go. Session 7 may join the shared lock with the same key, as long as no other session holds
  // the exclusive one.
  if (key.empty()) {
    return d.sharedHolders.empty() || d.sharedHolders.count(s.id) != 0;
  }
  return d.sharedHolders.empty() || d.sharedKey == key;
}

// Runs on the thread of the sync connection, one message at a time: each is carried out and
// answered before the next is read. It meets the async channel's thread only through the Session
// and its Device.
class SyncChannel {
 public:
  SyncChannel(int fd, std::shared_ptr<Session> s, Sessions& all, int stopFd)
      : fd_(fd), s_(std::move(s)), all_(all), stopFd_(stopFd) {}

  void run(Framer& f) {
    // Until now the framer had the small limit meant for the first message, which data messages
    // would soon exceed.
    f.setMaxPayload(serverMaxMessage);
    Header h;
    while (true) {
      if (nextMessage(fd_, stopFd_, f, &h) != Next::message) return;
      const auto type = static_cast<Type>(h.type);
      if (type == Type::data || type == Type::dataEnd || type == Type::trigger) {
        // Interrupts and service requests travel on the async channel, so commands are refused
        // until it is there.
        if (!asyncReady()) {
          sendFatal(fd_, Fatal::channelsNotReady, "no async channel for this session yet");
          return;
        }
        if (!handleMessage(type, h, f.payload())) return;
      } else if (type == Type::deviceClearComplete) {
        // Finishes the clear begun by AsyncDeviceClear. The client's control bit settles the mode,
        // and both message ids and line input start afresh; a new splitter throws away half a line
        // left from before the clear.
        std::unique_lock lock(s_->device.mutex);
        s_->overlapped = (h.control & preferOverlap) != 0;
        s_->clearing = false;
        s_->responsePending = false;
        s_->afterEnd = true;
        // Message ids go up in steps of two, so this is the id just before the first one. A status
        // query naming firstMessageId then waits until that message is handled.
        s_->lastId = firstMessageId - 2;
        s_->lines = LineSplitter(static_cast<std::size_t>(all_.options.maxLine));
        s_->partialLine = false;
        const std::uint8_t features = s_->overlapped ? preferOverlap : 0;
        // Sending can block on a slow peer, so the mutex is released first; otherwise every
        // session of this device would wait too.
        lock.unlock();
        if (!sendMessage(fd_, Type::deviceClearAcknowledge, features, 0)) return;
      } else if (h.type > lastKnownType && h.type >= firstVendorType) {
        sendError(fd_, Nonfatal::unknownVendorType, "no vendor-defined messages here");
      } else {
        sendError(fd_, Nonfatal::unknownType, "not a message for the sync channel");
      }
    }
  }

 private:
  bool asyncReady() {
    std::lock_guard lock(s_->asyncWrite);
    return s_->asyncFd >= 0;
  }

  // Data, DataEnd or Trigger: runs the lines (once the session may use the
  // device) and sends the replies as one response with the message's id.
  bool handleMessage(Type type, const Header& h, std::string_view payload) {
    Device& d = s_->device;
    std::string reply;
    int delayMs = 0;
    bool drop = false;
    bool asked = false;
    bool interrupted = false;
    {
      std::unique_lock lock(d.mutex);
      while (!mayAccess(*s_) && !all_.stopping() && !s_->closed) d.changed.wait_for(lock, accessPoll);
      if (all_.stopping() || s_->closed) return false;
      // Must come before the interrupt test: this flag says the client has read the last response,
      // so nothing is left to interrupt.
      if (h.control & rmtDelivered) s_->responsePending = false;
      // Synchronized mode: a new message while a response is still unread
      // interrupts that response.
      if (!s_->overlapped && s_->afterEnd && s_->responsePending) {
        s_->responsePending = false;
        interrupted = true;
      }
      s_->afterEnd = type != Type::data;
      if (type != Type::trigger) {
        // The lease lasts to the end of this block, so all lines of the payload run without
        // another front end in between, and it is gone before anything is sent or delayed.
        const Supply::Lease sim = d.supply.lease();
        // An empty payload leaves the flag alone, so a bare DataEnd still ends a line that an
        // earlier Data began.
        if (!payload.empty()) s_->partialLine = payload.back() != '\n';
        std::vector<ReceivedLine> lines = s_->lines.feed(payload);
        // "SIM:TIME?" sent without a line feed gets one here and runs. With its own line feed the
        // flag is false, which avoids feeding an extra empty line.
        if (type == Type::dataEnd && s_->partialLine) {
          for (ReceivedLine& l : s_->lines.feed("\n")) lines.push_back(std::move(l));
          s_->partialLine = false;  // END ends the line
        }
        // One message gives one response: replies are joined in order, the longest delay holds for
        // all of them (100 and 300 ms give 300), and a single drop is enough to close.
        for (ReceivedLine& line : lines) {
          Outcome o = line.overlong ? s_->client.handleOverlongLine() : s_->client.handleLine(line.text);
          if (!o.note.empty()) all_.log.line(d.name + ": " + printable(o.note));
          reply += o.reply;
          delayMs = std::max(delayMs, o.delayMs);
          drop = drop || o.drop;
        }
        // Taken and cleared while the lease is held, so that one request is raised once.
        asked = std::exchange(sim->serviceRequest, false);
      }
    }
    if (interrupted) {
      sendAsync(*s_, Type::asyncInterrupted, 0, h.parameter);
      if (!sendMessage(fd_, Type::interrupted, 0, h.parameter)) return false;
    }
    if (asked) raiseServiceRequest();
    {
      // Handled: a status query or lock release naming this message may be
      // answered now, after any service request it raised.
      std::lock_guard lock(d.mutex);
      s_->lastId = h.parameter;
      // Set before the notification, so a status query waiting for this message sees the response
      // announced. A delayed reply is not announced until sendResponse starts on it.
      if (!reply.empty() && delayMs == 0 && !s_->clearing) s_->responsePending = true;  // MAV
      d.changed.notify_all();
    }
    if (!reply.empty()) {
      if (delayMs > 0 && !waitOrClear(delayMs)) return false;
      if (!sendResponse(reply, h.parameter)) return false;
    }
    // On a drop the reply has gone out by now; false ends run, and serveSync then closes the
    // session with both channels.
    return !drop;
  }

  // The delay fault; false when the server stops. A clear meanwhile drops
  // the reply (sendResponse sees clearing).
  bool waitOrClear(int ms) {
    std::unique_lock lock(s_->device.mutex);
    // The mutex is free during the wait, which is how the async thread can set clearing and cut
    // the delay short. Only this thread resets clearing, in run, so it is still set when
    // sendResponse looks.
    s_->device.changed.wait_for(lock, std::chrono::milliseconds(ms),
                                [&] { return all_.stopping() || s_->clearing || s_->closed; });
    return !all_.stopping() && !s_->closed;
  }

  // Data messages of the client's maximum size, the last one DataEnd.
  bool sendResponse(std::string_view reply, std::uint32_t id) {
    std::uint64_t max;
    {
      std::lock_guard lock(s_->device.mutex);
      // Not a failure: the reply is dropped and the channel goes on reading, up to the
      // DeviceClearComplete that ends the clear.
      if (s_->clearing) return true;
      s_->responsePending = true;
      // At least 1, because a client maximum of 0 would make the loop below remove nothing and
      // never end.
      max = std::max<std::uint64_t>(s_->clientMaxMessage, 1);
    }
    // A 10 byte reply with a maximum of 4 goes out as Data 4, Data 4, DataEnd 2. One of 8 bytes
    // goes as Data 4, DataEnd 4, since an exact fit is left for DataEnd.
    while (reply.size() > max) {
      if (!sendMessage(fd_, Type::data, 0, id, reply.substr(0, max))) return false;
      reply.remove_prefix(max);
    }
    return sendMessage(fd_, Type::dataEnd, 0, id, reply);
  }

  // Tells every session of the device. The flag is set first so that each status byte carries it,
  // and statusByte is told not to take it. The sends follow after the mutex is released, and the
  // shared pointers keep the sessions alive until then.
  void raiseServiceRequest() {
    Device& d = s_->device;
    std::vector<std::pair<std::shared_ptr<Session>, std::uint8_t>> targets;
    {
      std::lock_guard lock(d.mutex);
      d.serviceRequest = true;
      for (const auto& other : all_.of(d)) targets.emplace_back(other, statusByte(*other, false));
    }
    for (const auto& [other, stb] : targets) sendAsync(*other, Type::asyncServiceRequest, stb, 0);
  }

  const int fd_;
  std::shared_ptr<Session> s_;
  Sessions& all_;
  const int stopFd_;
};

// Runs on the thread of the async connection, so locks, status and clear are still answered while
// the sync thread waits for a lock or a delay.
class AsyncChannel {
 public:
  AsyncChannel(int fd, std::shared_ptr<Session> s, Sessions& all, const ServerSettings& settings,
               int stopFd)
      : fd_(fd), s_(std::move(s)), all_(all), settings_(settings), stopFd_(stopFd) {}

  void run(Framer& f) {
    f.setMaxPayload(serverMaxMessage);
    Header h;
    while (true) {
      if (nextMessage(fd_, stopFd_, f, &h) != Next::message) return;
      if (!handle(h, f.payload())) return;
    }
  }

 private:
  bool reply(Type t, std::uint8_t control, std::uint32_t parameter, std::string_view payload = {}) {
    std::lock_guard lock(s_->asyncWrite);
    return sendMessage(fd_, t, control, parameter, payload);
  }

  bool handle(const Header& h, std::string_view payload) {
    Device& d = s_->device;
    switch (static_cast<Type>(h.type)) {
      case Type::asyncMaximumMessageSize: {
        std::uint64_t max = 0;
        if (!getU64Payload(payload, &max)) {
          sendError(fd_, Nonfatal::unidentified, "the maximum message size takes 8 bytes");
          return true;
        }
        {
          std::lock_guard lock(d.mutex);
          s_->clientMaxMessage = max;
        }
        if (!reply(Type::asyncMaximumMessageSizeResponse, 0, 0, u64Payload(serverMaxMessage))) {
          return false;
        }
        // With the fault on, the channel ends right after this answer, and endSession takes the
        // sync channel down with it.
        return !settings_.dropAsync;
      }
      case Type::asyncLock: return lock(h, payload);
      case Type::asyncLockInfo: {
        std::unique_lock lock(d.mutex);
        const bool exclusive = d.exclusiveOwner != 0;
        // A set, so a session that holds both locks counts once: holders 3 and 5 with 3 as
        // exclusive owner give 2.
        std::set<std::uint16_t> holders = d.sharedHolders;
        if (exclusive) holders.insert(d.exclusiveOwner);
        lock.unlock();
        return reply(Type::asyncLockInfoResponse, exclusive ? 1 : 0,
                     static_cast<std::uint32_t>(holders.size()));
      }
      case Type::asyncRemoteLocalControl:
        if (h.control > 6) {
          sendError(fd_, Nonfatal::unknownControl, "remote/local codes are 0 to 6");
          return true;
        }
        // The codes are acknowledged and change no state here.
        return reply(Type::asyncRemoteLocalResponse, 0, 0);
      case Type::asyncDeviceClear: {
        {
          std::lock_guard lock(d.mutex);
          // Wakes a delayed reply, and makes sendResponse drop it. The flag stays up until the
          // sync channel reads DeviceClearComplete.
          s_->clearing = true;
          s_->responsePending = false;
          d.changed.notify_all();
        }
        return reply(Type::asyncDeviceClearAcknowledge, settings_.preferOverlap ? preferOverlap : 0, 0);
      }
      case Type::asyncStatusQuery: {
        std::uint8_t stb;
        {
          // The status after the message the query names has been handled.
          std::unique_lock lock(d.mutex);
          // The two channels are separate connections, so a query can overtake the message it
          // names. After a second the answer goes out with the status as it then stands.
          d.changed.wait_for(lock, std::chrono::milliseconds(catchUpWaitMs), [&] {
            return idAtOrAfter(s_->lastId, h.parameter) || all_.stopping() || s_->closed;
          });
          if (h.control & rmtDelivered) s_->responsePending = false;
          stb = statusByte(*s_, true);
        }
        return reply(Type::asyncStatusResponse, stb, 0);
      }
      default:
        if (h.type >= firstVendorType) {
          sendError(fd_, Nonfatal::unknownVendorType, "no vendor-defined messages here");
        } else {
          sendError(fd_, Nonfatal::unknownType, "not a message for the async channel");
        }
        return true;
    }
  }

  // AsyncLock: a request waits up to its time-out for the lock; a release
  // first lets the sync channel handle the message it names.
  bool lock(const Header& h, std::string_view key) {
    Device& d = s_->device;
    std::unique_lock lock(d.mutex);
    std::uint8_t result = lockFailure;
    if (h.control == lockRequest) {
      const auto until = Clock::now() + std::chrono::milliseconds(h.parameter);
      // The parameter is the time-out in milliseconds; 0 tests the lock once and answers at once.
      // The mutex is free during the wait, so the owner can release.
      const bool got = d.changed.wait_until(lock, until, [&] {
        return mayLock(*s_, key) || all_.stopping() || s_->closed;
      });
      // The wait also ends on a stop or a close, so got alone does not show that the lock is free.
      if (got && mayLock(*s_, key)) {
        if (key.empty()) {
          d.exclusiveOwner = s_->id;
        } else {
          d.sharedHolders.insert(s_->id);
          d.sharedKey.assign(key);
        }
        result = lockSuccess;
      }
    } else if (h.control == lockRelease) {
      d.changed.wait_for(lock, std::chrono::milliseconds(catchUpWaitMs), [&] {
        return idAtOrAfter(s_->lastId, h.parameter) || all_.stopping() || s_->closed;
      });
      // The exclusive lock goes first. A session holding both needs two releases, and the result
      // tells the client which lock it gave up.
      if (d.exclusiveOwner == s_->id) {
        d.exclusiveOwner = 0;
        result = lockSuccess;
      } else if (d.sharedHolders.erase(s_->id) != 0) {
        // With the last holder gone the key is forgotten, and the next shared lock may bring
        // another.
        if (d.sharedHolders.empty()) d.sharedKey.clear();
        result = lockSharedReleased;
      } else {
        result = lockError;
      }
      d.changed.notify_all();
    } else {
      lock.unlock();
      sendError(fd_, Nonfatal::unknownControl, "AsyncLock takes 0 (release) or 1 (request)");
      return true;
    }
    lock.unlock();
    return reply(Type::asyncLockResponse, result, 0);
  }

  const int fd_;
  std::shared_ptr<Session> s_;
  Sessions& all_;
  const ServerSettings& settings_;
  const int stopFd_;
};

// Ends the other channel of a session whose channel went.
void endSession(Session& s, Sessions& all) {
  all.close(s.id);
  {
    std::lock_guard lock(s.asyncWrite);
    // shutdown wakes the other thread from poll or recv but keeps the descriptor open; each thread
    // closes its own in serveConnection. A close here could let the number be reused while that
    // thread still reads from it.
    if (s.asyncFd >= 0) ::shutdown(s.asyncFd, SHUT_RDWR);
    if (s.syncFd >= 0) ::shutdown(s.syncFd, SHUT_RDWR);
  }
}

void serveSync(int fd, Framer& f, const Header& h, std::string_view subAddress, Sessions& all,
               const ServerSettings& settings, int stopFd) {
  Device* d = all.find(subAddress);
  if (d == nullptr) {
    sendFatal(fd, Fatal::badInitialization, "no such sub-address");
    return;
  }
  std::shared_ptr<Session> s = all.open(*d);
  if (!s) {
    sendFatal(fd, Fatal::tooManyClients, "every session id is in use");
    return;
  }
  // The lower of the two versions; a 1.0 client gets 1.0.
  const std::uint16_t version = std::min(upper16(h.parameter), version11);
  {
    std::lock_guard lock(d->mutex);
    s->version = version;
    s->overlapped = settings.preferOverlap;
  }
  {
    std::lock_guard lock(s->asyncWrite);
    s->syncFd = fd;
  }
  // The answer carries the session id, which the client must quote in AsyncInitialize to join its
  // second connection to this session.
  if (sendMessage(fd, Type::initializeResponse, settings.preferOverlap ? preferOverlap : 0,
                  initializeParameter(version, s->id))) {
    SyncChannel(fd, s, all, stopFd).run(f);
  }
  endSession(*s, all);
  // Cleared before serveConnection closes fd, and under the same mutex as endSession, so the other
  // thread cannot shut down a descriptor number that has since been given to another connection.
  std::lock_guard lock(s->asyncWrite);
  s->syncFd = -1;
}

void serveAsync(int fd, Framer& f, const Header& h, Sessions& all, const ServerSettings& settings, int stopFd) {
  std::shared_ptr<Session> s = all.find(lower16(h.parameter));
  bool taken = !s;
  if (s) {
    // Testing and claiming happen under one lock, so of two connections naming the same session
    // only one becomes its async channel.
    std::lock_guard lock(s->asyncWrite);
    taken = s->asyncFd >= 0;
    if (!taken) s->asyncFd = fd;
  }
  if (taken) {
    sendFatal(fd, Fatal::badInitialization, "no session waits for an async channel with this id");
    return;
  }
  if (sendMessage(fd, Type::asyncInitializeResponse, 0, serverVendor)) {
    AsyncChannel(fd, s, all, settings, stopFd).run(f);
  }
  endSession(*s, all);
  std::lock_guard lock(s->asyncWrite);
  s->asyncFd = -1;
}

}  // namespace

void serveConnection(int fd, Sessions& all, const ServerSettings& settings, int stopFd) {
  Framer f(256);  // Initialize carries a sub-address only
  Header h;
  // The time limit holds for this first message only; later ones may be any time apart.
  if (nextMessage(fd, stopFd, f, &h, firstMessageMs) == Next::message) {
    const std::string subAddress(f.payload());
    switch (static_cast<Type>(h.type)) {
      case Type::initialize: serveSync(fd, f, h, subAddress, all, settings, stopFd); break;
      case Type::asyncInitialize: serveAsync(fd, f, h, all, settings, stopFd); break;
      default: sendFatal(fd, Fatal::badInitialization, "a connection starts with Initialize or AsyncInitialize");
    }
  }
  ::close(fd);
}

}  // namespace kelox::sim::hislip
