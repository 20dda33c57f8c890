// GPIB through a Prologix adapter, on TCP or a serial port. One adapter
// connection per declared board, shared by every session on that board:
// each operation takes its turn on the adapter, addresses its device when
// another one was addressed last, and sends only the settings that changed.
//
// Turns: an operation waits for the adapter at most until its own deadline
// (then VI_ERROR_TMO, nothing sent), and viClose ends the wait. A read that
// goes on for several of the adapter's "++read" rounds (a time-out longer
// than the adapter's own, 3 s at most) lets the sessions waiting have their
// turn between two rounds.
//
// Sends: what one operation has for the adapter (the address, the settings
// that changed, the data or the read command) goes out in one send. A data
// line that holds a query ('?') is held back for a few milliseconds, until
// the next operation on the adapter, so that a query and the read of its
// reply are one send too; the flusher thread sends a held line that no
// operation came for (a program that writes a query and waits before it
// reads). Every operation sends what is held first, so bytes reach the bus
// in the order they were written.
//
// The adapter runs with "++auto 0", "++eos 3" (the session's bytes go as
// written) and "++eot_enable 1" with ASCII EOT as the EOT character, so a
// reply read with "++read eoi" ends in that character when the device
// marked its last byte with EOI: that is END here. A data byte equal to it
// therefore reads as END (text instruments never send it).
//
// A read belongs to its session until its EOT character came: another
// session that wants the adapter first takes the rest of that reply into
// the owner's buffer (waiting at most until the adapter itself gives up,
// its read time-out after the last byte, and at most until its own
// deadline), so replies never mix. A reply given up on (a time-out with
// nothing read) leaves the adapter "unsynced": the next operation, of any
// session, first asks "++ver" and drops everything before its answer, so a
// late reply never answers a later read.
//
// Service requests: while a session has them enabled, a thread asks
// "++srq" every srqPollMs, and when the line is asserted polls the devices
// of those sessions ("++spoll"); a device whose status byte has RQS gets the
// event, and the byte is what that session's next viReadSTB returns.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <prologix/prologix_codec.hpp>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "transport/gpib/boards.hpp"
#include "transport/gpib/gpib.hpp"
#include "transport/gpib/turns.hpp"
#include "transport/serial/serial.hpp"
#include "transport/socket/socket.hpp"

namespace kelox::visa::gpib {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int srqPollMs = 50;
constexpr int quietMs = 20;            // a new connection is quiet for this long
constexpr int quietMaxMs = 300;        // and is drained for at most this long
constexpr int openCheckMs = 1000;      // "++ver" must answer within this at open
constexpr int discoverReadTmoMs = 20;  // per address in viFindRsrc's poll
constexpr ViByte rqs = 0x40;
constexpr int sliceMs = 100;             // a wait looks for viClose this often
constexpr int holdMs = 5;                // a query's line waits this long for its read
constexpr int flusherIdleMs = 200;       // then the flusher sleeps until the next hold
constexpr ViUInt32 backgroundMs = 1000;  // bound of the flusher's and viClose's turns
constexpr ViUInt32 srqTurnMs = 500;      // bound of a service-request poll
// Bounds on what the adapter's peer can make this side hold.
constexpr std::size_t maxReplyLine = 4096;              // a command's answer
constexpr std::size_t maxHeldReply = 16 * 1024 * 1024;  // another session's reply, held for it

// A session's reply bytes taken from the adapter and not yet read. Shared
// with the adapter, which may still be filling it for a session that closed.
struct ReplyBuffer {
  std::mutex mutex;
  std::string bytes;
  bool end = false;  // the reply's EOT character came after these bytes
  std::size_t size() {
    std::lock_guard lock(mutex);
    return bytes.size();
  }
};

class PrologixDevice;

class Adapter {
 public:
  Adapter(std::unique_ptr<Transport> link, std::string target)
      : link_(std::move(link)), target_(std::move(target)) {}
  ~Adapter() {
    {
      std::scoped_lock lock(watchMutex_, flushMutex_);
      stopping_ = true;
    }
    watchChanged_.notify_all();
    flushWake_.notify_all();
    if (poller_.joinable()) poller_.join();
    if (flusher_.joinable()) flusher_.join();
    if (!out_.empty()) flush(Deadline::after(backgroundMs));
    link_->close();
  }

  const std::string& target() const { return target_; }

  // The one adapter of a board, opened and set up on first use.
  static std::shared_ptr<Adapter> of(unsigned boardNumber, const Board& board,
                                     const Deadline& deadline, OpenFailure* why);

  Turns turns;  // everything below needs a turn, except reading()

  // Makes the adapter free for a new operation: the reply another session
  // is reading goes into that session's buffer, an unsynced line is drained.
  ViStatus ready(const Deadline& deadline);

  // Bytes for the adapter, sent with the operation's next flush().
  void queue(std::string_view bytes) { out_.append(bytes); }
  // Sends everything queued (what is held included).
  ViStatus flush(const Deadline& deadline);
  // Leaves what is queued for the next operation, or for the flusher.
  ViStatus hold(const Deadline& deadline);

  // Addresses a device; nothing is queued when it is addressed already.
  void address(const GpibAddress& a) {
    const int wanted = a.primary * 256 + (a.secondary == VI_NO_SEC_ADDR ? 255 : a.secondary);
    if (wanted == addressed_) return;
    queue(addrCommand("++addr", a));
    addressed_ = wanted;
  }
  // "++<name> <value>" unless the adapter has that value already.
  void setting(const char* name, int value, int* cached) {
    if (*cached == value) return;
    queue(std::string("++") + name + " " + std::to_string(value) + "\n");
    *cached = value;
  }
  void readTimeout(const Deadline& deadline) {
    int ms = prologix::maxReadTimeoutMs;
    if (!deadline.infinite()) {
      // In steps of 100 ms, so that successive calls with one session
      // time-out send the setting once, not at every millisecond less.
      const int left = (deadline.pollTimeout() + 99) / 100 * 100;
      ms = std::clamp(left, 100, prologix::maxReadTimeoutMs);
    }
    readTimeoutMs(ms);
  }
  void readTimeoutMs(int ms) { setting("read_tmo_ms", ms, &readTmoMs_); }
  int readTimeoutNow() const { return readTmoMs_ > 0 ? readTmoMs_ : prologix::maxReadTimeoutMs; }
  void eoi(bool on) { setting("eoi", on ? 1 : 0, &eoi_); }

  // One reply line to a command, without its CR LF.
  ViStatus replyLine(const Deadline& deadline, std::string* line);

  // Starts a read of the addressed device's reply into reply.
  ViStatus startRead(std::shared_ptr<ReplyBuffer> reply, const Deadline& deadline) {
    queue("++read eoi\n");
    const ViStatus st = flush(deadline);
    if (st >= VI_SUCCESS) setReader(std::move(reply));
    return st;
  }
  // Moves reply bytes to the reader until it holds some (or the reply
  // ended), or the deadline passes.
  ViStatus pump(const Deadline& deadline);
  // Whether the adapter reads a reply into reply; also outside a turn (only
  // the owner of reply starts a read into it).
  bool reading(const ReplyBuffer* reply) const { return readerKey_.load() == reply; }
  // The reply is given up (a time-out or a clear; its session goes).
  void abandon(const ReplyBuffer* reply) {
    if (reader_ && reader_.get() == reply) {
      setReader(nullptr);
      unsynced_ = true;
    }
  }

  // The serial poll of one device: its status byte.
  ViStatus serialPoll(const GpibAddress& a, const Deadline& deadline, ViUInt16* stb);

  void watch(PrologixDevice* dev, bool on);

  // Drops what arrives until the line is quiet (a new connection).
  void drain();
  std::string version;  // the adapter's "++ver" line, the mark resync() waits for

  // The sessions' service requests (watchMutex_): taken by close() so no
  // event reaches a session that has gone.
  std::mutex notifyMutex;

 private:
  static std::string addrCommand(const char* name, const GpibAddress& a) {
    std::string c = std::string(name) + " " + std::to_string(a.primary);
    if (a.secondary != VI_NO_SEC_ADDR)
      c.append(" ").append(std::to_string(prologix::secondaryBase + a.secondary));
    return c + "\n";
  }
  void setReader(std::shared_ptr<ReplyBuffer> reply) {
    readerKey_.store(reply.get());
    reader_ = std::move(reply);
  }
  ViStatus fill(const Deadline& deadline);
  ViStatus resync(const Deadline& deadline);
  void pollServiceRequests();
  void flushHeldOutput();

  std::unique_ptr<Transport> link_;
  const std::string target_;
  std::string in_;   // bytes from the adapter not yet taken
  std::string out_;  // bytes for the adapter not yet sent
  std::shared_ptr<ReplyBuffer> reader_;
  std::atomic<const ReplyBuffer*> readerKey_{nullptr};
  bool unsynced_ = false;
  int addressed_ = -1;
  int eoi_ = -1;
  int readTmoMs_ = -1;

  std::atomic<bool> stopping_{false};

  std::mutex watchMutex_;
  std::condition_variable watchChanged_;
  std::set<PrologixDevice*> watchers_;  // guarded by watchMutex_
  std::thread poller_;

  // The flusher: awake while queries are held, asleep after flusherIdleMs
  // without one. heldSince_ is when the oldest held byte was queued (0:
  // nothing held); both it and flusherAwake_ are seq_cst, so a hold either
  // sees the flusher awake or wakes it.
  std::mutex flushMutex_;
  std::condition_variable flushWake_;
  std::atomic<bool> flusherAwake_{false};
  std::atomic<std::int64_t> heldSince_{0};
  std::thread flusher_;
};

// A turn on the adapter for the scope of one operation.
class Turn {
 public:
  Turn(Adapter& adapter, const Deadline& deadline, const std::atomic<bool>* interrupted)
      : adapter_(adapter), status_(adapter.turns.take(deadline, interrupted)) {}
  ~Turn() {
    if (status_ >= VI_SUCCESS) adapter_.turns.release();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ViStatus status() const { return status_; }
  ViStatus stepAside(const Deadline& deadline, const std::atomic<bool>* interrupted) {
    status_ = adapter_.turns.stepAside(deadline, interrupted);
    return status_;
  }

 private:
  Adapter& adapter_;
  ViStatus status_;
};

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

class PrologixDevice final : public GpibSession {
 public:
  PrologixDevice(std::shared_ptr<Adapter> adapter, const GpibAddress& a)
      : GpibSession(a), adapter_(std::move(adapter)), reply_(std::make_shared<ReplyBuffer>()) {
    renState_ = VI_STATE_ASSERTED;  // a controller asserts REN
  }
  ~PrologixDevice() override { close(); }

  ViStatus write(const ViByte* data, std::size_t count, bool end, ViUInt8, const Deadline& deadline,
                 std::size_t* written) override {
    *written = 0;
    if (address_.board) return VI_ERROR_NSUP_OPER;
    if (!adapter_) return VI_ERROR_CONN_LOST;
    if (count == 0) return VI_SUCCESS;  // an adapter sends no empty message
    std::string line;
    prologix::appendEscaped({reinterpret_cast<const char*>(data), count}, &line);
    line.push_back('\n');
    Turn turn(*adapter_, deadline, &interrupted_);
    if (turn.status() < VI_SUCCESS) return turn.status();
    ViStatus st = prepare(deadline);
    if (st < VI_SUCCESS) return st;
    adapter_->eoi(end);
    adapter_->queue(line);
    // A query waits for the read of its reply, to go out with it.
    const bool query = std::memchr(data, '?', count) != nullptr;
    st = query ? adapter_->hold(deadline) : adapter_->flush(deadline);
    if (st >= VI_SUCCESS) *written = count;
    return st;
  }

  ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline, std::size_t* got,
                bool* end) override {
    *got = 0;
    if (address_.board) return VI_ERROR_NSUP_OPER;
    if (!adapter_) return VI_ERROR_CONN_LOST;
    // What another session's turn took for this one is read without a turn.
    if (!discardWanted_.load() && takePending(buffer, max, got, end)) return VI_SUCCESS;
    Turn turn(*adapter_, deadline, &interrupted_);
    if (turn.status() < VI_SUCCESS) return turn.status();
    applyDiscard();
    ViStatus st = VI_SUCCESS;
    if (!hasPending() && !adapter_->reading(reply_.get())) st = startRound(deadline, true);
    if (st < VI_SUCCESS) return st;
    // The adapter gives a read up after its read time-out (3 s at most)
    // without a byte; a longer session time-out asks again until it ends.
    // The wait goes in slices, so that viClose (interrupt()) ends it.
    Deadline window = readWindow();
    while (adapter_->reading(reply_.get()) && !hasPending()) {
      int wait = std::min(window.pollTimeout(), sliceMs);
      if (!deadline.infinite()) wait = std::min(wait, deadline.pollTimeout());
      st = adapter_->pump(Deadline::after(static_cast<ViUInt32>(std::max(wait, 0))));
      if (st != VI_ERROR_TMO) break;
      if (interrupted_.load()) {
        st = VI_ERROR_CONN_LOST;
        break;
      }
      if (deadline.expired()) break;
      if (!window.expired()) continue;
      // The adapter gave this round up. Sessions waiting for the adapter
      // have their turn before the next round.
      bool fresh = false;
      if (adapter_->turns.othersWait()) {
        adapter_->abandon(reply_.get());
        st = turn.stepAside(deadline, &interrupted_);
        if (st < VI_SUCCESS) return st;  // not our turn any more: nothing to give up
        applyDiscard();
        fresh = true;
      }
      st = startRound(deadline, fresh);
      if (st < VI_SUCCESS) break;
      window = readWindow();
    }
    if (st < VI_SUCCESS && !hasPending()) {
      // Given up: the next operation, of any session, drops what still comes.
      adapter_->abandon(reply_.get());
      return st;
    }
    takePending(buffer, max, got, end);
    // An empty message with END gives no byte: report END on nothing.
    return *got > 0 || *end ? VI_SUCCESS : VI_ERROR_TMO;
  }

  void setReadTermination(ViUInt8 termChar, bool enabled) override {
    termChar_ = termChar;
    termCharEn_ = enabled;
  }

  // Without waiting for the adapter: a reply still coming for this session
  // is given up at once when the adapter is free, else at its next turn.
  std::size_t discardInput() override {
    std::size_t dropped = 0;
    {
      std::lock_guard lock(reply_->mutex);
      dropped = reply_->bytes.size();
      reply_->bytes.clear();
      reply_->end = false;
    }
    if (adapter_ && adapter_->reading(reply_.get())) {
      discardWanted_.store(true);
      Turn turn(*adapter_, Deadline::after(VI_TMO_IMMEDIATE), &interrupted_);
      if (turn.status() >= VI_SUCCESS) applyDiscard();
    }
    return dropped;
  }

  ViStatus clear(const Deadline& deadline) override {
    discardInput();
    return command("++clr\n", deadline);
  }

  ViStatus readStatusByte(const Deadline& deadline, ViUInt16* status) override {
    if (status == nullptr) return VI_ERROR_USER_BUF;
    if (address_.board) return VI_ERROR_NSUP_OPER;
    if (!adapter_) return VI_ERROR_CONN_LOST;
    // The byte the service-request poll took is this session's answer.
    const int polled = polledStb_.exchange(-1);
    if (polled >= 0) {
      *status = static_cast<ViUInt16>(polled);
      return VI_SUCCESS;
    }
    Turn turn(*adapter_, deadline, &interrupted_);
    if (turn.status() < VI_SUCCESS) return turn.status();
    applyDiscard();
    const ViStatus st = adapter_->ready(deadline);
    if (st < VI_SUCCESS) return st;
    adapter_->readTimeout(deadline);
    return adapter_->serialPoll(address_, deadline, status);
  }

  ViStatus assertTrigger(ViUInt16 protocol, const Deadline& deadline) override {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    return command("++trg\n", deadline);
  }

  ViStatus controlRenMode(ViUInt16 mode, bool remote, const Deadline& deadline) override {
    ViStatus st = VI_SUCCESS;
    if (!remote) {
      st = command("++loc\n", deadline);
    } else if (mode == VI_GPIB_REN_ASSERT_LLO || mode == VI_GPIB_REN_ASSERT_ADDRESS_LLO) {
      st = command("++llo\n", deadline);
    } else if (mode == VI_GPIB_REN_ASSERT_ADDRESS && !address_.board) {
      st = command("", deadline);  // the addressing alone
    }
    if (st >= VI_SUCCESS) renState_ = renStateAfter(mode);
    return st;
  }

  ViStatus sendInterfaceClear(const Deadline& deadline) override {
    if (!address_.board) return VI_ERROR_NSUP_OPER;
    return command("++ifc\n", deadline);
  }

  ViStatus enableServiceRequests(bool on) override {
    if (address_.board) return VI_ERROR_NSUP_OPER;
    if (adapter_) adapter_->watch(this, on);
    return VI_SUCCESS;
  }

  // From the adapter's poller (notifyMutex held).
  void serviceRequested(ViUInt16 stb) {
    polledStb_.store(stb);
    if (onEvent) onEvent(VI_EVENT_SERVICE_REQ);
  }
  const GpibAddress& address() const { return address_; }

  // A read waits in slices and sees this; the adapter's other sessions go on.
  void interrupt() override { interrupted_.store(true); }

  void close() override {
    if (!adapter_) return;
    adapter_->watch(this, false);
    {
      // A reply still coming is given up, and a query still held goes out.
      // Without a turn in time the adapter keeps the reply's buffer until
      // the reply ends, and the flusher sends what is held.
      Turn turn(*adapter_, Deadline::after(backgroundMs), nullptr);
      if (turn.status() >= VI_SUCCESS) {
        adapter_->abandon(reply_.get());
        adapter_->flush(Deadline::after(backgroundMs));
      }
    }
    adapter_.reset();
  }

 private:
  // The adapter free and this device addressed (on this session's turn).
  ViStatus prepare(const Deadline& deadline) {
    applyDiscard();
    const ViStatus st = adapter_->ready(deadline);
    if (st < VI_SUCCESS || address_.board) return st;
    adapter_->address(address_);
    return VI_SUCCESS;
  }
  ViStatus command(const char* text, const Deadline& deadline) {
    if (!adapter_) return VI_ERROR_CONN_LOST;
    Turn turn(*adapter_, deadline, &interrupted_);
    if (turn.status() < VI_SUCCESS) return turn.status();
    const ViStatus st = prepare(deadline);
    if (st < VI_SUCCESS) return st;
    adapter_->queue(text);
    return adapter_->flush(deadline);
  }
  // A "++read" round; fresh: after another session's turn, so addressed and
  // set up again.
  ViStatus startRound(const Deadline& deadline, bool fresh) {
    if (fresh) {
      const ViStatus st = prepare(deadline);
      if (st < VI_SUCCESS) return st;
      adapter_->readTimeout(deadline);
    }
    return adapter_->startRead(reply_, deadline);
  }
  // A discard asked for outside a turn (on this session's turn).
  void applyDiscard() {
    if (!discardWanted_.exchange(false)) return;
    adapter_->abandon(reply_.get());
    std::lock_guard lock(reply_->mutex);
    reply_->bytes.clear();
    reply_->end = false;
  }
  // Bytes of the reply, or its END, waiting to be read.
  bool hasPending() {
    std::lock_guard lock(reply_->mutex);
    return !reply_->bytes.empty() || reply_->end;
  }
  // Copies what the reply buffer holds, up to max and to the termination
  // character at most, so that END stays with the byte it came with; false
  // when it held nothing.
  bool takePending(ViByte* buffer, std::size_t max, std::size_t* got, bool* end) {
    std::lock_guard lock(reply_->mutex);
    std::string& pending = reply_->bytes;
    if (pending.empty() && !reply_->end) return false;
    std::size_t n = std::min(max, pending.size());
    if (termCharEn_) {
      const std::size_t at = pending.find(static_cast<char>(termChar_));
      if (at != std::string::npos && at < n) n = at + 1;
    }
    std::copy_n(pending.begin(), n, buffer);
    pending.erase(0, n);
    *got = n;
    if (pending.empty() && reply_->end) {
      reply_->end = false;
      *end = true;
    }
    return true;
  }

  // How long the adapter may stay silent before it has given a read up.
  Deadline readWindow() const {
    return Deadline::after(static_cast<ViUInt32>(adapter_->readTimeoutNow() + 200));
  }

  std::shared_ptr<Adapter> adapter_;
  const std::shared_ptr<ReplyBuffer> reply_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> discardWanted_{false};
  ViUInt8 termChar_ = '\n';
  bool termCharEn_ = false;
  std::atomic<int> polledStb_{-1};
};

ViStatus Adapter::flush(const Deadline& deadline) {
  heldSince_.store(0);
  if (out_.empty()) return VI_SUCCESS;
  std::size_t written = 0;
  const ViStatus st = link_->write(reinterpret_cast<const ViByte*>(out_.data()), out_.size(), false,
                                   0, deadline, &written);
  out_.clear();
  if (st < VI_SUCCESS) {
    // What the adapter got of it is unknown: its settings are asked again,
    // and the next operation first finds the line's start ("++ver").
    unsynced_ = true;
    addressed_ = eoi_ = readTmoMs_ = -1;
  }
  return st;
}

ViStatus Adapter::hold(const Deadline& deadline) {
  std::int64_t none = 0;
  heldSince_.compare_exchange_strong(none, nowNs());
  if (flusherAwake_.load()) return VI_SUCCESS;
  try {
    std::lock_guard lock(flushMutex_);
    if (!flusher_.joinable()) flusher_ = std::thread([this] { flushHeldOutput(); });
    flusherAwake_.store(true);
  } catch (const std::system_error&) {
    return flush(deadline);  // no thread: nothing is held
  }
  flushWake_.notify_all();
  return VI_SUCCESS;
}

void Adapter::flushHeldOutput() {
  std::unique_lock lock(flushMutex_);
  int idleMs = 0;
  while (!stopping_) {
    if (!flusherAwake_.load()) {
      flushWake_.wait(lock);
      continue;
    }
    flushWake_.wait_for(lock, std::chrono::milliseconds(holdMs));
    if (stopping_) break;
    const std::int64_t since = heldSince_.load();
    if (since == 0) {
      idleMs += holdMs;
      if (idleMs < flusherIdleMs) continue;
      idleMs = 0;
      flusherAwake_.store(false);
      if (heldSince_.load() != 0) flusherAwake_.store(true);  // a hold came meanwhile
      continue;
    }
    idleMs = 0;
    if (nowNs() - since < std::int64_t{holdMs} * 1000000) continue;
    lock.unlock();
    {
      Turn turn(*this, Deadline::after(backgroundMs), &stopping_);
      if (turn.status() >= VI_SUCCESS && heldSince_.load() != 0)
        flush(Deadline::after(backgroundMs));
    }
    lock.lock();
  }
}

ViStatus Adapter::fill(const Deadline& deadline) {
  ViByte chunk[4096];
  std::size_t got = 0;
  bool end = false;
  const ViStatus st = link_->read(chunk, sizeof chunk, deadline, &got, &end);
  if (st < VI_SUCCESS) return st;
  in_.append(reinterpret_cast<const char*>(chunk), got);
  return VI_SUCCESS;
}

void Adapter::drain() {
  const Deadline bound = Deadline::after(quietMaxMs);
  in_.clear();
  while (!bound.expired()) {
    const ViUInt32 wait = std::min<ViUInt32>(quietMs, static_cast<ViUInt32>(bound.pollTimeout()));
    if (fill(Deadline::after(wait)) < VI_SUCCESS) break;  // quiet (or gone)
    in_.clear();
  }
  in_.clear();
  link_->discardInput();
  unsynced_ = false;
}

ViStatus Adapter::pump(const Deadline& deadline) {
  while (reader_) {
    if (!in_.empty()) {
      const std::size_t eot = in_.find(prologix::eotChar);
      std::lock_guard lock(reader_->mutex);
      if (eot == std::string::npos) {
        reader_->bytes.append(in_);
        in_.clear();
      } else {
        reader_->bytes.append(in_, 0, eot);
        reader_->end = true;
        in_.erase(0, eot + 1);
        readerKey_.store(nullptr);
        reader_.reset();
      }
      return VI_SUCCESS;
    }
    const ViStatus st = fill(deadline);
    if (st < VI_SUCCESS) return st;
  }
  return VI_SUCCESS;
}

ViStatus Adapter::ready(const Deadline& deadline) {
  // Another session's reply still coming: it ends with the EOT character,
  // or once the adapter has given up (its read time-out after the last byte).
  while (reader_) {
    const int tmo = readTimeoutNow();
    const Deadline quiet = Deadline::after(static_cast<ViUInt32>(tmo + 100));
    const Deadline& bound =
        !deadline.infinite() && deadline.pollTimeout() < tmo + 100 ? deadline : quiet;
    const ViStatus st = pump(bound);
    // Silent for longer than the adapter waits, or more than a reply can be:
    // the reply is given up.
    if ((st == VI_ERROR_TMO && &bound == &quiet) || (reader_ && reader_->size() > maxHeldReply)) {
      abandon(reader_.get());
      break;
    }
    if (st < VI_SUCCESS) return st;
  }
  if (unsynced_) return resync(deadline);
  in_.clear();
  return VI_SUCCESS;
}

// What may still come of a reply given up on (a slow adapter sends it late)
// goes before the answer to "++ver": everything up to that line is dropped.
ViStatus Adapter::resync(const Deadline& deadline) {
  in_.clear();
  link_->discardInput();
  queue("++ver\n");
  ViStatus st = flush(deadline);
  std::string line;
  while (st >= VI_SUCCESS) {
    st = replyLine(deadline, &line);
    // The line may begin with the rest of a late reply (its EOT character).
    if (st >= VI_SUCCESS && line.size() >= version.size() &&
        line.compare(line.size() - version.size(), version.size(), version) == 0) {
      unsynced_ = false;
      in_.clear();
      return VI_SUCCESS;
    }
  }
  unsynced_ = true;
  return st;
}

ViStatus Adapter::replyLine(const Deadline& deadline, std::string* line) {
  while (true) {
    const std::size_t lf = in_.find('\n');
    if (lf != std::string::npos) {
      line->assign(in_, 0, lf);
      in_.erase(0, lf + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return VI_SUCCESS;
    }
    if (in_.size() > maxReplyLine) {
      unsynced_ = true;  // no command's answer is that long
      return VI_ERROR_IO;
    }
    const ViStatus st = fill(deadline);
    if (st < VI_SUCCESS) {
      unsynced_ = true;  // the answer may still come
      return st;
    }
  }
}

ViStatus Adapter::serialPoll(const GpibAddress& a, const Deadline& deadline, ViUInt16* stb) {
  queue(addrCommand("++spoll", a));
  ViStatus st = flush(deadline);
  std::string line;
  if (st >= VI_SUCCESS) st = replyLine(deadline, &line);
  if (st < VI_SUCCESS) return st;
  unsigned value = 0;
  if (!grammar::parseNumber(line, 255, &value)) {
    unsynced_ = true;
    return VI_ERROR_IO;
  }
  *stb = static_cast<ViUInt16>(value);
  return VI_SUCCESS;
}

void Adapter::watch(PrologixDevice* dev, bool on) {
  std::scoped_lock lock(notifyMutex, watchMutex_);
  if (on) {
    watchers_.insert(dev);
    if (!poller_.joinable()) poller_ = std::thread([this] { pollServiceRequests(); });
  } else {
    watchers_.erase(dev);
  }
  watchChanged_.notify_all();
}

void Adapter::pollServiceRequests() {
  std::unique_lock watchLock(watchMutex_);
  while (!stopping_) {
    if (watchers_.empty()) {
      watchChanged_.wait(watchLock);
      continue;
    }
    watchLock.unlock();
    std::vector<std::pair<GpibAddress, ViUInt16>> asking;
    {
      const Deadline deadline = Deadline::after(srqTurnMs);
      Turn turn(*this, deadline, &stopping_);
      std::string line;
      if (turn.status() >= VI_SUCCESS && ready(deadline) >= VI_SUCCESS) {
        readTimeout(deadline);
        queue("++srq\n");
        if (flush(deadline) >= VI_SUCCESS && replyLine(deadline, &line) >= VI_SUCCESS &&
            line == "1") {
          std::vector<GpibAddress> polled;
          {
            std::lock_guard w(watchMutex_);
            for (PrologixDevice* d : watchers_) polled.push_back(d->address());
          }
          for (const GpibAddress& a : polled) {
            ViUInt16 stb = 0;
            if (serialPoll(a, deadline, &stb) >= VI_SUCCESS && (stb & rqs))
              asking.emplace_back(a, stb);
          }
        }
      }
    }
    {
      std::scoped_lock lock(notifyMutex, watchMutex_);
      for (const auto& [a, stb] : asking) {
        for (PrologixDevice* d : watchers_) {
          if (d->address().primary == a.primary && d->address().secondary == a.secondary) {
            d->serviceRequested(stb);
          }
        }
      }
    }
    watchLock.lock();
    watchChanged_.wait_for(watchLock, std::chrono::milliseconds(srqPollMs),
                           [this] { return stopping_.load(); });
  }
}

std::string targetOf(const Board& board) {
  return board.kind == BoardKind::prologixTcp
             ? "tcp:" + board.host + ":" + std::to_string(board.port)
             : "serial:" + board.device;
}

std::shared_ptr<Adapter> Adapter::of(unsigned boardNumber, const Board& board,
                                     const Deadline& deadline, OpenFailure* why) {
  static std::mutex registryMutex;
  static std::map<unsigned, std::weak_ptr<Adapter>> adapters;
  const std::string target = targetOf(board);
  std::lock_guard registry(registryMutex);
  if (auto a = adapters[boardNumber].lock(); a && a->target() == target) return a;

  std::unique_ptr<Transport> link =
      board.kind == BoardKind::prologixTcp
          ? openTcpStream(board.host, static_cast<ViUInt16>(board.port), deadline, why)
          : openSerialDevice(board.device, deadline, why);
  if (!link) return nullptr;
  auto adapter = std::make_shared<Adapter>(std::move(link), target);
  // Controller mode, no automatic reads, the session's bytes as written, EOI
  // shown by the EOT character; the adapter must then say what it is.
  const Deadline check = deadline.infinite() || deadline.pollTimeout() > openCheckMs
                             ? Deadline::after(openCheckMs)
                             : deadline;
  Turn turn(*adapter, check, nullptr);  // nobody else has it yet
  adapter->drain();
  adapter->queue("++savecfg 0\n++mode 1\n++auto 0\n++eos 3\n++eot_enable 1\n++eot_char " +
                 std::to_string(static_cast<int>(prologix::eotChar)) + "\n++ver\n");
  ViStatus st = adapter->flush(check);
  if (st >= VI_SUCCESS) st = adapter->replyLine(check, &adapter->version);
  if (st < VI_SUCCESS) {
    why->status = st == VI_ERROR_TMO ? VI_ERROR_RSRC_NFOUND : st;
    why->reason = keepReason("no GPIB adapter answers at " + target);
    return nullptr;
  }
  adapters[boardNumber] = adapter;
  return adapter;
}

}  // namespace

std::unique_ptr<Transport> openPrologix(unsigned boardNumber, const Board& board,
                                        const GpibAddress& address, const Deadline& deadline,
                                        OpenFailure* why) {
  std::shared_ptr<Adapter> adapter = Adapter::of(boardNumber, board, deadline, why);
  if (!adapter) return nullptr;
  return std::make_unique<PrologixDevice>(std::move(adapter), address);
}

// A bounded poll: every address 1-30 gets one serial poll with a short
// read time-out; those that answer are listed. Each address is its own
// turn, so the sessions on the adapter go on meanwhile.
void discoverPrologix(unsigned boardNumber, const Board& board, std::vector<std::string>* names) {
  OpenFailure why;
  std::shared_ptr<Adapter> adapter = Adapter::of(boardNumber, board, Deadline::after(500), &why);
  if (!adapter) return;
  for (ViUInt16 pad = 1; pad <= 30; ++pad) {
    const Deadline deadline = Deadline::after(discoverReadTmoMs * 3);
    Turn turn(*adapter, Deadline::after(backgroundMs), nullptr);
    if (turn.status() < VI_SUCCESS || adapter->ready(deadline) < VI_SUCCESS) continue;
    GpibAddress a;
    a.primary = pad;
    ViUInt16 stb = 0;
    adapter->readTimeoutMs(discoverReadTmoMs);
    if (adapter->serialPoll(a, deadline, &stb) >= VI_SUCCESS) {
      names->push_back("GPIB" + std::to_string(boardNumber) + "::" + std::to_string(pad) +
                       "::INSTR");
    }
  }
}

}  // namespace kelox::visa::gpib
