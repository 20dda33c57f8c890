#include "usbtmc/function.hpp"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "usbtmc/messages.hpp"

namespace kelox::sim::usbtmc {

namespace {

// The dummy controller runs at high speed: bulk packets of 512 bytes.
constexpr std::size_t bulkPacket = 512;
constexpr std::size_t interruptPacket = 8;
constexpr std::size_t maxMessage = 16u << 20;  // a longer bulk-out message is refused
constexpr std::size_t maxOutput = 64u << 10;   // unread replies beyond this are dropped
constexpr std::uint8_t stbMessageAvailable = 0x10, stbServiceRequest = 0x40;
constexpr std::uint8_t notifySrq = 0x81, notifyStbTag = 0x80;

void put16(std::vector<unsigned char>& v, unsigned x) {
  v.push_back(static_cast<unsigned char>(x));
  v.push_back(static_cast<unsigned char>(x >> 8));
}
void put32(std::vector<unsigned char>& v, std::uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

// One speed's descriptors: the USBTMC interface (class 0xFE, subclass 3,
// USB488 protocol 1), bulk-out, bulk-in and interrupt-in.
void speedDescriptors(std::vector<unsigned char>& v, unsigned bulk, unsigned interval) {
  const unsigned char interface[] = {9, USB_DT_INTERFACE, 0, 0, 3, 0xFE, 3, 1, 1};
  v.insert(v.end(), std::begin(interface), std::end(interface));
  const auto endpoint = [&](unsigned char address, unsigned char type, unsigned size,
                            unsigned char every) {
    v.insert(v.end(), {7, USB_DT_ENDPOINT, address, type});
    put16(v, size);
    v.push_back(every);
  };
  endpoint(1 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, bulk, 0);
  endpoint(2 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, bulk, 0);
  endpoint(3 | USB_DIR_IN, USB_ENDPOINT_XFER_INT, interruptPacket, static_cast<unsigned char>(interval));
}

std::vector<unsigned char> descriptors() {
  std::vector<unsigned char> body;
  put32(body, 4);  // full speed: interface + 3 endpoints
  put32(body, 4);  // high speed
  speedDescriptors(body, 64, 1);
  speedDescriptors(body, bulkPacket, 4);
  std::vector<unsigned char> v;
  put32(v, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  put32(v, static_cast<std::uint32_t>(12 + body.size()));
  put32(v, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

std::vector<unsigned char> strings() {
  const char text[] = "USB488 simulated supply";
  std::vector<unsigned char> v;
  put32(v, FUNCTIONFS_STRINGS_MAGIC);
  put32(v, static_cast<std::uint32_t>(16 + 2 + sizeof text));
  put32(v, 1);  // strings
  put32(v, 1);  // languages
  put16(v, 0x0409);
  v.insert(v.end(), text, text + sizeof text);
  return v;
}

bool writeAll(int fd, const std::vector<unsigned char>& v) {
  return write(fd, v.data(), v.size()) == static_cast<ssize_t>(v.size());
}

// Interrupts a thread's blocking FunctionFS call: the handler does nothing,
// and without SA_RESTART the call returns EINTR.
constexpr int wakeSignal = SIGUSR1;
void installWakeSignal() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigaction(wakeSignal, &sa, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace

Function::Function(std::string dir, std::string name, Supply& supply, const Options& o, Log& log)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      supply_(supply),
      options_(o),
      log_(log),
      client_(*supply.lease()),
      lines_(static_cast<std::size_t>(o.maxLine)) {}

Function::~Function() {
  stop();
  for (int fd : {ep0_, bulkOut_, bulkIn_, interrupt_})
    if (fd >= 0) close(fd);
}

bool Function::open(std::string& error) {
  ep0_ = ::open((dir_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0_ < 0) {
    error = dir_ + "/ep0: " + std::strerror(errno) + " (is a FunctionFS mounted there?)";
    return false;
  }
  if (!writeAll(ep0_, descriptors()) || !writeAll(ep0_, strings())) {
    error = dir_ + "/ep0: the descriptors were refused: " + std::strerror(errno);
    return false;
  }
  int* eps[] = {&bulkOut_, &bulkIn_, &interrupt_};
  for (int i = 0; i < 3; ++i) {
    const std::string path = dir_ + "/ep" + std::to_string(i + 1);
    *eps[i] = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (*eps[i] < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void Function::start() {
  installWakeSignal();
  const auto run = [this](void (Function::*loop)()) {
    finished_.push_back(std::make_unique<std::atomic<bool>>(false));
    std::atomic<bool>* done = finished_.back().get();
    threads_.emplace_back([this, loop, done] {
      (this->*loop)();
      *done = true;
    });
  };
  run(&Function::controlLoop);
  run(&Function::outLoop);
  run(&Function::inLoop);
  run(&Function::interruptLoop);
}

void Function::stop() {
  if (threads_.empty()) return;
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    changed_.notify_all();
  }
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    // Again and again: the signal may come just before the thread blocks.
    while (!*finished_[i]) {
      pthread_kill(threads_[i].native_handle(), wakeSignal);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    threads_[i].join();
  }
  threads_.clear();
}

// ------------------------------------------------------------ control: ep0

void Function::controlLoop() {
  usb_functionfs_event events[8];
  while (!stopping_) {
    const ssize_t n = read(ep0_, events, sizeof events);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_.line(name_ + "ep0: " + std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof events[0]); ++i) {
      switch (events[i].type) {
        case FUNCTIONFS_SETUP: setup(events[i].u.setup); break;
        case FUNCTIONFS_ENABLE: log_.line(name_ + "configured by the host"); break;
        case FUNCTIONFS_DISABLE: {
          log_.line(name_ + "unconfigured");
          std::lock_guard lock(m_);
          clearState();
          break;
        }
        default: break;
      }
    }
  }
}

// The class requests; every one is device-to-host with a status first.
void Function::setup(const ::usb_ctrlrequest& r) {
  const unsigned value = r.wValue, length = r.wLength;
  std::vector<unsigned char> answer;
  const bool classRequest = (r.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS;
  const bool in = (r.bRequestType & USB_DIR_IN) != 0;
  if (classRequest && in) {
    std::unique_lock lock(m_);
    switch (r.bRequest) {
      case initiateAbortBulkOut: {
        const bool underWay = !stream_.empty();
        stream_.clear();
        answer = {underWay ? statusSuccess : statusFailed, static_cast<unsigned char>(value)};
        break;
      }
      case checkAbortBulkOutStatus:
        answer = {statusSuccess, 0, 0, 0};
        put32(answer, bytesReceived_);
        break;
      case initiateAbortBulkIn: {
        // A request not yet answered is dropped, and the host's read ends
        // with a short packet; a transfer under way ends by itself.
        const bool waiting = pending_.has_value();
        if (waiting) {
          pending_.reset();
          zeroLengthWanted_ = true;
          changed_.notify_all();
        }
        answer = {waiting || writing_ ? statusSuccess : statusFailed,
                  static_cast<unsigned char>(value)};
        break;
      }
      case checkAbortBulkInStatus:
        answer = {writing_ ? statusPending : statusSuccess, 0, 0, 0, 0, 0, 0, 0};
        break;
      case initiateClear:
        clearState();
        answer = {statusSuccess};
        break;
      case checkClearStatus: answer = {statusSuccess, 0}; break;
      case getCapabilities:
        answer = {statusSuccess, 0, 0x00, 0x01,  // USBTMC 1.00
                  0x00,                          // no indicator pulse, talks and listens
                  0x01,                          // the termination character is supported
                  0, 0, 0, 0, 0, 0,
                  0x00, 0x01,                    // USB488 1.00
                  0x07,  // 488.2 interface; REN_CONTROL, GO_TO_LOCAL, LOCAL_LOCKOUT; TRIGGER
                  0x0F,  // SCPI, SR1, RL1, DT1
                  0, 0, 0, 0, 0, 0, 0, 0};
        break;
      case indicatorPulse: answer = {statusFailed}; break;
      case readStatusByte: {
        // With an interrupt endpoint the status byte goes there, tagged.
        const auto tag = static_cast<std::uint8_t>(value & 0x7F);
        const std::uint8_t stb = statusByte();
        answer = {statusSuccess, tag, 0};
        notifications_.push_back({static_cast<std::uint8_t>(notifyStbTag | tag), stb});
        changed_.notify_all();
        break;
      }
      case renControl:
        remote_ = (value & 0xFF) != 0;
        if (!remote_) lockout_ = false;
        answer = {statusSuccess};
        break;
      case goToLocal:
        remote_ = false;
        answer = {statusSuccess};
        break;
      case localLockout:
        lockout_ = true;
        answer = {statusSuccess};
        break;
      default: break;
    }
  }
  if (answer.empty()) {
    // Not ours: a read on ep0 for a device-to-host request (a write for the
    // other direction) stalls the control endpoint.
    log_.line(name_ + "stalled control request " + std::to_string(r.bRequestType) + "/" +
              std::to_string(r.bRequest));
    unsigned char none = 0;
    if (in) {
      [[maybe_unused]] auto n = read(ep0_, &none, 0);
    } else {
      [[maybe_unused]] auto n = write(ep0_, &none, 0);
    }
    return;
  }
  answer.resize(std::min<std::size_t>(answer.size(), length));
  [[maybe_unused]] auto n = write(ep0_, answer.data(), answer.size());
}

std::uint8_t Function::statusByte() {
  std::uint8_t stb = 0;
  if (!output_.empty()) stb |= stbMessageAvailable;
  if (std::exchange(serviceRequest_, false)) stb |= stbServiceRequest;
  return stb;
}

void Function::dropUnread(const char* why) {
  if (output_.empty()) return;
  log_.line(name_ + std::to_string(output_.size()) + " unread " +
            (output_.size() == 1 ? "reply" : "replies") + " (" + std::to_string(unreadBytes_) +
            " bytes) dropped: " + why);
  output_.clear();
  unreadBytes_ = 0;
}

void Function::clearState() {
  output_.clear();
  unreadBytes_ = 0;
  messageOpen_ = false;
  lines_ = LineSplitter(static_cast<std::size_t>(options_.maxLine));
  partialLine_ = false;
  pending_.reset();
  stream_.clear();
}

// ---------------------------------------------------------- bulk-out: ep1

void Function::outLoop() {
  std::vector<unsigned char> packet(bulkPacket);
  while (!stopping_) {
    // One packet a read: a message may end on a packet boundary without a
    // zero-length packet after it.
    const ssize_t n = read(bulkOut_, packet.data(), packet.size());
    if (n < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    std::unique_lock lock(m_);
    stream_.append(reinterpret_cast<const char*>(packet.data()), static_cast<std::size_t>(n));
    while (stream_.size() >= headerSize) {
      const auto* p = reinterpret_cast<const unsigned char*>(stream_.data());
      const std::optional<Header> h = parseHeader(p);
      if (!h) {
        log_.line(name_ + "bulk-out: a header with a bad bTag, dropped");
        stream_.clear();
        break;
      }
      const bool hasData = h->msgId == devDepMsgOut || h->msgId == vendorSpecificOut;
      const std::size_t size = hasData ? paddedMessageSize(h->transferSize) : headerSize;
      if (size > maxMessage) {
        log_.line(name_ + "bulk-out: a message of " + std::to_string(h->transferSize) +
                  " bytes is too long, dropped");
        stream_.clear();
        break;
      }
      bytesReceived_ = static_cast<std::uint32_t>(std::min(stream_.size(), size) - headerSize);
      if (stream_.size() < size) break;
      const std::string m = stream_.substr(0, size);
      stream_.erase(0, size);
      const auto* q = reinterpret_cast<const unsigned char*>(m.data());
      switch (h->msgId) {
        case devDepMsgOut: {
          // A new message: what the host never read of the replies before
          // is dropped, as a USB488 device does.
          if (!messageOpen_) dropUnread("a new message came");
          const bool eom = (h->attributes & attrEom) != 0;
          feed(std::string_view(m).substr(headerSize, h->transferSize), eom);
          messageOpen_ = !eom;
          break;
        }
        case requestDevDepMsgIn:
          pending_ = InRequest{h->bTag, h->transferSize, (h->attributes & attrTermCharEnabled) != 0,
                               static_cast<char>(h->termChar)};
          changed_.notify_all();
          break;
        case trigger488: log_.line(name_ + "trigger"); break;
        default: log_.line(name_ + "bulk-out: message " + std::to_string(q[0]) + " ignored"); break;
      }
    }
  }
}

// Runs the complete lines (m_ held); an EOM ends a line as a line feed does.
void Function::feed(std::string_view data, bool eom) {
  bool asked = false;
  {
    const Supply::Lease sim = supply_.lease();
    std::string bytes(data);
    if (!bytes.empty()) partialLine_ = bytes.back() != '\n';
    if (eom && partialLine_) {
      bytes += '\n';
      partialLine_ = false;
    }
    for (ReceivedLine& line : lines_.feed(bytes)) {
      Outcome o = line.overlong ? client_.handleOverlongLine() : client_.handleLine(line.text);
      if (!o.note.empty()) log_.line(name_ + printable(o.note));
      if (log_.on()) log_.line(name_ + "< " + printable(line.text));
      if (!o.reply.empty() && unreadBytes_ + o.reply.size() > maxOutput) {
        // One message of many queries, none read yet.
        log_.line(name_ + "a reply dropped: " + std::to_string(unreadBytes_) +
                  " bytes of replies unread already");
      } else if (!o.reply.empty()) {
        unreadBytes_ += o.reply.size();
        output_.push_back({Clock::now() + std::chrono::milliseconds(o.delayMs), std::move(o.reply), 0});
      }
      // A USB device has no connection to drop; the drop fault does nothing here.
    }
    asked = std::exchange(sim->serviceRequest, false);
  }
  if (asked) {
    serviceRequest_ = true;
    std::uint8_t stb = stbServiceRequest;
    if (!output_.empty()) stb |= stbMessageAvailable;
    notifications_.push_back({notifySrq, stb});
  }
  changed_.notify_all();
}

// ----------------------------------------------------------- bulk-in: ep2

void Function::inLoop() {
  std::unique_lock lock(m_);
  while (!stopping_) {
    if (zeroLengthWanted_) {
      zeroLengthWanted_ = false;
      lock.unlock();
      [[maybe_unused]] auto n = write(bulkIn_, "", 0);
      lock.lock();
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (!pending_ || output_.empty() || output_.front().due > now) {
      if (pending_ && !output_.empty()) {
        changed_.wait_until(lock, output_.front().due);
      } else {
        changed_.wait(lock);
      }
      continue;
    }
    Reply& r = output_.front();
    const InRequest q = *pending_;
    pending_.reset();
    std::size_t n = std::min<std::size_t>(q.maxSize, r.bytes.size() - r.taken);
    if (q.termCharEnabled) {
      const std::size_t at = r.bytes.find(q.termChar, r.taken);
      if (at != std::string::npos && at < r.taken + n) n = at - r.taken + 1;
    }
    const std::string data = r.bytes.substr(r.taken, n);
    r.taken += n;
    const bool eom = r.taken == r.bytes.size();
    if (eom) {
      unreadBytes_ -= r.bytes.size();
      output_.pop_front();
    }
    Faults faults;
    {
      const Supply::Lease sim = supply_.lease();
      faults = sim->faults;
    }
    writing_ = true;
    lock.unlock();
    if (log_.on()) log_.line(name_ + "> " + printable(data));
    if (faults.stall) {
      // A read on an IN endpoint halts it; the reply is lost.
      char none = 0;
      [[maybe_unused]] auto s = read(bulkIn_, &none, 0);
    } else {
      std::uint8_t tag = q.bTag;
      if (faults.wrongTag) tag = static_cast<std::uint8_t>(tag % 255 + 1);
      std::string t = devDepMsgInTransfer(tag, data, eom);
      if (faults.noShortPacket) t.append((bulkPacket - t.size() % bulkPacket) % bulkPacket, '\0');
      [[maybe_unused]] auto w = write(bulkIn_, t.data(), t.size());
      // A transfer of whole packets ends with a zero-length one, unless the fault is on.
      if (!faults.noShortPacket && t.size() % bulkPacket == 0) {
        [[maybe_unused]] auto z = write(bulkIn_, "", 0);
      }
    }
    lock.lock();
    writing_ = false;
  }
}

// ------------------------------------------------------- interrupt-in: ep3

void Function::interruptLoop() {
  std::unique_lock lock(m_);
  while (!stopping_) {
    if (notifications_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const std::array<std::uint8_t, 2> n = notifications_.front();
    notifications_.pop_front();
    lock.unlock();
    [[maybe_unused]] auto w = write(interrupt_, n.data(), n.size());
    lock.lock();
  }
}

}  // namespace kelox::sim::usbtmc
