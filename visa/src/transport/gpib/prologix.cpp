// GPIB through a Prologix adapter, on TCP or a serial port. One adapter
// connection per declared board, shared by every session on that board:
// each operation takes the adapter, addresses its device when another one
// was addressed last, and sends only the settings that changed.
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
// its read time-out after the last byte), so replies never mix. A reply
// given up on (a time-out with nothing read) leaves the adapter "unsynced":
// the next operation, of any session, first asks "++ver" and drops
// everything before its answer, so a late reply never answers a later read.
//
// Service requests: while a session has them enabled, a thread asks
// "++srq" every srqPollMs, and when the line is asserted polls the devices
// of those sessions ("++spoll"); a device whose status byte has RQS gets the
// event, and the byte is what that session's next viReadSTB returns.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <prologix/prologix_codec.hpp>

#include "transport/gpib/boards.hpp"
#include "transport/gpib/gpib.hpp"
#include "transport/serial/serial.hpp"
#include "transport/socket/socket.hpp"

namespace kelox::visa::gpib {
namespace {

constexpr int srqPollMs = 50;
constexpr int quietMs = 20;        // a new connection is quiet for this long
constexpr int quietMaxMs = 300;    // and is drained for at most this long
constexpr int openCheckMs = 1000;  // "++ver" must answer within this at open
constexpr int discoverReadTmoMs = 20;  // per address in viFindRsrc's poll
constexpr ViByte rqs = 0x40;
constexpr int interruptSliceMs = 100;
// Bounds on what the adapter's peer can make this side hold.
constexpr std::size_t maxReplyLine = 4096;                // a command's answer
constexpr std::size_t maxHeldReply = 16 * 1024 * 1024;    // another session's reply, held for it  // a waiting read looks for viClose this often

class PrologixDevice;

class Adapter {
 public:
  Adapter(std::unique_ptr<Transport> link, std::string target)
      : link_(std::move(link)), target_(std::move(target)) {}
  ~Adapter() {
    {
      std::lock_guard lock(watchMutex_);
      stopping_ = true;
    }
    watchChanged_.notify_all();
    if (poller_.joinable()) poller_.join();
    link_->close();
  }

  const std::string& target() const { return target_; }

  // The one adapter of a board, opened and set up on first use.
  static std::shared_ptr<Adapter> of(unsigned boardNumber, const Board& board,
                                     const Deadline& deadline, OpenFailure* why);

  std::mutex mutex;  // one operation at a time; everything below needs it

  // Makes the adapter free for a new operation: the reply another session
  // is reading goes into that session's buffer, an unsynced line is drained.
  ViStatus ready(const Deadline& deadline);
  ViStatus send(std::string_view bytes, const Deadline& deadline) {
    std::size_t written = 0;
    const ViStatus st = link_->write(reinterpret_cast<const ViByte*>(bytes.data()), bytes.size(),
                                     false, 0, deadline, &written);
    if (st < VI_SUCCESS) unsynced_ = true;
    return st;
  }
  // Addresses a device; nothing is sent when it is addressed already.
  ViStatus address(const GpibAddress& a, const Deadline& deadline) {
    const int wanted = a.primary * 256 + (a.secondary == VI_NO_SEC_ADDR ? 255 : a.secondary);
    if (wanted == addressed_) return VI_SUCCESS;
    const ViStatus st = send(addrCommand("++addr", a), deadline);
    addressed_ = st < VI_SUCCESS ? -1 : wanted;
    return st;
  }
  // "++<name> <value>" unless the adapter has that value already.
  ViStatus setting(const char* name, int value, int* cached, const Deadline& deadline) {
    if (*cached == value) return VI_SUCCESS;
    const ViStatus st =
        send(std::string("++") + name + " " + std::to_string(value) + "\n", deadline);
    *cached = st < VI_SUCCESS ? -1 : value;
    return st;
  }
  ViStatus readTimeout(const Deadline& deadline) {
    int ms = prologix::maxReadTimeoutMs;
    if (!deadline.infinite()) {
      // In steps of 100 ms, so that successive calls with one session
      // time-out send the setting once, not at every millisecond less.
      const int left = (deadline.pollTimeout() + 99) / 100 * 100;
      ms = std::clamp(left, 100, prologix::maxReadTimeoutMs);
    }
    return readTimeoutMs(ms, deadline);
  }
  ViStatus readTimeoutMs(int ms, const Deadline& deadline) {
    return setting("read_tmo_ms", ms, &readTmoMs_, deadline);
  }
  int readTimeoutNow() const { return readTmoMs_ > 0 ? readTmoMs_ : prologix::maxReadTimeoutMs; }
  ViStatus eoi(bool on, const Deadline& deadline) { return setting("eoi", on ? 1 : 0, &eoi_, deadline); }

  // One reply line to a command, without its CR LF.
  ViStatus replyLine(const Deadline& deadline, std::string* line);

  // Starts a read of the addressed device's reply for dev.
  ViStatus startRead(PrologixDevice* dev, const Deadline& deadline) {
    const ViStatus st = send("++read eoi\n", deadline);
    if (st >= VI_SUCCESS) reader_ = dev;
    return st;
  }
  // Moves reply bytes to the reader until it holds some (or the reply
  // ended), or the deadline passes.
  ViStatus pump(const Deadline& deadline);
  bool reading(const PrologixDevice* dev) const { return reader_ == dev; }
  // The device gives its reply up (a time-out or a clear; its session goes).
  void abandon(const PrologixDevice* dev) {
    if (reader_ == dev) {
      reader_ = nullptr;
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
    if (a.secondary != VI_NO_SEC_ADDR) c.append(" ").append(std::to_string(prologix::secondaryBase + a.secondary));
    return c + "\n";
  }
  ViStatus fill(const Deadline& deadline);
  ViStatus resync(const Deadline& deadline);
  void pollServiceRequests();

  std::unique_ptr<Transport> link_;
  const std::string target_;
  std::string in_;  // bytes from the adapter not yet taken
  PrologixDevice* reader_ = nullptr;
  bool unsynced_ = false;
  int addressed_ = -1;
  int eoi_ = -1;
  int readTmoMs_ = -1;

  std::mutex watchMutex_;
  std::condition_variable watchChanged_;
  std::set<PrologixDevice*> watchers_;  // guarded by watchMutex_
  bool stopping_ = false;
  std::thread poller_;
};

class PrologixDevice final : public GpibSession {
 public:
  PrologixDevice(std::shared_ptr<Adapter> adapter, const GpibAddress& a)
      : GpibSession(a), adapter_(std::move(adapter)) {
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
    std::lock_guard lock(adapter_->mutex);
    ViStatus st = prepare(deadline);
    if (st >= VI_SUCCESS) st = adapter_->eoi(end, deadline);
    if (st >= VI_SUCCESS) st = adapter_->send(line, deadline);
    if (st >= VI_SUCCESS) *written = count;
    return st;
  }

  ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline, std::size_t* got,
                bool* end) override {
    *got = 0;
    if (address_.board) return VI_ERROR_NSUP_OPER;
    if (!adapter_) return VI_ERROR_CONN_LOST;
    if (pending_.empty() && !pendingEnd_) {
      std::lock_guard lock(adapter_->mutex);
      if (!adapter_->reading(this)) {
        ViStatus st = prepare(deadline);
        if (st >= VI_SUCCESS) st = adapter_->readTimeout(deadline);
        if (st >= VI_SUCCESS) st = adapter_->startRead(this, deadline);
        if (st < VI_SUCCESS) return st;
      }
      // The adapter gives a read up after its read time-out (3 s at most)
      // without a byte; a longer session time-out asks again until it ends.
      // The wait goes in slices, so that viClose (interrupt()) ends it.
      ViStatus st = VI_SUCCESS;
      Deadline window = readWindow();
      while (true) {
        int wait = std::min(window.pollTimeout(), interruptSliceMs);
        if (!deadline.infinite()) wait = std::min(wait, deadline.pollTimeout());
        st = adapter_->pump(Deadline::after(static_cast<ViUInt32>(std::max(wait, 0))));
        if (st != VI_ERROR_TMO) break;
        if (interrupted_.load()) {
          st = VI_ERROR_CONN_LOST;
          break;
        }
        if (deadline.expired()) break;
        if (!window.expired()) continue;
        if (!pending_.empty() || !adapter_->reading(this)) break;
        st = adapter_->startRead(this, deadline);
        if (st < VI_SUCCESS) break;
        window = readWindow();
      }
      if (st < VI_SUCCESS && pending_.empty() && !pendingEnd_) {
        // Given up: the next operation, of any session, drops what still comes.
        adapter_->abandon(this);
        return st;
      }
    }
    std::size_t n = std::min(max, pending_.size());
    // Up to the termination character at most, so that END stays with the
    // byte it came with (the session keeps what a read leaves without it).
    if (termCharEn_) {
      const std::size_t at = pending_.find(static_cast<char>(termChar_));
      if (at != std::string::npos && at < n) n = at + 1;
    }
    std::copy_n(pending_.begin(), n, buffer);
    pending_.erase(0, n);
    *got = n;
    if (pending_.empty() && pendingEnd_) {
      pendingEnd_ = false;
      *end = true;
    }
    // An empty message with END gives no byte: report END on nothing.
    return n > 0 || *end ? VI_SUCCESS : VI_ERROR_TMO;
  }

  void setReadTermination(ViUInt8 termChar, bool enabled) override {
    termChar_ = termChar;
    termCharEn_ = enabled;
  }

  std::size_t discardInput() override {
    const std::size_t dropped = pending_.size();
    pending_.clear();
    pendingEnd_ = false;
    if (adapter_) {
      std::lock_guard lock(adapter_->mutex);
      adapter_->abandon(this);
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
    std::lock_guard lock(adapter_->mutex);
    const ViStatus st = adapter_->ready(deadline);
    const ViStatus ok = st < VI_SUCCESS ? st : adapter_->readTimeout(deadline);
    return ok < VI_SUCCESS ? ok : adapter_->serialPoll(address_, deadline, status);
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
      std::lock_guard lock(adapter_->mutex);
      st = prepare(deadline);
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
  std::size_t pendingSize() const { return pending_.size(); }
  // From the adapter, which holds its mutex: reply bytes for this session.
  void take(std::string_view bytes, bool end) {
    pending_.append(bytes);
    if (end) pendingEnd_ = true;
  }

  // A read waits in slices and sees this; the adapter's other sessions go on.
  void interrupt() override { interrupted_.store(true); }

  void close() override {
    if (!adapter_) return;
    adapter_->watch(this, false);
    {
      std::lock_guard lock(adapter_->mutex);
      adapter_->abandon(this);
    }
    adapter_.reset();
  }

 private:
  // The adapter free and this device addressed (adapter mutex held).
  ViStatus prepare(const Deadline& deadline) {
    const ViStatus st = adapter_->ready(deadline);
    if (st < VI_SUCCESS || address_.board) return st;
    return adapter_->address(address_, deadline);
  }
  ViStatus command(const char* text, const Deadline& deadline) {
    if (!adapter_) return VI_ERROR_CONN_LOST;
    std::lock_guard lock(adapter_->mutex);
    const ViStatus st = prepare(deadline);
    return st < VI_SUCCESS ? st : adapter_->send(text, deadline);
  }

  // How long the adapter may stay silent before it has given a read up.
  Deadline readWindow() const {
    return Deadline::after(static_cast<ViUInt32>(adapter_->readTimeoutNow() + 200));
  }

  std::shared_ptr<Adapter> adapter_;
  std::atomic<bool> interrupted_{false};
  std::string pending_;  // reply bytes taken for this session, not yet read (adapter mutex)
  bool pendingEnd_ = false;
  ViUInt8 termChar_ = '\n';
  bool termCharEn_ = false;
  std::atomic<int> polledStb_{-1};
};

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
  while (reader_ != nullptr) {
    if (!in_.empty()) {
      const std::size_t eot = in_.find(prologix::eotChar);
      if (eot == std::string::npos) {
        reader_->take(in_, false);
        in_.clear();
      } else {
        reader_->take(std::string_view(in_).substr(0, eot), true);
        in_.erase(0, eot + 1);
        reader_ = nullptr;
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
  while (reader_ != nullptr) {
    const int tmo = readTmoMs_ > 0 ? readTmoMs_ : prologix::maxReadTimeoutMs;
    const Deadline quiet = Deadline::after(static_cast<ViUInt32>(tmo + 100));
    const Deadline& bound = !deadline.infinite() && deadline.pollTimeout() < tmo + 100 ? deadline : quiet;
    const ViStatus st = pump(bound);
    // Silent for longer than the adapter waits, or more than a reply can be:
    // the reply is given up.
    if ((st == VI_ERROR_TMO && &bound == &quiet) ||
        (reader_ != nullptr && reader_->pendingSize() > maxHeldReply)) {
      abandon(reader_);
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
  ViStatus st = send("++ver\n", deadline);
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
  ViStatus st = send(addrCommand("++spoll", a), deadline);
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
      std::lock_guard lock(mutex);
      const Deadline deadline = Deadline::after(500);
      std::string line;
      if (ready(deadline) >= VI_SUCCESS && readTimeout(deadline) >= VI_SUCCESS &&
          send("++srq\n", deadline) >= VI_SUCCESS &&
          replyLine(deadline, &line) >= VI_SUCCESS && line == "1") {
        std::vector<GpibAddress> polled;
        {
          std::lock_guard w(watchMutex_);
          for (PrologixDevice* d : watchers_) polled.push_back(d->address());
        }
        for (const GpibAddress& a : polled) {
          ViUInt16 stb = 0;
          if (serialPoll(a, deadline, &stb) >= VI_SUCCESS && (stb & rqs)) asking.emplace_back(a, stb);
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
                           [this] { return stopping_; });
  }
}

std::string targetOf(const Board& board) {
  return board.kind == BoardKind::prologixTcp ? "tcp:" + board.host + ":" + std::to_string(board.port)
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
          : openSerialDevice(board.device, why);
  if (!link) return nullptr;
  auto adapter = std::make_shared<Adapter>(std::move(link), target);
  // Controller mode, no automatic reads, the session's bytes as written, EOI
  // shown by the EOT character; the adapter must then say what it is.
  const Deadline check = deadline.infinite() || deadline.pollTimeout() > openCheckMs
                             ? Deadline::after(openCheckMs)
                             : deadline;
  std::lock_guard lock(adapter->mutex);
  adapter->drain();
  const std::string setup = "++savecfg 0\n++mode 1\n++auto 0\n++eos 3\n++eot_enable 1\n++eot_char " +
                            std::to_string(static_cast<int>(prologix::eotChar)) + "\n++ver\n";
  ViStatus st = adapter->send(setup, check);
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
// read time-out; those that answer are listed.
void discoverPrologix(unsigned boardNumber, const Board& board, std::vector<std::string>* names) {
  OpenFailure why;
  std::shared_ptr<Adapter> adapter = Adapter::of(boardNumber, board, Deadline::after(500), &why);
  if (!adapter) return;
  std::lock_guard lock(adapter->mutex);
  for (ViUInt16 pad = 1; pad <= 30; ++pad) {
    const Deadline deadline = Deadline::after(discoverReadTmoMs * 3);
    GpibAddress a;
    a.primary = pad;
    ViUInt16 stb = 0;
    if (adapter->ready(deadline) < VI_SUCCESS ||
        adapter->readTimeoutMs(discoverReadTmoMs, deadline) < VI_SUCCESS) {
      continue;
    }
    if (adapter->serialPoll(a, deadline, &stb) >= VI_SUCCESS) {
      names->push_back("GPIB" + std::to_string(boardNumber) + "::" + std::to_string(pad) + "::INSTR");
    }
  }
}

}  // namespace kelox::visa::gpib
