#include "usbtmc/hostile_device.hpp"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kelox::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t packetSize = 512;  // bulk, high speed
constexpr std::size_t headerSize = 12;
constexpr unsigned char statusSuccess = 0x01, statusPending = 0x02, statusFailed = 0x80;

void put16(std::string& v, unsigned x) {
  v += static_cast<char>(x & 0xFF);
  v += static_cast<char>((x >> 8) & 0xFF);
}
void put32(std::string& v, std::uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// The interface (class 0xFE, subclass 3, USB488) and its three endpoints,
// for full and high speed.
std::string descriptors() {
  std::string body;
  put32(body, 4);
  put32(body, 4);
  for (const unsigned bulk : {64u, 512u}) {
    body += std::string("\x09\x04\x00\x00\x03\xFE\x03\x01\x01", 9);
    const auto endpoint = [&](unsigned char address, unsigned char type, unsigned size,
                              unsigned char interval) {
      body += std::string{7, USB_DT_ENDPOINT, static_cast<char>(address), static_cast<char>(type)};
      put16(body, size);
      body += static_cast<char>(interval);
    };
    endpoint(1 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, bulk, 0);
    endpoint(2 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, bulk, 0);
    endpoint(3 | USB_DIR_IN, USB_ENDPOINT_XFER_INT, 8, bulk == 64 ? 1 : 4);
  }
  std::string v;
  put32(v, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  put32(v, static_cast<std::uint32_t>(12 + body.size()));
  put32(v, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  return v + body;
}

std::string strings() {
  const std::string text("hostile USB488 device", sizeof "hostile USB488 device");
  std::string v;
  put32(v, FUNCTIONFS_STRINGS_MAGIC);
  put32(v, static_cast<std::uint32_t>(16 + 2 + text.size()));
  put32(v, 1);
  put32(v, 1);
  put16(v, 0x0409);
  return v + text;
}

bool writeAll(int fd, const std::string& v) {
  return write(fd, v.data(), v.size()) == static_cast<ssize_t>(v.size());
}

// Blocking FunctionFS calls end with EINTR on this signal (no SA_RESTART).
constexpr int wakeSignal = SIGUSR1;

}  // namespace

HostileDevice::HostileDevice(std::string dir) : dir_(std::move(dir)) {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigaction(wakeSignal, &sa, nullptr);
    return true;
  }();
  (void)installed;
  ep0_ = open((dir_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0_ < 0 || !writeAll(ep0_, descriptors()) || !writeAll(ep0_, strings())) {
    error_ = dir_ + "/ep0: " + std::strerror(errno);
    return;
  }
  int* eps[] = {&bulkOut_, &bulkIn_, &interrupt_};
  for (int i = 0; i < 3; ++i) {
    const std::string path = dir_ + "/ep" + std::to_string(i + 1);
    *eps[i] = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (*eps[i] < 0) {
      error_ = path + ": " + std::strerror(errno);
      return;
    }
  }
  for (void (HostileDevice::*loop)() : {&HostileDevice::controlLoop, &HostileDevice::outLoop,
                                        &HostileDevice::inLoop, &HostileDevice::interruptLoop}) {
    ++running_;
    threads_.emplace_back([this, loop] {
      (this->*loop)();
      --running_;
    });
  }
}

HostileDevice::~HostileDevice() {
  unplug();
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    answerControl = true;
    changed_.notify_all();
  }
  // Again and again: a signal may come just before a thread blocks.
  while (running_ > 0) {
    for (std::thread& t : threads_) pthread_kill(t.native_handle(), wakeSignal);
    std::this_thread::sleep_for(10ms);
  }
  for (std::thread& t : threads_) t.join();
  for (int fd : {bulkOut_, bulkIn_, interrupt_, ep0_})
    if (fd >= 0) close(fd);
}

bool HostileDevice::gadgetPlug(bool in) {
  const char* gadget = std::getenv("KELOX_USB_GADGET");
  const char* udc = std::getenv("KELOX_USB_UDC");
  if (gadget == nullptr || udc == nullptr) return false;
  const std::string link = std::string(gadget) + "/configs/c.1/ffs.tmc0";
  if (in) {
    [[maybe_unused]] int r =
        symlink((std::string(gadget) + "/functions/ffs.tmc0").c_str(), link.c_str());
    std::ofstream(std::string(gadget) + "/UDC") << udc << "\n";
  } else {
    std::ofstream(std::string(gadget) + "/UDC") << "\n";
    unlink(link.c_str());
  }
  for (int i = 0; i < 1000; ++i) {
    if ((access("/dev/usbtmc0", F_OK) == 0) == in) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool HostileDevice::plug() {
  plugged_ = ok() && gadgetPlug(true);
  return plugged_;
}

void HostileDevice::unplug() {
  if (plugged_) gadgetPlug(false);
  plugged_ = false;
}

std::vector<std::string> HostileDevice::messages() {
  std::lock_guard lock(m_);
  return messages_;
}
std::size_t HostileDevice::dataTaken() {
  std::lock_guard lock(m_);
  return taken_;
}
int HostileDevice::clears() {
  std::lock_guard lock(m_);
  return clears_;
}
int HostileDevice::unansweredRequests() {
  std::lock_guard lock(m_);
  return unanswered_;
}

void HostileDevice::requestService() {
  std::lock_guard lock(m_);
  notifications_.push_back({0x81, 0x40});
  changed_.notify_all();
}

// FunctionFS halts an endpoint when it is used against its direction.
void HostileDevice::halt(int fd) {
  char none = 0;
  if (fd == bulkOut_) {
    [[maybe_unused]] auto n = write(fd, &none, 0);
  } else {
    [[maybe_unused]] auto n = read(fd, &none, 0);
  }
}

// ------------------------------------------------------------ control: ep0

void HostileDevice::controlLoop() {
  usb_functionfs_event events[4];
  while (!stopping_) {
    const ssize_t n = read(ep0_, events, sizeof events);
    if (n < 0) {
      // EIDRM: the host gave up on a request and sent another.
      if (errno != EINTR && errno != EIDRM) std::this_thread::sleep_for(20ms);
      continue;
    }
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof events[0]); ++i) {
      if (events[i].type == FUNCTIONFS_SETUP) setup(events[i].u.setup);
    }
  }
}

void HostileDevice::setup(const usb_ctrlrequest& r) {
  const bool classIn =
      (r.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS && (r.bRequestType & USB_DIR_IN) != 0;
  if (classIn && !answerControl) {
    // Leave it: while a request waits, FunctionFS gives no events, so wait
    // here until answering is on again (or the host has sent the next one).
    std::unique_lock lock(m_);
    ++unanswered_;
    while (!answerControl && !stopping_) changed_.wait_for(lock, 20ms);
    return;
  }
  std::string answer;
  const unsigned value = r.wValue;
  {
    std::lock_guard lock(m_);
    const auto clearState = [&] {
      replies_.clear();
      replyTaken_ = 0;
      pending_.reset();
      stream_.clear();
      counted_ = 0;
      message_.clear();
    };
    switch (classIn ? r.bRequest : 0) {
      case 1:  // INITIATE_ABORT_BULK_OUT: the transfer under way is dropped
        stream_.clear();
        counted_ = 0;
        answer = {static_cast<char>(statusSuccess), static_cast<char>(value & 0xFF)};
        break;
      case 2:  // CHECK_ABORT_BULK_OUT_STATUS
        answer = {static_cast<char>(statusSuccess), 0, 0, 0};
        put32(answer, static_cast<std::uint32_t>(taken_));
        break;
      case 3: {  // INITIATE_ABORT_BULK_IN: a waiting request is withdrawn
        const bool waiting = pending_.has_value();
        pending_.reset();
        if (waiting) zeroLengthWanted_ = true;
        answer = {static_cast<char>(waiting ? statusSuccess : statusFailed),
                  static_cast<char>(value & 0xFF)};
        break;
      }
      case 4:
        answer = std::string{static_cast<char>(statusSuccess)} + std::string(7, '\0');
        break;
      case 5:  // INITIATE_CLEAR
        ++clears_;
        if (clearAnswer == ClearAnswer::failed) {
          answer = {static_cast<char>(statusFailed)};
        } else {
          clearState();
          clearPending_ = true;
          answer = {static_cast<char>(statusSuccess)};
        }
        break;
      case 6: {  // CHECK_CLEAR_STATUS
        const bool pending = clearPending_ && clearAnswer == ClearAnswer::pendingForEver;
        if (!pending) clearPending_ = false;
        answer = {static_cast<char>(pending ? statusPending : statusSuccess), 0};
        break;
      }
      case 7:  // GET_CAPABILITIES: USBTMC 1.00, USB488 1.00 with REN and trigger
        answer = std::string{static_cast<char>(statusSuccess), 0, 0x00, 0x01, 0, 0} +
                 std::string(6, '\0') + std::string{0x00, 0x01, 0x07, 0x0F} + std::string(8, '\0');
        break;
      case 128: {  // READ_STATUS_BYTE: the byte goes on the interrupt endpoint
        const auto tag = static_cast<std::uint8_t>(value & 0x7F);
        answer = {static_cast<char>(statusSuccess), static_cast<char>(tag), 0};
        notifications_.push_back({static_cast<std::uint8_t>(0x80 | tag),
                                  static_cast<std::uint8_t>(replies_.empty() ? 0 : 0x10)});
        changed_.notify_all();
        break;
      }
      case 160:
      case 161:
      case 162:
        answer = {static_cast<char>(statusSuccess)};
        break;
      default:
        break;
    }
  }
  char none = 0;
  if (answer.empty()) {  // not ours: stall
    if (r.bRequestType & USB_DIR_IN) {
      [[maybe_unused]] auto n = read(ep0_, &none, 0);
    } else {
      [[maybe_unused]] auto n = write(ep0_, &none, 0);
    }
    return;
  }
  answer.resize(std::min<std::size_t>(answer.size(), r.wLength));
  [[maybe_unused]] auto n = write(ep0_, answer.data(), answer.size());
}

// ---------------------------------------------------------- bulk-out: ep1

void HostileDevice::outLoop() {
  unsigned char packet[packetSize];
  while (!stopping_) {
    if (!takeData) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    const ssize_t n = read(bulkOut_, packet, sizeof packet);
    if (n < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(20ms);
      continue;
    }
    if (stallOut > 0) {
      // Mid-message: the rest of the host's transfer meets the halt.
      --stallOut;
      halt(bulkOut_);
      std::lock_guard lock(m_);
      stream_.clear();
      counted_ = 0;
      message_.clear();
      continue;
    }
    {
      std::lock_guard lock(m_);
      received(packet, static_cast<std::size_t>(n));
    }
    if (const int rate = bytesPerSecond; rate > 0 && n > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000L / rate));
  }
}

// One bulk-out packet: transfers are parsed by their headers' sizes.
void HostileDevice::received(const unsigned char* packet, std::size_t n) {
  stream_.append(reinterpret_cast<const char*>(packet), n);
  while (stream_.size() >= headerSize) {
    const auto* h = reinterpret_cast<const unsigned char*>(stream_.data());
    if (h[1] == 0 || static_cast<unsigned char>(~h[1]) != h[2]) {
      stream_.clear();
      counted_ = 0;
      return;
    }
    const std::uint32_t size = le32(h + 4);
    if (h[0] == 1) {  // DEV_DEP_MSG_OUT
      const std::size_t whole = headerSize + (static_cast<std::size_t>(size) + 3) / 4 * 4;
      const std::size_t data =
          std::min<std::size_t>(stream_.size(), headerSize + size) - headerSize;
      taken_ += data - counted_;
      counted_ = data;
      if (stream_.size() < whole) return;
      message_.append(stream_, headerSize, size);
      const bool eom = (h[8] & 1) != 0;
      stream_.erase(0, whole);
      counted_ = 0;
      if (eom) {
        messages_.push_back(message_);
        if (message_.find('?') != std::string::npos) replies_.push_back(message_);
        message_.clear();
        changed_.notify_all();
      }
      continue;
    }
    if (h[0] == 2) {  // REQUEST_DEV_DEP_MSG_IN
      pending_ = Request{h[1], size};
      changed_.notify_all();
    }
    stream_.erase(0, headerSize);
  }
}

// ----------------------------------------------------------- bulk-in: ep2

void HostileDevice::inLoop() {
  std::unique_lock lock(m_);
  while (!stopping_) {
    if (zeroLengthWanted_) {
      zeroLengthWanted_ = false;
      lock.unlock();
      [[maybe_unused]] auto n = write(bulkIn_, "", 0);
      lock.lock();
      continue;
    }
    if (!pending_ || silent || replies_.empty()) {
      changed_.wait_for(lock, 20ms);  // the knobs are not announced
      continue;
    }
    const Request q = *pending_;
    pending_.reset();
    if (stallIn > 0) {
      --stallIn;
      lock.unlock();
      halt(bulkIn_);
      lock.lock();
      continue;
    }
    const std::string& reply = replies_.front();
    const std::size_t n = std::min<std::size_t>(q.maxSize, reply.size() - replyTaken_);
    std::string t;
    t += static_cast<char>(2);
    t += static_cast<char>(q.tag);
    t += static_cast<char>(~q.tag);
    t += '\0';
    put32(t, static_cast<std::uint32_t>(n));
    t.append(reply, replyTaken_, n);
    replyTaken_ += n;
    const bool eom = replyTaken_ == reply.size();
    t.insert(8, std::string{static_cast<char>(eom ? 1 : 0), 0, 0, 0});
    t.append((4 - t.size() % 4) % 4, '\0');
    if (eom) {
      replies_.pop_front();
      replyTaken_ = 0;
    }
    lock.unlock();
    [[maybe_unused]] auto w = write(bulkIn_, t.data(), t.size());
    if (t.size() % packetSize == 0) {
      [[maybe_unused]] auto z = write(bulkIn_, "", 0);
    }
    lock.lock();
  }
}

// ------------------------------------------------------- interrupt-in: ep3

void HostileDevice::interruptLoop() {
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

}  // namespace kelox::test
