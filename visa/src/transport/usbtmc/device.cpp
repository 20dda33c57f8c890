// A session's USBTMC device: one open /dev/usbtmcN.
//
// Time-outs. The kernel's driver bounds each bulk transfer by the file's
// time-out (USBTMC_IOCTL_SET_TIMEOUT, 100 ms at the least), but not its
// control requests: an abort, the clear's requests, the status byte and
// REN wait up to 5 s for the device whatever that time-out, and while one
// call is in the driver every other call on the interface waits for it
// (closing the file and opening it too). So the calls that make control
// requests are made by the session's driver thread (driver_thread.hpp): an
// operation waits for them until its deadline (and the driver's shortest
// wait beyond it), or until viClose or viTerminate, then gives VI_ERROR_TMO
// or VI_ERROR_ABORT; a call given up on runs on in the driver, and every
// operation first waits for what is left there, within its own deadline.
// The bulk transfers are made on the operation's own thread, bounded by the
// driver's time-out. The 5 s stay the kernel's: a device that never
// answers keeps its interface busy that long, and an operation in the
// meantime times out having sent nothing.
//
// Reads wait in slices of at most sliceMs, each one request for up to
// readPiece bytes (one transfer of the driver's, so one time-out; a longer
// request waits a time-out for every 4 KiB); a slice that ends without a
// reply withdraws its request (USBTMC_IOCTL_ABORT_BULK_IN, on the driver
// thread) and the next slice asks again once that has ended. A time-out
// under 100 ms (VI_TMO_IMMEDIATE too) waits the driver's 100 ms. Writes go
// in pieces of at most writePiece bytes (the driver applies its time-out
// once to a write of up to 64 KiB, and afresh to every 4 KiB beyond), EOM
// with the last piece; a piece the deadline cuts short is withdrawn
// (USBTMC_IOCTL_ABORT_BULK_OUT) and the count is what the device took.
//
// A reply that may still come (its read was given up on, or bulk-in
// stalled) is read away before the next message goes. A halted endpoint is
// cleared. A withdrawal or a clear that failed or was given up on leaves
// the device's state unknown: the next message starts with a clear. The
// clear is the transport's own INITIATE_CLEAR / CHECK_CLEAR_STATUS sequence
// (USBTMC_IOCTL_CTRL_REQUEST), so that it is bounded by the deadline and
// goes to this interface (the driver's USBTMC_IOCTL_CLEAR always names
// interface 0).
//
// Service requests: the driver reports the interrupt endpoint's SRQ
// notification as POLLPRI; a thread of the session waits for it while
// service requests are enabled, takes the status byte that came with it and
// reports VI_EVENT_SERVICE_REQ.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/usbtmc/driver_thread.hpp"
#include "transport/usbtmc/usbtmc.hpp"

namespace kelox::visa::usbtmc {
namespace {

using namespace std::chrono_literals;
using Call = DriverThread::Call;
using Outcome = DriverThread::Outcome;

constexpr unsigned minTimeoutMs = 100;  // the driver refuses less
constexpr unsigned sliceMs = 500;       // the longest read request without a look at viClose
constexpr int maxDrainReads = 16;
constexpr std::size_t headerSize = 12;
constexpr std::size_t readPiece = 4096 - headerSize;        // one transfer of the driver's
constexpr std::size_t writePiece = 16 * 4096 - headerSize;  // 16 transfers of 4 KiB
constexpr int unplugWaitMs = 500;
constexpr auto clearCheckEvery = 50ms;

// errno of a failed call as a status. The driver's EPERM is the device's
// "failed" answer, never a permission (that is checked when it opens).
ViStatus statusOfErrno(int e) {
  switch (e) {
    case 0:
      return VI_SUCCESS;
    case ETIMEDOUT:
      return VI_ERROR_TMO;
    case ENODEV:
    case ESHUTDOWN:
    case ENXIO:
      return VI_ERROR_CONN_LOST;
    default:
      return VI_ERROR_IO;
  }
}

ViStatus statusOf(Outcome o) { return o == Outcome::interrupted ? VI_ERROR_ABORT : VI_ERROR_TMO; }

// What the session's device shares with its calls on the driver thread,
// which may outlive it.
struct Shared {
  // The file's settings in the driver, touched by one thread at a time (an
  // operation waits for the driver thread to be idle first).
  unsigned timeoutMs = 0;
  unsigned char eom = 1;  // the driver's defaults
  ViUInt8 termChar = '\n';
  bool termCharEn = false;
  // A withdrawal or a clear failed or was given up on: what the device
  // holds is unknown until a clear has ended.
  std::atomic<bool> clearNeeded{false};
  std::atomic<bool> gone{false};  // unplugged: every call is VI_ERROR_CONN_LOST
};

// What one transfer did.
struct Transfer {
  std::size_t count = 0;
  bool end = false;
  int error = 0;
};

// ------------------------------------------------------ driver calls

int setTimeout(int fd, Shared& sh, unsigned ms) {
  ms = std::max(ms, minTimeoutMs);
  if (ms == sh.timeoutMs) return 0;
  if (ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &ms) != 0) return errno;
  sh.timeoutMs = ms;
  return 0;
}

int setEom(int fd, Shared& sh, unsigned char eom) {
  if (eom == sh.eom) return 0;
  if (ioctl(fd, USBTMC_IOCTL_EOM_ENABLE, &eom) != 0) return errno;
  sh.eom = eom;
  return 0;
}

void setTermination(int fd, Shared& sh, ViUInt8 termChar, bool enabled) {
  if (termChar == sh.termChar && enabled == sh.termCharEn) return;
  usbtmc_termchar t{termChar, static_cast<__u8>(enabled ? 1 : 0)};
  // A device without termination-character support stops at END only;
  // the session still finds the character in what arrives.
  if (ioctl(fd, USBTMC_IOCTL_CONFIG_TERMCHAR, &t) != 0 && enabled) {
    t.term_char_enabled = 0;
    ioctl(fd, USBTMC_IOCTL_CONFIG_TERMCHAR, &t);
  }
  sh.termChar = termChar;
  sh.termCharEn = enabled;
}

// After a transfer failed otherwise than by its time-out or a halt: whether
// the device has gone. The driver learns of the unplug a little after the
// transfer failed; it then marks the file, and poll says POLLHUP.
bool deviceGone(int fd) {
  // Also drops the failed transfer's status, for which poll would say POLLERR.
  if (ioctl(fd, USBTMC_IOCTL_CLEANUP_IO) != 0 && errno == ENODEV) return true;
  pollfd p{fd, 0, 0};
  return poll(&p, 1, unplugWaitMs) > 0 && (p.revents & (POLLHUP | POLLNVAL)) != 0;
}

// On the driver thread: a withdrawal or a halt's clear; one that fails
// leaves the device's state unknown.
void tidy(DriverThread& driver, const std::shared_ptr<Shared>& sh, unsigned long request) {
  driver.post([sh, request](Call& c) {
    if (ioctl(c.fd(), request) != 0 && errno != ENODEV) sh->clearNeeded = true;
  });
}

// One request for up to ask bytes, waiting slice ms for the reply; what
// the device did not answer is withdrawn.
void readTransfer(int fd, DriverThread& driver, const std::shared_ptr<Shared>& sh, ViByte* buffer,
                  std::size_t ask, unsigned slice, Transfer& r) {
  if ((r.error = setTimeout(fd, *sh, slice)) != 0) return;
  const ssize_t n = ::read(fd, buffer, ask);
  if (n > 0) {
    unsigned char attributes = 0;
    if (ioctl(fd, USBTMC_IOCTL_MSG_IN_ATTR, &attributes) == 0) r.end = (attributes & 1) != 0;
    r.count = static_cast<std::size_t>(n);
    return;
  }
  r.error = n == 0 ? EPROTO : errno;  // 0: the driver refused the reply's header
  if (r.error == EINTR) return;
  if (n < 0 && r.error != ETIMEDOUT && r.error != EPIPE && deviceGone(fd)) {
    sh->gone = true;
    r.error = ENODEV;
    return;
  }
  tidy(driver, sh, r.error == EPIPE ? USBTMC_IOCTL_CLEAR_IN_HALT : USBTMC_IOCTL_ABORT_BULK_IN);
}

// One piece of a message; one cut short is withdrawn, a halt cleared.
void writeTransfer(int fd, DriverThread& driver, const std::shared_ptr<Shared>& sh,
                   const ViByte* piece, std::size_t size, unsigned char eom, unsigned timeoutMs,
                   Transfer& r) {
  if ((r.error = setEom(fd, *sh, eom)) != 0 || (r.error = setTimeout(fd, *sh, timeoutMs)) != 0)
    return;
  const ssize_t n = ::write(fd, piece, size);
  if (n >= 0) {
    r.count = static_cast<std::size_t>(n);
    return;
  }
  r.error = errno;
  // What went before it failed, header included (the driver tells it with its error).
  __u32 moved = 0;
  ioctl(fd, USBTMC_IOCTL_WRITE_RESULT, &moved);
  r.count = std::min<std::size_t>(size, moved > headerSize ? moved - headerSize : 0);
  if (r.error != ETIMEDOUT && r.error != EPIPE && deviceGone(fd)) {
    sh->gone = true;
    r.error = ENODEV;
    return;
  }
  ioctl(fd, USBTMC_IOCTL_CLEANUP_IO);  // the failed transfer's status, for poll
  if (r.error == EPIPE) tidy(driver, sh, USBTMC_IOCTL_CLEAR_OUT_HALT);
  if (r.error == ETIMEDOUT) tidy(driver, sh, USBTMC_IOCTL_ABORT_BULK_OUT);
}

// ------------------------------------------------------- the device

// viGpibControlREN's modes as USB488 requests, in order: REN_CONTROL (0 or
// 1, or none), then GO_TO_LOCAL, then LOCAL_LOCKOUT.
struct RenSteps {
  ViUInt16 mode;
  int ren;  // -1: not sent
  bool goToLocal;
  bool lockout;
};
// clang-format off
constexpr RenSteps renTable[] = {
    {VI_GPIB_REN_DEASSERT, 0, false, false},
    {VI_GPIB_REN_ASSERT, 1, false, false},
    {VI_GPIB_REN_DEASSERT_GTL, 0, true, false},
    {VI_GPIB_REN_ASSERT_ADDRESS, 1, false, false},
    {VI_GPIB_REN_ASSERT_LLO, 1, false, true},
    {VI_GPIB_REN_ASSERT_ADDRESS_LLO, 1, false, true},
    {VI_GPIB_REN_ADDRESS_GTL, -1, true, false},
};
// clang-format on

// The service-request watcher's state, shared with its thread: a call stuck
// in the driver may hold the thread (poll takes the driver's mutex), so it
// is let go rather than waited for, and reports nothing once stopped.
struct Watch {
  explicit Watch(std::shared_ptr<DeviceFile> f) : file(std::move(f)) {}
  ~Watch() {
    if (wake >= 0) ::close(wake);
  }
  const std::shared_ptr<DeviceFile> file;
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex m;
  std::condition_variable ended;
  bool stopped = false, done = false;
  std::function<void(ViEventType)> report;
};

void watchServiceRequests(const std::shared_ptr<Watch>& w) {
  pollfd p[2] = {{w->file->fd, POLLPRI, 0}, {w->wake, POLLIN, 0}};
  while (true) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents != 0) break;
    if (p[0].revents & (POLLHUP | POLLNVAL)) break;
    if (p[0].revents & POLLPRI) {
      unsigned char stb = 0;
      // Taking the status byte that came with it clears the driver's flag.
      if (ioctl(w->file->fd, USBTMC_IOCTL_GET_SRQ_STB, &stb) != 0 && errno != ENOMSG) break;
      std::lock_guard lock(w->m);
      if (w->stopped) break;
      if (w->report) w->report(VI_EVENT_SERVICE_REQ);
    } else if (p[0].revents & POLLERR) {
      // A failed transfer's status, until the call that failed drops it.
      pollfd quiet{w->wake, POLLIN, 0};
      if (poll(&quiet, 1, 20) > 0) break;
    }
  }
  std::lock_guard lock(w->m);
  w->done = true;
  w->ended.notify_all();
}

class UsbtmcDevice final : public Transport {
 public:
  UsbtmcDevice(int fd, const Present& p, unsigned char caps)
      : driver_(fd), fd_(fd), present_(p), caps_(caps) {}
  ~UsbtmcDevice() override { close(); }

  ViStatus write(const ViByte* data, std::size_t count, bool end, ViUInt8, const Deadline& deadline,
                 std::size_t* written) override {
    *written = 0;
    aborting_ = false;
    if (count == 0) return VI_SUCCESS;  // the driver sends no empty message
    if (ViStatus st = prepareMessage(deadline); st != VI_SUCCESS) return st;
    // As the driver waits 100 ms at the least, so does a message of pieces.
    const auto floor = Deadline::Clock::now() + std::chrono::milliseconds(minTimeoutMs);
    for (std::size_t done = 0; done < count;) {
      if (done > 0 && deadline.expired() && Deadline::Clock::now() >= floor) return VI_ERROR_TMO;
      if (ViStatus st = driverIdle(deadline); st != VI_SUCCESS) return st;
      const std::size_t n = std::min(count - done, writePiece);
      const unsigned char eom = end && done + n == count ? 1 : 0;
      const unsigned timeoutMs = deadline.infinite() ? UINT_MAX / 2 : timeoutFor(deadline);
      Transfer r;
      writeTransfer(fd_, driver_, sh_, data + done, n, eom, timeoutMs, r);
      done += r.count;
      *written = done;
      if (r.error != 0) return statusOfErrno(r.error);
      if (r.count < n) return VI_ERROR_IO;
    }
    return VI_SUCCESS;
  }

  ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline, std::size_t* got,
                bool* end) override {
    *got = 0;
    aborting_ = false;
    if (sh_->gone) return VI_ERROR_CONN_LOST;
    const std::size_t ask = std::min(max, readPiece);
    while (true) {
      if (closing_ || aborting_) return VI_ERROR_ABORT;
      const unsigned slice =
          deadline.infinite() ? sliceMs : std::min(sliceMs, timeoutFor(deadline));
      // The withdrawal of the slice before goes first.
      if (ViStatus st = driverIdle(deadline); st != VI_SUCCESS) {
        replyMayCome_ = true;
        return st;
      }
      Transfer r;
      readOnce(buffer, ask, slice, r);
      if (r.count > 0) {
        *got = r.count;
        *end = r.end;
        return VI_SUCCESS;
      }
      switch (r.error) {
        case EINTR:
          continue;
        case EPIPE:
          // The device kept its reply, perhaps: it must not answer the next query.
          replyMayCome_ = true;
          return VI_ERROR_IO;
        case ETIMEDOUT:
          if (!deadline.expired()) continue;
          replyMayCome_ = true;
          return VI_ERROR_TMO;
        default:
          return statusOfErrno(r.error);
      }
    }
  }

  InputEnd inputEnd() const override { return InputEnd::message; }

  void setReadTermination(ViUInt8 termChar, bool enabled) override {
    termChar_ = termChar;
    termCharEn_ = enabled;
  }

  std::size_t discardInput() override { return discardInputWithin(Deadline::after(sliceMs)); }

  // The device keeps a reply its read gave up on; it is read out with the
  // driver's shortest wait.
  std::size_t discardInputWithin(const Deadline& deadline) override {
    std::size_t dropped = 0;
    drain(deadline, &dropped);
    return dropped;
  }

  ViStatus clear(const Deadline& deadline) override {
    aborting_ = false;
    if (sh_->gone) return VI_ERROR_CONN_LOST;
    return clearDevice(deadline);
  }

  ViStatus readStatusByte(const Deadline& deadline, ViUInt16* stb) override {
    if (stb == nullptr) return VI_ERROR_USER_BUF;
    aborting_ = false;
    auto value = std::make_shared<unsigned char>(0);
    const unsigned timeoutMs = timeoutFor(deadline);
    const ViStatus st = call(
        [value, timeoutMs](int fd, Shared& sh) {
          // The byte comes on the interrupt endpoint, within the file's time-out.
          if (int e = setTimeout(fd, sh, timeoutMs)) return e;
          return ioctl(fd, USBTMC488_IOCTL_READ_STB, value.get()) == 0 ? 0 : errno;
        },
        deadline);
    if (st == VI_SUCCESS) *stb = *value;
    return st;
  }

  ViStatus assertTrigger(ViUInt16 protocol, const Deadline& deadline) override {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    if (!(caps_ & USBTMC488_CAPABILITY_TRIGGER)) return VI_ERROR_NSUP_OPER;
    aborting_ = false;
    if (sh_->gone) return VI_ERROR_CONN_LOST;
    // A bulk-out message of its own.
    if (ViStatus st = driverIdle(deadline); st != VI_SUCCESS) return st;
    if (int e = setTimeout(fd_, *sh_, timeoutFor(deadline))) return statusOfErrno(e);
    if (ioctl(fd_, USBTMC488_IOCTL_TRIGGER) == 0) return VI_SUCCESS;
    const int e = errno;
    if (e == EPIPE) tidy(driver_, sh_, USBTMC_IOCTL_CLEAR_OUT_HALT);
    return statusOfErrno(e);
  }

  ViStatus controlRen(bool remote, const Deadline& d) override {
    return controlRenMode(remote ? VI_GPIB_REN_ASSERT : VI_GPIB_REN_DEASSERT, remote, d);
  }

  ViStatus controlRenMode(ViUInt16 mode, bool, const Deadline& deadline) override {
    if (!(caps_ & USBTMC488_CAPABILITY_SIMPLE)) return VI_ERROR_NSUP_OPER;
    const RenSteps* steps = nullptr;
    for (const RenSteps& s : renTable) {
      if (s.mode == mode) steps = &s;
    }
    if (steps == nullptr) return VI_ERROR_INV_MODE;
    aborting_ = false;
    const auto request = [&](unsigned long ioctlRequest, int value) {
      return call(
          [ioctlRequest, value](int fd, Shared&) {
            unsigned char on = static_cast<unsigned char>(value);
            return ioctl(fd, ioctlRequest, &on) == 0 ? 0 : errno;
          },
          deadline);
    };
    ViStatus st = VI_SUCCESS;
    if (steps->ren >= 0) st = request(USBTMC488_IOCTL_REN_CONTROL, steps->ren);
    if (st == VI_SUCCESS && steps->goToLocal) st = request(USBTMC488_IOCTL_GOTO_LOCAL, 0);
    if (st == VI_SUCCESS && steps->lockout) st = request(USBTMC488_IOCTL_LOCAL_LOCKOUT, 0);
    return st;
  }

  ViStatus enableServiceRequests(bool on) override {
    if (!on) {
      stopWatcher();
      return VI_SUCCESS;
    }
    if (watch_) return VI_SUCCESS;
    auto w = std::make_shared<Watch>(driver_.file());
    if (w->wake < 0) return VI_ERROR_SYSTEM_ERROR;
    w->report = onEvent;
    watch_ = w;
    watcher_ = std::thread([w] { watchServiceRequests(w); });
    return VI_SUCCESS;
  }

  ViStatus getAttribute(ViAttr attr, AttrValue* value) const override {
    switch (attr) {
      case VI_ATTR_MANF_ID:
        value->number = present_.vendorId;
        return VI_SUCCESS;
      case VI_ATTR_MODEL_CODE:
        value->number = present_.productId;
        return VI_SUCCESS;
      case VI_ATTR_USB_SERIAL_NUM:
        value->text = present_.serial.c_str();
        return VI_SUCCESS;
      case VI_ATTR_USB_INTFC_NUM:
        value->number = present_.interface;
        return VI_SUCCESS;
      case VI_ATTR_USB_PROTOCOL:
        value->number = present_.protocol;
        return VI_SUCCESS;
      case VI_ATTR_MANF_NAME:
        value->text = present_.manufacturer.c_str();
        return VI_SUCCESS;
      case VI_ATTR_MODEL_NAME:
        value->text = present_.product.c_str();
        return VI_SUCCESS;
      case VI_ATTR_4882_COMPLIANT:
        value->number = (caps_ & USBTMC488_CAPABILITY_488_DOT_2) ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
      default:
        return VI_ERROR_NSUP_ATTR;
    }
  }

  void abortCall() override {
    aborting_ = true;
    driver_.wake();
  }
  void interrupt() override {
    closing_ = true;
    driver_.wake();
  }

  void close() override {
    closing_ = true;
    driver_.wake();
    stopWatcher();
    driver_.release();
  }

 private:
  // The driver's time-out for what is left of the deadline (at least its minimum).
  static unsigned timeoutFor(const Deadline& d) {
    if (d.infinite()) return sliceMs;
    return std::max<unsigned>(minTimeoutMs, static_cast<unsigned>(d.pollTimeout()));
  }

  // Runs f (it returns an errno, 0 for success) on the driver thread within
  // the deadline; *error gets the errno.
  ViStatus call(std::function<int(int fd, Shared&)> f, const Deadline& deadline,
                int* error = nullptr) {
    if (sh_->gone) return VI_ERROR_CONN_LOST;
    auto e = std::make_shared<int>(0);
    const Outcome o = driver_.run(
        [sh = sh_, e, f = std::move(f)](Call& c) {
          *e = f(c.fd(), *sh);
          if (*e == ENODEV) sh->gone = true;
        },
        deadline, stopped_);
    if (o != Outcome::reported) return statusOf(o);
    if (error != nullptr) *error = *e;
    return statusOfErrno(*e);
  }

  // A class request to this interface; its answer into *answer.
  ViStatus control(std::uint8_t request, std::uint16_t length, const Deadline& deadline,
                   std::array<unsigned char, 8>* answer, int* error) {
    auto buffer = std::make_shared<std::array<unsigned char, 8>>();
    const auto interface = static_cast<std::uint16_t>(present_.interface);
    const ViStatus st = call(
        [buffer, request, length, interface](int fd, Shared&) {
          usbtmc_ctrlrequest q{};
          q.req.bRequestType = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
          q.req.bRequest = request;
          q.req.wIndex = interface;
          q.req.wLength = length;
          q.data = buffer->data();
          const int n = ioctl(fd, USBTMC_IOCTL_CTRL_REQUEST, &q);
          return n < 0 ? errno : n == 0 ? EPROTO : 0;
        },
        deadline, error);
    *answer = *buffer;
    return st;
  }

  // INITIATE_CLEAR, then CHECK_CLEAR_STATUS until it has ended (reading
  // bulk-in away when the device asks), then the bulk-out halt cleared.
  ViStatus clearDevice(const Deadline& deadline) {
    replyMayCome_ = false;
    sh_->clearNeeded = true;  // until it has ended
    std::array<unsigned char, 8> answer{};
    int error = 0;
    ViStatus st = control(USBTMC_REQUEST_INITIATE_CLEAR, 1, deadline, &answer, &error);
    if (st != VI_SUCCESS && (error == EBADRQC || error == ENOTTY)) return driverClear(deadline);
    if (st != VI_SUCCESS) return st;
    if (answer[0] != USBTMC_STATUS_SUCCESS) return VI_ERROR_IO;
    while (true) {
      st = control(USBTMC_REQUEST_CHECK_CLEAR_STATUS, 2, deadline, &answer, &error);
      if (st != VI_SUCCESS) return st;
      if (answer[0] == USBTMC_STATUS_SUCCESS) break;
      if (answer[0] != USBTMC_STATUS_PENDING) return VI_ERROR_IO;
      if (deadline.expired()) return VI_ERROR_TMO;
      if (closing_ || aborting_) return VI_ERROR_ABORT;
      if (answer[1] & 1) {
        st = call(
            [](int fd, Shared& sh) {
              if (int e = setTimeout(fd, sh, minTimeoutMs)) return e;
              std::array<unsigned char, 4096> scratch;
              usbtmc_message m{static_cast<__u32>(scratch.size()), 0, 0, scratch.data()};
              const int n = ioctl(fd, USBTMC_IOCTL_READ, &m);
              return n < 0 && errno != ETIMEDOUT ? errno : 0;
            },
            deadline);
        if (st != VI_SUCCESS) return st;
      } else if (deadline.infinite()) {
        std::this_thread::sleep_for(clearCheckEvery);
      } else {
        std::this_thread::sleep_for(std::min<Deadline::Clock::duration>(
            clearCheckEvery, deadline.at() - Deadline::Clock::now()));
      }
    }
    st = call(
        [](int fd, Shared&) { return ioctl(fd, USBTMC_IOCTL_CLEAR_OUT_HALT) == 0 ? 0 : errno; },
        deadline);
    if (st == VI_SUCCESS) sh_->clearNeeded = false;
    return st;
  }

  // A kernel without USBTMC_IOCTL_CTRL_REQUEST: its own clear, whose
  // requests name interface 0.
  ViStatus driverClear(const Deadline& deadline) {
    const ViStatus st = call(
        [](int fd, Shared&) { return ioctl(fd, USBTMC_IOCTL_CLEAR) == 0 ? 0 : errno; }, deadline);
    if (st == VI_SUCCESS) sh_->clearNeeded = false;
    return st;
  }

  void readOnce(ViByte* buffer, std::size_t ask, unsigned slice, Transfer& r) {
    setTermination(fd_, *sh_, termChar_, termCharEn_);
    readTransfer(fd_, driver_, sh_, buffer, ask, slice, r);
  }

  // Waits until no call is left on the driver thread: VI_SUCCESS, or the
  // status of the operation that could not wait longer.
  ViStatus driverIdle(const Deadline& deadline) {
    const Outcome o = driver_.idle(deadline, stopped_);
    return o == Outcome::reported ? VI_SUCCESS : statusOf(o);
  }

  // Reads away a reply that may still come; false when the deadline or
  // viClose came first.
  bool drain(const Deadline& deadline, std::size_t* dropped) {
    if (!replyMayCome_) return true;
    std::array<ViByte, readPiece> scratch;
    for (int i = 0; i < maxDrainReads; ++i) {
      if (driverIdle(deadline) != VI_SUCCESS) return false;
      Transfer r;
      readOnce(scratch.data(), scratch.size(), minTimeoutMs, r);
      if (r.count == 0) break;  // nothing came (the request is withdrawn), or an error
      *dropped += r.count;
    }
    replyMayCome_ = false;
    return true;
  }

  // Before a message: the clear the device's state asks for, and what a
  // reply given up on left.
  ViStatus prepareMessage(const Deadline& deadline) {
    if (sh_->gone) return VI_ERROR_CONN_LOST;
    if (sh_->clearNeeded) {
      if (ViStatus st = clearDevice(deadline); st != VI_SUCCESS) return st;
    }
    std::size_t dropped = 0;
    if (!drain(deadline, &dropped)) return closing_ || aborting_ ? VI_ERROR_ABORT : VI_ERROR_TMO;
    return sh_->gone ? VI_ERROR_CONN_LOST : VI_SUCCESS;
  }

  void stopWatcher() {
    if (!watch_) return;
    {
      std::lock_guard lock(watch_->m);
      watch_->stopped = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(watch_->wake, &one, sizeof one);
    bool done = false;
    {
      std::unique_lock lock(watch_->m);
      done = watch_->ended.wait_for(lock, 200ms, [&] { return watch_->done; });
    }
    if (done) {
      watcher_.join();
    } else {
      watcher_.detach();  // in the driver's mutex behind a stuck call: it ends by itself
    }
    watch_.reset();
  }

  DriverThread driver_;
  const int fd_;  // the driver thread's file, for the bulk transfers
  const std::shared_ptr<Shared> sh_ = std::make_shared<Shared>();
  const Present present_;
  const unsigned char caps_;
  ViUInt8 termChar_ = '\n';
  bool termCharEn_ = false;
  bool replyMayCome_ = false;
  std::atomic<bool> closing_{false}, aborting_{false};
  const std::function<bool()> stopped_ = [this] { return closing_ || aborting_; };
  std::shared_ptr<Watch> watch_;
  std::thread watcher_;
};

// Opening waits for a call another session left in the driver (its mutex):
// within the open's deadline, on a thread of its own that closes the file
// if the open has given up by the time it gets it.
struct Opening {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, abandoned = false;
  int fd = -1, error = 0;
  unsigned char caps = 0;
};

std::shared_ptr<Opening> openWithin(const std::string& node, const Deadline& deadline) {
  auto o = std::make_shared<Opening>();
  std::thread([o, node] {
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    unsigned char caps = 0;
    if (fd >= 0 && ioctl(fd, USBTMC488_IOCTL_GET_CAPS, &caps) != 0) caps = 0;
    std::lock_guard lock(o->m);
    if (o->abandoned) {
      if (fd >= 0) ::close(fd);
      return;
    }
    o->fd = fd;
    o->error = error;
    o->caps = caps;
    o->done = true;
    o->cv.notify_all();
  }).detach();
  std::unique_lock lock(o->m);
  if (deadline.infinite()) {
    o->cv.wait(lock, [&] { return o->done; });
  } else if (!o->cv.wait_until(lock, deadline.at() + DriverThread::grace,
                               [&] { return o->done; })) {
    o->abandoned = true;
  }
  return o;
}

}  // namespace

std::unique_ptr<Transport> openDevice(const ResourceName& name, const Deadline& deadline,
                                      OpenFailure* why) {
  const auto& a = name.addressAs<UsbtmcAddress>();
  const Present* chosen = nullptr;
  const std::vector<Present> present = presentInterfaces();
  for (const Present& p : present) {
    if (p.vendorId != a.vendorId || p.productId != a.productId || p.serial != a.serial) continue;
    if (a.interface >= 0 ? p.interface == a.interface : p.lowest) chosen = &p;
  }
  if (chosen == nullptr) {
    why->status = VI_ERROR_RSRC_NFOUND;
    why->reason = "no such USBTMC device (none in /sys/class/usbmisc)";
    return nullptr;
  }
  const std::shared_ptr<Opening> o = openWithin(chosen->node, deadline);
  std::lock_guard lock(o->m);
  if (o->abandoned) {
    why->status = VI_ERROR_TMO;
    why->reason = keepReason(chosen->node +
                             ": the driver is still busy with an earlier call on the device "
                             "(a control request it waits for; the kernel waits up to 5 s)");
    return nullptr;
  }
  if (o->fd < 0) {
    const int e = o->error;
    why->status = e == EACCES || e == EPERM ? VI_ERROR_NPERMISSION
                  : e == EBUSY              ? VI_ERROR_RSRC_BUSY
                                            : VI_ERROR_RSRC_NFOUND;
    why->reason =
        e == EACCES || e == EPERM
            ? keepReason("access refused to " + chosen->node +
                         "; the udev rule 70-kelox-usbtmc.rules (TAG+=\"uaccess\") gives the "
                         "logged-in user access")
            : keepReason(chosen->node + ": " + std::strerror(e));
    return nullptr;
  }
  why->status = VI_SUCCESS;
  return std::make_unique<UsbtmcDevice>(o->fd, *chosen, o->caps);
}

}  // namespace kelox::visa::usbtmc
