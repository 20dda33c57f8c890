#include "serve/visa_device.hpp"

#include <visa.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "names.hpp"
#include "serve/messages.hpp"

namespace kelox::tool::serve {

using server::Clock;
using server::Deadline;
using server::Outcome;
using server::ReadResult;

namespace {

constexpr std::uint8_t kMav = 0x10;  // status byte: message available
constexpr std::uint8_t kRqs = 0x40;  // status byte: service requested
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxQueued = 4096;  // requests of all sessions waiting at once
constexpr auto kReopenFirst = std::chrono::milliseconds(200);
constexpr auto kReopenMost = std::chrono::seconds(2);
// How long the upstream thread stays awake after an exchange.
constexpr auto kAwake = std::chrono::microseconds(200);

std::string statusName(ViStatus status) {
  if (const kelox::visa::StatusInfo* info = kelox::visa::findStatus(status)) return info->name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
  return hex;
}

// The connection to the instrument is gone; any other failure leaves it usable.
bool isLost(ViStatus status) { return status == VI_ERROR_CONN_LOST; }

Outcome outcomeOf(ViStatus status) {
  if (status >= VI_SUCCESS) return Outcome::ok;
  switch (status) {
    case VI_ERROR_TMO:
      return Outcome::timedOut;
    case VI_ERROR_CONN_LOST:
      return Outcome::lost;
    case VI_ERROR_NSUP_OPER:
      return Outcome::unsupported;
    default:
      return Outcome::ioError;
  }
}

// A VISA time-out for a call bounded by `deadline` and by the upstream's own.
ViUInt32 timeoutFor(Deadline deadline, int upstreamMs) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<ViUInt32>(std::clamp<long long>(left, 1, upstreamMs));
}

// A reply kept for a session, as the instrument ended it or not.
struct Chunk {
  std::string bytes;
  bool end = false;
};

struct SessionState;

// One request of a session (or of the gateway itself) for the upstream.
struct Request {
  enum class Kind { message, trigger, statusByte, clear, remoteLocal };
  Kind kind = Kind::message;
  std::shared_ptr<SessionState> session;  // null: the gateway's own
  std::string bytes;                      // message: its whole lines
  int replies = 0;                        // message: the replies it asks for
  int renMode = 0;
  Deadline deadline = Deadline::max();
  std::function<void(Outcome)> done;
  std::function<void(Outcome, std::uint8_t)> statusDone;
  bool started = false;
  bool finished = false;  // its completion is posted, or no longer wanted
};

struct PendingRead {
  std::size_t max = 0;
  int termChar = -1;
  std::function<void(ReadResult)> done;
  std::uint64_t ticket = 0;
};

struct SessionState {
  server::Executor* loop = nullptr;
  std::function<void(std::uint8_t)> serviceRequest;
  std::uint64_t id = 0;
  bool open = true;  // false once its DeviceSession is gone: nothing is posted to it
  bool abandoned = false;
  std::string partial;  // the start of a message, not yet a whole line
  std::deque<Chunk> replies;
  std::size_t replyBytes = 0;
  std::optional<PendingRead> read;
  std::shared_ptr<Request> current;         // its write or trigger under way
  std::optional<std::uint8_t> serviceByte;  // a service request not yet seen by a status read
  std::uint64_t clearEpoch = 0;             // replies of exchanges made before a clear are dropped
  bool overflowLogged = false;
  bool skipLine = false;  // the rest of a line too long to keep is dropped
};

}  // namespace

struct VisaDevice::Core : std::enable_shared_from_this<VisaDevice::Core> {
  explicit Core(VisaDeviceOptions o) : options(std::move(o)) {}

  const VisaDeviceOptions options;
  mutable std::mutex mu;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Request>> queue;
  std::vector<std::shared_ptr<SessionState>> sessions;
  std::uint64_t nextSessionId = 1;
  std::uint64_t nextTicket = 1;
  std::uint64_t handlerKey = 0;  // the service-request handler's key (registry below)
  ViSession rm = VI_NULL;
  ViSession vi = VI_NULL;
  bool up = false;  // vi is open and answering
  bool stopping = false;
  bool working = false;  // the upstream thread is busy, not waiting for work
  // queue.size(), read by the upstream thread awake between requests.
  std::atomic<std::size_t> queued{0};
  Clock::time_point lastWork{};   // the upstream thread's last exchange ended
  bool serviceRequested = false;  // the upstream raised one; not yet handled
  bool rqsTakenByRead = false;    // a session's status read found RQS before the event
  bool statusByteUnsupported = false;
  bool hasEnd = true;  // the upstream marks a message's end (not SOCKET, not serial)
  int timeoutMs = 2000;
  server::Identity identity;
  std::uint64_t outputOwner = 0;  // the session that switched the output on, 0: none known
  bool outputOffDue = false;      // its switch-off waits for the upstream
  Clock::time_point lostAt{};

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  bool serving() const { return up && !stopping; }

  // ---- On the mutex ----

  // Runs fn on the session's executor, unless the session is gone by then.
  void post(const std::shared_ptr<SessionState>& s, std::function<void()> fn) {
    if (!s->open) return;
    s->loop->post([self = shared_from_this(), s, fn = std::move(fn)] {
      {
        std::lock_guard lock(self->mu);
        if (!s->open) return;
      }
      fn();
    });
  }

  // By value: r may be the session's own `current`, which this resets.
  void finish(std::shared_ptr<Request> r, Outcome outcome, std::uint8_t status = 0) {
    if (r->finished) return;
    r->finished = true;
    const auto& s = r->session;
    if (!s) return;
    if (s->current == r) s->current.reset();
    if (r->statusDone) {
      post(s, [done = std::move(r->statusDone), outcome, status] { done(outcome, status); });
    } else if (r->done) {
      post(s, [done = std::move(r->done), outcome] { done(outcome); });
    }
  }

  // Queues a request for the upstream thread, or ends it at once when the
  // upstream is down or the queue full. Its deadline ends it if it has not
  // started by then.
  void enqueue(const std::shared_ptr<Request>& r, bool first = false) {
    if (!serving()) return finish(r, Outcome::lost);
    if (queue.size() >= kMaxQueued) return finish(r, Outcome::ioError);
    // One the idle upstream thread takes at once needs no timer.
    const bool waits = working || !queue.empty() || serviceRequested || outputOffDue;
    if (first) {
      queue.push_front(r);
    } else {
      queue.push_back(r);
    }
    queued.store(queue.size(), std::memory_order_relaxed);
    changed.notify_all();
    if (waits && r->session && r->deadline != Deadline::max()) {
      // Weak: a request that ended meanwhile is not kept until its deadline.
      r->session->loop->postAt(r->deadline, [weak = weak_from_this(), request = std::weak_ptr(r)] {
        const auto self = weak.lock();
        const auto r = request.lock();
        if (!self || !r) return;
        std::lock_guard lock(self->mu);
        if (r->started || r->finished) return;  // a started call is bounded by the deadline itself
        self->unqueue(r);
        self->finish(r, Outcome::timedOut);
      });
    }
  }

  void unqueue(const std::shared_ptr<Request>& r) {
    queue.erase(std::remove(queue.begin(), queue.end(), r), queue.end());
  }

  // Takes what the session's read may have now: up to max bytes, to the
  // termination character or the end of a reply. With `atDeadline`,
  // whatever has arrived; else false while the read should wait for more.
  // Only the last chunk kept may lack its end, so a read looks at the first.
  static bool take(SessionState& s, const PendingRead& want, bool atDeadline, ReadResult& out) {
    out.bytes.clear();
    out.end = out.termChar = false;
    if (s.replies.empty()) return atDeadline;
    Chunk& c = s.replies.front();
    std::size_t n = std::min(want.max, c.bytes.size());
    if (want.termChar >= 0) {
      const std::size_t at = c.bytes.find(static_cast<char>(want.termChar));
      if (at != std::string::npos && at < n) {
        n = at + 1;
        out.termChar = true;
      }
    }
    out.end = n == c.bytes.size() && c.end;
    if (!out.termChar && !out.end && n < want.max && !atDeadline) return false;
    out.bytes.assign(c.bytes, 0, n);
    s.replyBytes -= n;
    if (n == c.bytes.size()) {
      s.replies.pop_front();
    } else {
      c.bytes.erase(0, n);
    }
    return true;
  }

  // Completes the session's waiting read when what it needs has arrived.
  void serveRead(const std::shared_ptr<SessionState>& s) {
    if (!s->read) return;
    ReadResult result;
    if (!take(*s, *s->read, false, result)) return;
    result.outcome = Outcome::ok;
    auto done = std::move(s->read->done);
    s->read.reset();
    post(s, [done = std::move(done), result = std::move(result)] { done(result); });
  }

  void endRead(const std::shared_ptr<SessionState>& s, Outcome outcome) {
    if (!s->read) return;
    auto done = std::move(s->read->done);
    s->read.reset();
    ReadResult result;
    result.outcome = outcome;
    post(s, [done = std::move(done), result = std::move(result)] { done(result); });
  }

  // Keeps reply bytes for the session (unless a clear came since the
  // exchange began, or the session is gone).
  void keepReply(const std::shared_ptr<SessionState>& s, std::uint64_t epoch,
                 std::string_view bytes, bool end) {
    if (!s->open || s->clearEpoch != epoch) return;
    if (s->replyBytes + bytes.size() > kMaxKeptReply) {
      if (!s->overflowLogged)
        log("session " + std::to_string(s->id) + ": " + std::to_string(kMaxKeptReply) +
            " bytes of replies unread; replies are cut");
      s->overflowLogged = true;
      bytes = bytes.substr(0, kMaxKeptReply - std::min(kMaxKeptReply, s->replyBytes));
    }
    if (bytes.empty() && !end) return;
    if (!s->replies.empty() && !s->replies.back().end) {
      s->replies.back().bytes.append(bytes);
      s->replies.back().end = end;
    } else {
      s->replies.push_back({std::string(bytes), end});
    }
    s->replyBytes += bytes.size();
    serveRead(s);
  }

  // The status byte as the session sees it: message available while a reply
  // waits for it, the service request it has not yet seen.
  static std::uint8_t sessionStatus(SessionState& s, std::uint8_t upstream) {
    std::uint8_t byte = static_cast<std::uint8_t>(upstream & ~kMav);
    if (s.replyBytes > 0 || (!s.replies.empty() && s.replies.front().end)) byte |= kMav;
    if (s.serviceByte) {
      byte |= kRqs;
      s.serviceByte.reset();
    }
    return byte;
  }

  // A service request of the instrument, for every session but `except`.
  void fanOut(std::uint8_t byte, const SessionState* except) {
    byte |= kRqs;
    for (const auto& s : sessions) {
      if (s.get() == except || !s->open) continue;
      s->serviceByte = byte;
      std::uint8_t shown = static_cast<std::uint8_t>(byte & ~kMav);
      if (s->replyBytes > 0) shown |= kMav;
      if (s->serviceRequest) post(s, [fn = s->serviceRequest, shown] { fn(shown); });
    }
  }

  // The upstream is gone: everything waiting ends, and the upstream thread
  // reopens it.
  void linkLost(ViStatus status) {
    if (!up) return;
    up = false;
    lostAt = Clock::now();
    log("upstream " + options.resource + " lost (" + statusName(status) +
        "): requests fail until it is back; reopening");
    for (const auto& r : queue) finish(r, Outcome::lost);
    queue.clear();
    for (const auto& s : sessions) {
      if (s->current) finish(s->current, Outcome::lost);
      if (s->read && s->replies.empty()) endRead(s, Outcome::lost);
      s->partial.clear();
    }
  }

  // Which session owns the output after a message it sent.
  void noteOutput(const Request& r) {
    switch (outputChangeIn(r.bytes)) {
      case OutputChange::switchedOn:
        outputOwner = r.session ? r.session->id : 0;
        break;
      case OutputChange::switchedOff:
        outputOwner = 0;
        outputOffDue = false;
        break;
      case OutputChange::none:
        break;
    }
  }

  // ---- The upstream thread ----

  void run();
  void execute(const std::shared_ptr<Request>& r, std::unique_lock<std::mutex>& lock);
  void exchange(const std::shared_ptr<Request>& r, std::unique_lock<std::mutex>& lock);
  void handleServiceRequest(std::unique_lock<std::mutex>& lock);
  void switchOutputOff(std::unique_lock<std::mutex>& lock);
  void reopen(std::unique_lock<std::mutex>& lock);
  // Without the mutex: opens and sets up the upstream session.
  ViStatus openUpstream(ViSession* out, server::Identity* id, bool* end, int* tmo,
                        std::string* why);
  // A failed call's status: true when it was the upstream going away (the
  // mutex held again).
  bool failed(const std::shared_ptr<Request>& r, ViStatus status) {
    if (stopping || !isLost(status)) return false;
    linkLost(status);
    finish(r, Outcome::lost);
    return true;
  }
  // The upstream's time-out for the next call (set only when it changes).
  void setTimeout(ViSession session, ViUInt32 ms) {
    if (session == timeoutSession && ms == timeoutSet) return;
    if (viSetAttribute(session, VI_ATTR_TMO_VALUE, ms) < VI_SUCCESS) return;
    timeoutSession = session;
    timeoutSet = ms;
  }
  ViSession timeoutSession = VI_NULL;  // the upstream thread's own
  ViUInt32 timeoutSet = 0;
};

namespace {

// The service-request handler runs on a thread of the VISA, which may still
// be inside it after viClose has returned: it finds its device by a key.
std::mutex registryMutex;
std::map<std::uint64_t, std::weak_ptr<VisaDevice::Core>> registry;
std::uint64_t nextKey = 1;

std::uint64_t enroll(const std::shared_ptr<VisaDevice::Core>& core) {
  std::lock_guard lock(registryMutex);
  registry[nextKey] = core;
  return nextKey++;
}

void withdraw(std::uint64_t key) {
  std::lock_guard lock(registryMutex);
  registry.erase(key);
}

ViStatus _VI_FUNCH onServiceRequest(ViSession, ViEventType, ViEvent, ViAddr userHandle) {
  std::shared_ptr<VisaDevice::Core> core;
  {
    std::lock_guard lock(registryMutex);
    const auto it = registry.find(reinterpret_cast<std::uintptr_t>(userHandle));
    if (it != registry.end()) core = it->second.lock();
  }
  if (core) {
    std::lock_guard lock(core->mu);
    core->serviceRequested = true;
    core->changed.notify_all();
  }
  return VI_SUCCESS;
}

// "Manufacturer,Model,Serial,Firmware" of a *IDN? reply, with or without
// the header word before it.
server::Identity parseIdentity(std::string reply) {
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  if (reply.size() > 5 && (reply.compare(0, 5, "*IDN ") == 0 || reply.compare(0, 5, "*idn ") == 0))
    reply.erase(0, 5);
  std::string fields[4];
  std::size_t at = 0;
  for (int i = 0; i < 4 && at <= reply.size(); ++i) {
    const std::size_t comma = i < 3 ? reply.find(',', at) : std::string::npos;
    fields[i] = reply.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const auto first = fields[i].find_first_not_of(' ');
    fields[i] = first == std::string::npos ? "" : fields[i].substr(first);
    while (!fields[i].empty() && fields[i].back() == ' ') fields[i].pop_back();
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return {fields[0], fields[1], fields[2], fields[3]};
}

}  // namespace

ViStatus VisaDevice::Core::openUpstream(ViSession* out, server::Identity* id, bool* end, int* tmo,
                                        std::string* why) {
  ViSession vi = VI_NULL;
  const ViUInt32 openTimeout = options.timeoutMs > 0 ? static_cast<ViUInt32>(options.timeoutMs) : 0;
  ViStatus status = viOpen(rm, options.resource.c_str(), VI_NULL, openTimeout, &vi);
  if (status < VI_SUCCESS) {
    *why = "cannot open " + options.resource + ": " + statusName(status);
    return status;
  }
  // Replies are lines: a read ends at a line feed where the interface has no END.
  viSetAttribute(vi, VI_ATTR_TERMCHAR, '\n');
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  if (options.timeoutMs >= 0)
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, static_cast<ViUInt32>(options.timeoutMs));
  ViUInt32 timeout = 2000;
  viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeout);
  *tmo = static_cast<int>(std::clamp<ViUInt32>(timeout, 1, 3600000));
  ViUInt16 type = 0;
  viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type);
  ViChar rsrcClass[256] = {};
  viGetAttribute(vi, VI_ATTR_RSRC_CLASS, rsrcClass);
  *end = type != VI_INTF_ASRL && std::string_view(rsrcClass) != "SOCKET";
  // Service requests where the interface has them (not SOCKET, not serial).
  if (viInstallHandler(vi, VI_EVENT_SERVICE_REQ, onServiceRequest,
                       reinterpret_cast<ViAddr>(static_cast<std::uintptr_t>(handlerKey))) >=
          VI_SUCCESS &&
      viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL) < VI_SUCCESS)
    viUninstallHandler(vi, VI_EVENT_SERVICE_REQ, onServiceRequest,
                       reinterpret_cast<ViAddr>(static_cast<std::uintptr_t>(handlerKey)));
  // Who it is, for the announcements.
  static constexpr char idn[] = "*IDN?\n";
  ViUInt32 count = 0;
  status = viWrite(vi, reinterpret_cast<ViConstBuf>(idn), sizeof idn - 1, &count);
  std::string reply;
  if (status >= VI_SUCCESS) {
    char buffer[1024];
    status = viRead(vi, reinterpret_cast<ViPBuf>(buffer), sizeof buffer, &count);
    reply.assign(buffer, count);
  }
  if (isLost(status)) {
    viClose(vi);
    *why = options.resource + " went away at once: " + statusName(status);
    return status;
  }
  if (status < VI_SUCCESS)
    log(options.resource + ": no identity (*IDN?: " + statusName(status) + ")");
  *id = parseIdentity(reply);
  *out = vi;
  return VI_SUCCESS;
}

void VisaDevice::Core::run() {
  std::unique_lock lock(mu);
  working = true;
  while (!stopping) {
    if (!up) {
      reopen(lock);
      continue;
    }
    if (serviceRequested) {
      serviceRequested = false;
      handleServiceRequest(lock);
      continue;
    }
    if (outputOffDue) {
      switchOutputOff(lock);
      continue;
    }
    if (queue.empty()) {
      // A client's next request mostly follows within a round trip of the
      // last reply: waiting for it awake a moment saves the wake-up of a
      // sleeping thread, which costs more than a loopback exchange.
      if (Clock::now() - lastWork < kAwake) {
        lock.unlock();
        const auto until = lastWork + kAwake;
        while (queued.load(std::memory_order_relaxed) == 0 && Clock::now() < until)
          std::this_thread::yield();
        lock.lock();
        continue;
      }
      working = false;
      changed.wait(lock);
      working = true;
      continue;
    }
    const std::shared_ptr<Request> r = queue.front();
    queue.pop_front();
    queued.store(queue.size(), std::memory_order_relaxed);
    if (r->finished) continue;  // cancelled, cleared, or its session went
    if (Clock::now() >= r->deadline) {
      finish(r, Outcome::timedOut);  // it never touches the instrument
      continue;
    }
    r->started = true;
    execute(r, lock);
    lastWork = Clock::now();
  }
  // Stopped: nothing more is served.
  for (const auto& r : queue) finish(r, Outcome::lost);
  queue.clear();
  for (const auto& s : sessions) {
    if (s->current) finish(s->current, Outcome::lost);
    endRead(s, Outcome::lost);
  }
}

void VisaDevice::Core::execute(const std::shared_ptr<Request>& r,
                               std::unique_lock<std::mutex>& lock) {
  const ViSession session = vi;
  const ViUInt32 tmo = timeoutFor(r->deadline, timeoutMs);
  ViStatus status = VI_SUCCESS;
  ViUInt16 stb = 0;
  switch (r->kind) {
    case Request::Kind::message:
      return exchange(r, lock);
    case Request::Kind::statusByte:
      if (!statusByteUnsupported) {
        lock.unlock();
        setTimeout(session, tmo);
        status = viReadSTB(session, &stb);
        lock.lock();
      }
      if (failed(r, status)) return;
      if (status == VI_ERROR_NSUP_OPER) statusByteUnsupported = true;
      if (statusByteUnsupported) {
        // The gateway's own view: a reply waiting, a service request kept.
        return finish(r, Outcome::ok, r->session ? sessionStatus(*r->session, 0) : 0);
      }
      if (status < VI_SUCCESS) return finish(r, outcomeOf(status));
      if (stb & kRqs) {
        // Read here first, the service request reaches the others too.
        fanOut(static_cast<std::uint8_t>(stb), r->session.get());
        rqsTakenByRead = true;
      }
      return finish(r, Outcome::ok,
                    r->session ? sessionStatus(*r->session, static_cast<std::uint8_t>(stb)) : 0);
    case Request::Kind::clear:
      lock.unlock();
      setTimeout(session, tmo);
      status = viClear(session);
      lock.lock();
      break;
    case Request::Kind::trigger:
      lock.unlock();
      setTimeout(session, tmo);
      status = viAssertTrigger(session, VI_TRIG_PROT_DEFAULT);
      lock.lock();
      break;
    case Request::Kind::remoteLocal:
      lock.unlock();
      setTimeout(session, tmo);
      status = viGpibControlREN(session, static_cast<ViUInt16>(r->renMode));
      lock.lock();
      break;
  }
  if (failed(r, status)) return;
  finish(r, outcomeOf(status));
}

// A message's write, then the reads of the replies it asks for, with
// nobody else's request in between.
void VisaDevice::Core::exchange(const std::shared_ptr<Request>& r,
                                std::unique_lock<std::mutex>& lock) {
  const ViSession session = vi;
  const std::shared_ptr<SessionState> s = r->session;
  const std::uint64_t epoch = s ? s->clearEpoch : 0;
  std::string bytes = r->bytes;
  // Without END only the line feed ends the instrument's line.
  if (!hasEnd && (bytes.empty() || bytes.back() != '\n')) bytes += '\n';
  const ViUInt32 tmo = timeoutFor(r->deadline, timeoutMs);
  const int replies = r->replies;

  lock.unlock();
  // Input nobody asked for never answers this query.
  if (replies > 0) viFlush(session, VI_IO_IN_BUF_DISCARD);
  setTimeout(session, tmo);
  ViUInt32 sent = 0;
  ViStatus status = viWrite(session, reinterpret_cast<ViConstBuf>(bytes.data()),
                            static_cast<ViUInt32>(bytes.size()), &sent);
  if (status == VI_ERROR_TMO && sent > 0) {
    // A line cut short would run into the next client's: the instrument
    // drops it on a device clear.
    setTimeout(session, static_cast<ViUInt32>(timeoutMs));
    viClear(session);
  }
  lock.lock();
  if (failed(r, status)) return;
  if (status >= VI_SUCCESS) noteOutput(*r);
  finish(r, outcomeOf(status));
  if (status < VI_SUCCESS || replies == 0) return;

  // The replies are waited for up to the upstream's time-out, however fast
  // the instrument keeps sending.
  const Deadline repliesBy = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<char> buffer(kReadChunk);
  for (int reply = 0; reply < replies && !stopping;) {
    if (Clock::now() >= repliesBy) return;
    lock.unlock();
    setTimeout(session, timeoutFor(repliesBy, timeoutMs));
    ViUInt32 count = 0;
    status = viRead(session, reinterpret_cast<ViPBuf>(buffer.data()),
                    static_cast<ViUInt32>(buffer.size()), &count);
    lock.lock();
    const bool ended = status == VI_SUCCESS || status == VI_SUCCESS_TERM_CHAR;
    if (s) keepReply(s, epoch, std::string_view(buffer.data(), count), ended);
    if (ended) {
      ++reply;
    } else if (status != VI_SUCCESS_MAX_CNT) {
      // A time-out (no reply, or not in time) or a failure: the rest of the
      // exchange is given up; the VISA drops a late reply before the next write.
      failed(r, status);
      return;
    }
  }
}

void VisaDevice::Core::handleServiceRequest(std::unique_lock<std::mutex>& lock) {
  const ViSession session = vi;
  lock.unlock();
  setTimeout(session, static_cast<ViUInt32>(timeoutMs));
  ViUInt16 stb = 0;
  const ViStatus status = viReadSTB(session, &stb);
  lock.lock();
  if (!stopping && isLost(status)) return linkLost(status);
  const bool takenAlready = rqsTakenByRead;
  rqsTakenByRead = false;
  if (status < VI_SUCCESS) {
    log("service request: the status byte does not read (" + statusName(status) + ")");
    fanOut(0, nullptr);
  } else if ((stb & kRqs) || !takenAlready) {
    fanOut(static_cast<std::uint8_t>(stb), nullptr);
  }
}

void VisaDevice::Core::switchOutputOff(std::unique_lock<std::mutex>& lock) {
  outputOffDue = false;
  const ViSession session = vi;
  std::string line = outputOffLine();
  lock.unlock();
  setTimeout(session, static_cast<ViUInt32>(timeoutMs));
  ViUInt32 sent = 0;
  const ViStatus status = viWrite(session, reinterpret_cast<ViConstBuf>(line.data()),
                                  static_cast<ViUInt32>(line.size()), &sent);
  lock.lock();
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (status >= VI_SUCCESS) {
    log("output switched off (" + line + " sent)");
  } else if (isLost(status) && !stopping) {
    outputOffDue = true;  // sent once the upstream is back
    linkLost(status);
  } else {
    log("the output could not be switched off: " + line + ": " + statusName(status));
  }
}

void VisaDevice::Core::reopen(std::unique_lock<std::mutex>& lock) {
  const ViSession old = vi;
  vi = VI_NULL;
  auto wait = std::chrono::duration_cast<Clock::duration>(kReopenFirst);
  lock.unlock();
  if (old != VI_NULL) viClose(old);
  for (;;) {
    ViSession fresh = VI_NULL;
    server::Identity id;
    bool end = true;
    int tmo = 2000;
    std::string why;
    const ViStatus status = openUpstream(&fresh, &id, &end, &tmo, &why);
    lock.lock();
    if (stopping) {
      lock.unlock();
      if (status >= VI_SUCCESS) viClose(fresh);
      lock.lock();
      return;
    }
    if (status >= VI_SUCCESS) {
      vi = fresh;
      identity = id;
      hasEnd = end;
      timeoutMs = tmo;
      up = true;
      char text[64];
      std::snprintf(text, sizeof text, " after %.1f s",
                    std::chrono::duration<double>(Clock::now() - lostAt).count());
      log("upstream " + options.resource + " back" + text);
      return;
    }
    changed.wait_for(lock, wait, [&] { return stopping; });
    if (stopping) return;
    lock.unlock();
    wait = std::min<Clock::duration>(wait * 2, kReopenMost);
  }
}

// ---- The sessions ----

namespace {

class GatewaySession : public server::DeviceSession {
 public:
  GatewaySession(std::shared_ptr<VisaDevice::Core> core, std::shared_ptr<SessionState> state)
      : core_(std::move(core)), s_(std::move(state)) {}

  ~GatewaySession() override {
    std::lock_guard lock(core_->mu);
    s_->open = false;
    // What it has queued never reaches the instrument; an exchange under way
    // goes on, and its reply is read and dropped.
    for (const auto& r : core_->queue)
      if (r->session == s_) r->finished = true;
    core_->queue.erase(std::remove_if(core_->queue.begin(), core_->queue.end(),
                                      [&](const auto& r) { return r->session == s_; }),
                       core_->queue.end());
    if (s_->current) s_->current->finished = true;
    s_->read.reset();
    auto& list = core_->sessions;
    list.erase(std::remove(list.begin(), list.end(), s_), list.end());
    if (core_->outputOwner == s_->id) {
      core_->outputOwner = 0;
      if (s_->abandoned && core_->options.offWhenAbandoned) {
        core_->log("session " + std::to_string(s_->id) +
                   " switched the output on and its client went without closing it: "
                   "switching the output off (--off-when-abandoned)");
        core_->outputOffDue = true;
        core_->changed.notify_all();
      }
    }
  }

  void write(std::string bytes, bool end, Deadline deadline,
             std::function<void(Outcome)> done) override {
    std::lock_guard lock(core_->mu);
    auto r = request(Request::Kind::message, deadline);
    r->done = std::move(done);
    if (!core_->serving()) {
      s_->partial.clear();
      return core_->finish(r, Outcome::lost);
    }
    if (s_->skipLine) {
      // The rest of a line too long to keep: dropped up to its end.
      const std::size_t feed = bytes.find('\n');
      s_->skipLine = feed == std::string::npos && !end;
      bytes.erase(0, feed == std::string::npos ? bytes.size() : feed + 1);
    }
    s_->partial += bytes;
    const std::size_t whole = wholeLines(s_->partial, end);
    if (s_->partial.find_first_not_of(" \t\r\n") >= whole) {
      // No line yet, or blank ones only: nothing goes to the instrument; the
      // start of a line waits for the rest.
      s_->partial.erase(0, whole);
      const bool tooLong = s_->partial.size() > kMaxPartialMessage;
      if (tooLong) {
        s_->partial.clear();
        s_->skipLine = !end;
      }
      return core_->finish(r, tooLong ? Outcome::ioError : Outcome::ok);
    }
    r->bytes = s_->partial.substr(0, whole);
    s_->partial.erase(0, whole);
    r->replies = queriesIn(r->bytes);
    s_->current = r;
    core_->enqueue(r);
  }

  void read(std::size_t max, int termChar, Deadline deadline,
            std::function<void(ReadResult)> done) override {
    std::lock_guard lock(core_->mu);
    if (s_->read) {  // one at a time: the second is refused
      ReadResult refused;
      refused.outcome = Outcome::ioError;
      core_->post(s_, [done = std::move(done), refused] { done(refused); });
      return;
    }
    PendingRead want{std::max<std::size_t>(max, 1), termChar, std::move(done), core_->nextTicket++};
    ReadResult result;
    if (VisaDevice::Core::take(*s_, want, false, result)) {
      core_->post(s_, [done = std::move(want.done), result = std::move(result)] { done(result); });
      return;
    }
    const std::uint64_t ticket = want.ticket;
    s_->read = std::move(want);
    if (!core_->serving()) return core_->endRead(s_, Outcome::lost);
    if (deadline == Deadline::max()) return;
    s_->loop->postAt(deadline, [weak = core_->weak_from_this(), state = std::weak_ptr(s_), ticket] {
      const auto core = weak.lock();
      const auto s = state.lock();
      if (!core || !s) return;
      std::lock_guard lock(core->mu);
      if (!s->read || s->read->ticket != ticket) return;
      ReadResult late;
      VisaDevice::Core::take(*s, *s->read, true, late);
      late.outcome = Outcome::timedOut;
      auto done = std::move(s->read->done);
      s->read.reset();
      core->post(s, [done = std::move(done), late = std::move(late)] { done(late); });
    });
  }

  void readStatusByte(Deadline deadline, std::function<void(Outcome, std::uint8_t)> done) override {
    std::lock_guard lock(core_->mu);
    auto r = request(Request::Kind::statusByte, deadline);
    r->statusDone = std::move(done);
    if (s_->serviceByte) {
      // The byte of a service request this session has not yet seen.
      const std::uint8_t byte = VisaDevice::Core::sessionStatus(*s_, *s_->serviceByte);
      return core_->finish(r, Outcome::ok, byte);
    }
    core_->enqueue(r);
  }

  void clear(Deadline deadline, std::function<void(Outcome)> done) override {
    std::lock_guard lock(core_->mu);
    s_->partial.clear();
    s_->replies.clear();
    s_->replyBytes = 0;
    ++s_->clearEpoch;
    core_->endRead(s_, Outcome::cleared);
    endCurrent(Outcome::cleared);
    auto r = request(Request::Kind::clear, deadline);
    r->done = std::move(done);
    core_->enqueue(r, true);  // before the others' requests: none of theirs is in the instrument
  }

  void trigger(Deadline deadline, std::function<void(Outcome)> done) override {
    std::lock_guard lock(core_->mu);
    auto r = request(Request::Kind::trigger, deadline);
    r->done = std::move(done);
    s_->current = r;
    core_->enqueue(r);
  }

  void remoteLocal(int renMode, Deadline deadline, std::function<void(Outcome)> done) override {
    std::lock_guard lock(core_->mu);
    auto r = request(Request::Kind::remoteLocal, deadline);
    r->done = std::move(done);
    if (renMode < 0 || renMode > 6) return core_->finish(r, Outcome::ioError);
    r->renMode = renMode;
    core_->enqueue(r);
  }

  void cancel() override {
    std::lock_guard lock(core_->mu);
    core_->endRead(s_, Outcome::cancelled);
    endCurrent(Outcome::cancelled);
  }

  void abandoned() override {
    std::lock_guard lock(core_->mu);
    s_->abandoned = true;
  }

 private:
  std::shared_ptr<Request> request(Request::Kind kind, Deadline deadline) {
    auto r = std::make_shared<Request>();
    r->kind = kind;
    r->session = s_;
    r->deadline = deadline;
    return r;
  }

  // Ends the write or trigger under way; one that reached the upstream
  // thread already goes on there, unheard.
  void endCurrent(Outcome outcome) {
    if (!s_->current) return;
    const auto r = s_->current;
    if (!r->started) core_->unqueue(r);
    core_->finish(r, outcome);
  }

  std::shared_ptr<VisaDevice::Core> core_;
  std::shared_ptr<SessionState> s_;
};

}  // namespace

VisaDevice::VisaDevice(VisaDeviceOptions options)
    : resource_(options.resource), core_(std::make_shared<Core>(std::move(options))) {
  ViSession rm = VI_NULL;
  const ViStatus status = viOpenDefaultRM(&rm);
  if (status < VI_SUCCESS)
    throw OpenError("no VISA resource manager: " + statusName(status), status);
  core_->rm = rm;
  core_->handlerKey = enroll(core_);
  std::string why;
  ViSession vi = VI_NULL;
  const ViStatus opened =
      core_->openUpstream(&vi, &core_->identity, &core_->hasEnd, &core_->timeoutMs, &why);
  if (opened < VI_SUCCESS) {
    withdraw(core_->handlerKey);
    viClose(rm);
    throw OpenError(why, opened);
  }
  core_->vi = vi;
  core_->up = true;
  upstream_ = std::thread([core = core_] { core->run(); });
}

VisaDevice::~VisaDevice() {
  ViSession vi = VI_NULL;
  {
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
    vi = core_->vi;
    core_->vi = VI_NULL;
    core_->changed.notify_all();
  }
  // Closing the session ends the call the upstream thread is in.
  if (vi != VI_NULL) viClose(vi);
  upstream_.join();
  withdraw(core_->handlerKey);
  viClose(core_->rm);
}

server::Identity VisaDevice::identity() const {
  std::lock_guard lock(core_->mu);
  return core_->identity;
}

std::unique_ptr<server::DeviceSession> VisaDevice::open(
    server::Executor& loop, std::function<void(std::uint8_t)> serviceRequest) {
  std::lock_guard lock(core_->mu);
  if (core_->sessions.size() >= core_->options.maxSessions || core_->stopping) return nullptr;
  auto s = std::make_shared<SessionState>();
  s->loop = &loop;
  s->serviceRequest = std::move(serviceRequest);
  s->id = core_->nextSessionId++;
  core_->sessions.push_back(s);
  return std::make_unique<GatewaySession>(core_, std::move(s));
}

}  // namespace kelox::tool::serve
