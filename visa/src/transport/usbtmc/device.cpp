// A session's USBTMC device: one open /dev/usbtmcN.
//
// Time-outs: the driver waits for each transfer at most its time-out
// (USBTMC_IOCTL_SET_TIMEOUT, 100 ms at the least), and nothing ends that
// wait early: a signal does not, and every other ioctl waits for the read
// to finish. So a read waits in slices of at most sliceMs; between two
// slices the request is withdrawn (USBTMC_IOCTL_ABORT_BULK_IN) and the
// session's deadline, viTerminate and viClose are looked at. A time-out
// under 100 ms (VI_TMO_IMMEDIATE too) therefore waits the driver's 100 ms.
//
// Service requests: the driver reports the interrupt endpoint's SRQ
// notification as POLLPRI; a thread of the session waits for it while
// service requests are enabled, takes the status byte that came with it and
// reports VI_EVENT_SERVICE_REQ.
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "transport/usbtmc/usbtmc.hpp"

namespace kelox::visa::usbtmc {
namespace {

constexpr unsigned minTimeoutMs = 100;  // the driver refuses less
constexpr unsigned sliceMs = 500;       // the longest wait without a look at viClose
constexpr int maxDrainReads = 16;
constexpr std::size_t drainSize = 65536;

// errno of a failed transfer as a status.
ViStatus statusOfErrno(int e) {
  switch (e) {
    case ETIMEDOUT: return VI_ERROR_TMO;
    case ENODEV:
    case ESHUTDOWN:
    case ENXIO: return VI_ERROR_CONN_LOST;
    case EACCES:
    case EPERM: return VI_ERROR_NPERMISSION;
    default: return VI_ERROR_IO;
  }
}

// viGpibControlREN's modes as USB488 requests, in order: REN_CONTROL (0 or
// 1, or none), then GO_TO_LOCAL, then LOCAL_LOCKOUT.
struct RenSteps {
  ViUInt16 mode;
  int ren;  // -1: not sent
  bool goToLocal;
  bool lockout;
};
constexpr RenSteps renTable[] = {
    {VI_GPIB_REN_DEASSERT, 0, false, false},
    {VI_GPIB_REN_ASSERT, 1, false, false},
    {VI_GPIB_REN_DEASSERT_GTL, 0, true, false},
    {VI_GPIB_REN_ASSERT_ADDRESS, 1, false, false},
    {VI_GPIB_REN_ASSERT_LLO, 1, false, true},
    {VI_GPIB_REN_ASSERT_ADDRESS_LLO, 1, false, true},
    {VI_GPIB_REN_ADDRESS_GTL, -1, true, false},
};

class UsbtmcDevice final : public Transport {
 public:
  UsbtmcDevice(int fd, const Present& p, unsigned char caps)
      : fd_(fd), present_(p), caps_(caps) {}
  ~UsbtmcDevice() override { close(); }

  ViStatus write(const ViByte* data, std::size_t count, bool end, ViUInt8, const Deadline& deadline,
                 std::size_t* written) override {
    *written = 0;
    if (count == 0) return VI_SUCCESS;  // the driver sends no empty message
    const unsigned char eom = end ? 1 : 0;
    if (eom != eom_) {
      if (ioctl(fd_, USBTMC_IOCTL_EOM_ENABLE, &eom) != 0) return statusOfErrno(errno);
      eom_ = eom;
    }
    // A write is one driver call: its time-out is the whole deadline.
    if (ViStatus st = setTimeout(deadline.infinite() ? UINT_MAX / 2 : timeoutFor(deadline));
        st != VI_SUCCESS)
      return st;
    const ssize_t n = ::write(fd_, data, count);
    if (n < 0) {
      const int e = errno;
      if (e == ETIMEDOUT) ioctl(fd_, USBTMC_IOCTL_ABORT_BULK_OUT);
      return statusOfErrno(e);
    }
    *written = static_cast<std::size_t>(n);
    return *written == count ? VI_SUCCESS : VI_ERROR_IO;
  }

  ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline, std::size_t* got,
                bool* end) override {
    *got = 0;
    aborting_ = false;
    if (ViStatus st = applyTermination(); st != VI_SUCCESS) return st;
    const std::size_t ask = std::min<std::size_t>(max, INT_MAX);
    while (true) {
      if (closing_ || aborting_) return VI_ERROR_ABORT;
      const unsigned slice =
          deadline.infinite() ? sliceMs : std::min(sliceMs, timeoutFor(deadline));
      if (ViStatus st = setTimeout(slice); st != VI_SUCCESS) return st;
      const ssize_t n = ::read(fd_, buffer, ask);
      if (n > 0) {
        unsigned char attributes = 0;
        if (ioctl(fd_, USBTMC_IOCTL_MSG_IN_ATTR, &attributes) == 0) *end = (attributes & 1) != 0;
        *got = static_cast<std::size_t>(n);
        return VI_SUCCESS;
      }
      const int e = n == 0 ? EPROTO : errno;  // 0: the driver refused the reply's header
      if (e == EINTR) continue;
      if (e == EPIPE) {
        ioctl(fd_, USBTMC_IOCTL_CLEAR_IN_HALT);  // a stalled bulk-in endpoint
        return VI_ERROR_IO;
      }
      withdrawRequest();
      if (e != ETIMEDOUT) return statusOfErrno(e);
      if (!deadline.infinite() && deadline.expired()) {
        replyMayCome_ = true;
        return VI_ERROR_TMO;
      }
    }
  }

  InputEnd inputEnd() const override { return InputEnd::message; }

  void setReadTermination(ViUInt8 termChar, bool enabled) override {
    termChar_ = termChar;
    termCharEn_ = enabled;
  }

  // The device keeps a reply its read gave up on; before the next message
  // it is read out, with the driver's shortest wait.
  std::size_t discardInput() override {
    if (!replyMayCome_) return 0;
    replyMayCome_ = false;
    std::string scratch(drainSize, '\0');
    std::size_t dropped = 0;
    setTimeout(minTimeoutMs);
    for (int i = 0; i < maxDrainReads; ++i) {
      const ssize_t n = ::read(fd_, scratch.data(), scratch.size());
      if (n <= 0) {
        withdrawRequest();
        break;
      }
      dropped += static_cast<std::size_t>(n);
    }
    return dropped;
  }

  ViStatus clear(const Deadline&) override {
    replyMayCome_ = false;
    return ioctl(fd_, USBTMC_IOCTL_CLEAR) == 0 ? VI_SUCCESS : statusOfErrno(errno);
  }

  ViStatus readStatusByte(const Deadline& deadline, ViUInt16* stb) override {
    if (stb == nullptr) return VI_ERROR_USER_BUF;
    if (ViStatus st = setTimeout(timeoutFor(deadline)); st != VI_SUCCESS) return st;
    unsigned char value = 0;
    if (ioctl(fd_, USBTMC488_IOCTL_READ_STB, &value) != 0) return statusOfErrno(errno);
    *stb = value;
    return VI_SUCCESS;
  }

  ViStatus assertTrigger(ViUInt16 protocol, const Deadline&) override {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    if (!(caps_ & USBTMC488_CAPABILITY_TRIGGER)) return VI_ERROR_NSUP_OPER;
    return ioctl(fd_, USBTMC488_IOCTL_TRIGGER) == 0 ? VI_SUCCESS : statusOfErrno(errno);
  }

  ViStatus controlRen(bool remote, const Deadline& d) override {
    return controlRenMode(remote ? VI_GPIB_REN_ASSERT : VI_GPIB_REN_DEASSERT, remote, d);
  }

  ViStatus controlRenMode(ViUInt16 mode, bool, const Deadline&) override {
    if (!(caps_ & USBTMC488_CAPABILITY_SIMPLE)) return VI_ERROR_NSUP_OPER;
    const RenSteps* steps = nullptr;
    for (const RenSteps& s : renTable) {
      if (s.mode == mode) steps = &s;
    }
    if (steps == nullptr) return VI_ERROR_INV_MODE;
    if (steps->ren >= 0) {
      unsigned char on = static_cast<unsigned char>(steps->ren);
      if (ioctl(fd_, USBTMC488_IOCTL_REN_CONTROL, &on) != 0) return statusOfErrno(errno);
    }
    if (steps->goToLocal && ioctl(fd_, USBTMC488_IOCTL_GOTO_LOCAL) != 0) return statusOfErrno(errno);
    if (steps->lockout && ioctl(fd_, USBTMC488_IOCTL_LOCAL_LOCKOUT) != 0)
      return statusOfErrno(errno);
    return VI_SUCCESS;
  }

  ViStatus enableServiceRequests(bool on) override {
    if (!on) {
      stopWatcher();
      return VI_SUCCESS;
    }
    if (watcher_.joinable()) return VI_SUCCESS;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return VI_ERROR_SYSTEM_ERROR;
    watcher_ = std::thread([this] { watchServiceRequests(); });
    return VI_SUCCESS;
  }

  ViStatus getAttribute(ViAttr attr, AttrValue* value) const override {
    switch (attr) {
      case VI_ATTR_MANF_ID: value->number = present_.vendorId; return VI_SUCCESS;
      case VI_ATTR_MODEL_CODE: value->number = present_.productId; return VI_SUCCESS;
      case VI_ATTR_USB_SERIAL_NUM: value->text = present_.serial.c_str(); return VI_SUCCESS;
      case VI_ATTR_USB_INTFC_NUM: value->number = present_.interface; return VI_SUCCESS;
      case VI_ATTR_USB_PROTOCOL: value->number = present_.protocol; return VI_SUCCESS;
      case VI_ATTR_MANF_NAME: value->text = present_.manufacturer.c_str(); return VI_SUCCESS;
      case VI_ATTR_MODEL_NAME: value->text = present_.product.c_str(); return VI_SUCCESS;
      case VI_ATTR_4882_COMPLIANT:
        value->number = (caps_ & USBTMC488_CAPABILITY_488_DOT_2) ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
      default: return VI_ERROR_NSUP_ATTR;
    }
  }

  void abortCall() override { aborting_ = true; }
  void interrupt() override { closing_ = true; }

  void close() override {
    closing_ = true;
    stopWatcher();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // The driver's time-out for what is left of the deadline (at least its minimum).
  static unsigned timeoutFor(const Deadline& d) {
    if (d.infinite()) return sliceMs;
    return std::max<unsigned>(minTimeoutMs, static_cast<unsigned>(d.pollTimeout()));
  }

  ViStatus setTimeout(unsigned ms) {
    ms = std::max(ms, minTimeoutMs);
    if (ms == timeoutMs_) return VI_SUCCESS;
    if (ioctl(fd_, USBTMC_IOCTL_SET_TIMEOUT, &ms) != 0) return statusOfErrno(errno);
    timeoutMs_ = ms;
    return VI_SUCCESS;
  }

  ViStatus applyTermination() {
    if (termChar_ == sentTermChar_ && termCharEn_ == sentTermCharEn_) return VI_SUCCESS;
    usbtmc_termchar t{termChar_, static_cast<__u8>(termCharEn_ ? 1 : 0)};
    // A device without termination-character support stops at END only;
    // the session still finds the character in what arrives.
    if (ioctl(fd_, USBTMC_IOCTL_CONFIG_TERMCHAR, &t) != 0 && termCharEn_) {
      t.term_char_enabled = 0;
      ioctl(fd_, USBTMC_IOCTL_CONFIG_TERMCHAR, &t);
    }
    sentTermChar_ = termChar_;
    sentTermCharEn_ = termCharEn_;
    return VI_SUCCESS;
  }

  // A read that got no reply leaves its request with the device: take it back.
  void withdrawRequest() { ioctl(fd_, USBTMC_IOCTL_ABORT_BULK_IN); }

  void watchServiceRequests() {
    pollfd p[2] = {{fd_, POLLPRI, 0}, {wake_, POLLIN, 0}};
    while (true) {
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if (p[0].revents & POLLPRI) {
        unsigned char stb = 0;
        // Taking the status byte that came with it clears the driver's flag.
        if (ioctl(fd_, USBTMC_IOCTL_GET_SRQ_STB, &stb) != 0 && errno != ENOMSG) return;
        if (onEvent) onEvent(VI_EVENT_SERVICE_REQ);
      }
    }
  }

  void stopWatcher() {
    if (!watcher_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    watcher_.join();
    ::close(wake_);
    wake_ = -1;
  }

  int fd_;
  const Present present_;
  const unsigned char caps_;
  unsigned timeoutMs_ = 0;
  unsigned char eom_ = 1;  // the driver's default: EOM with the last transfer
  ViUInt8 termChar_ = '\n', sentTermChar_ = '\n';
  bool termCharEn_ = false, sentTermCharEn_ = false;
  bool replyMayCome_ = false;
  std::atomic<bool> closing_{false}, aborting_{false};
  int wake_ = -1;
  std::thread watcher_;
};

// The reason of a failed open names the device file: kept per thread, for
// the trace line of the viOpen that failed.
const char* reasonText(std::string text) {
  thread_local std::string reason;
  reason = std::move(text);
  return reason.c_str();
}

}  // namespace

std::unique_ptr<Transport> openDevice(const ResourceName& name, const Deadline&,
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
  const int fd = ::open(chosen->node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    why->status = e == EACCES || e == EPERM ? VI_ERROR_NPERMISSION
                  : e == EBUSY             ? VI_ERROR_RSRC_BUSY
                                           : VI_ERROR_RSRC_NFOUND;
    why->reason =
        e == EACCES || e == EPERM
            ? reasonText("access refused to " + chosen->node +
                         "; the udev rule 70-kelox-usbtmc.rules (TAG+=\"uaccess\") gives the "
                         "logged-in user access")
            : reasonText(chosen->node + ": " + std::strerror(e));
    return nullptr;
  }
  unsigned char caps = 0;
  if (ioctl(fd, USBTMC488_IOCTL_GET_CAPS, &caps) != 0) caps = 0;
  why->status = VI_SUCCESS;
  return std::make_unique<UsbtmcDevice>(fd, *chosen, caps);
}

}  // namespace kelox::visa::usbtmc
