// ASRL INSTR: a serial port through termios in raw mode, opened exclusively.
// The port settings are applied when set and read back from the port, so a
// setting the port refuses is reported, not silently dropped; the settings
// the port had before the open come back at close.
//
// A name is resolved first (links such as /dev/serial/by-id/... work) and
// must lead to a character device that is a terminal, and neither the
// caller's own terminal nor one of its standard streams.
#include <dirent.h>
#include <linux/serial.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "transport/serial/serial.hpp"

#include "transport/fd_io.hpp"
#include "transport/resource_name.hpp"

namespace kelox::visa {
namespace {

struct BaudRate {
  ViUInt32 rate;
  speed_t code;
};

constexpr BaudRate baudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool speedCode(ViUInt32 rate, speed_t* code) {
  for (const BaudRate& b : baudRates) {
    if (b.rate == rate) {
      *code = b.code;
      return true;
    }
  }
  return false;
}

ViUInt32 speedRate(speed_t code) {
  for (const BaudRate& b : baudRates) {
    if (b.code == code) return b.rate;
  }
  return 0;
}

class SerialPort final : public Transport {
 public:
  SerialPort(int fd, const termios& before) : fd_(fd), before_(before) { scratch_.reserve(4096); }
  ~SerialPort() override { close(); }

  ViStatus write(const ViByte* data, std::size_t count, bool end, ViUInt8 termChar,
                 const Deadline& deadline, std::size_t* written) override {
    *written = 0;
    const ViByte* out = data;
    if (endOut_ == VI_ASRL_END_LAST_BIT) {
      // The top data bit marks the last byte (with END) and is clear on the others.
      const ViByte mask = lastBitMask();
      scratch_.assign(data, data + count);
      for (ViByte& b : scratch_) b = static_cast<ViByte>(b & ~mask);
      if (end && count > 0) scratch_.back() = static_cast<ViByte>(scratch_.back() | mask);
      out = scratch_.data();
    }
    ViStatus status = writeAll(out, count, deadline, written);
    if (status < VI_SUCCESS || !end) return status;
    if (endOut_ == VI_ASRL_END_TERMCHAR) {
      std::size_t one = 0;
      status = writeAll(&termChar, 1, deadline, &one);
    } else if (endOut_ == VI_ASRL_END_BREAK) {
      status = ::tcsendbreak(fd_, 0) == 0 ? VI_SUCCESS : VI_ERROR_IO;
    }
    return status;
  }

  // The wait comes first: a read mostly starts right after its request went
  // out, before the reply is there, and the poll says at once when it is
  // there and whether the other side hung up. With an expired deadline the
  // poll does not wait, so what has arrived is still taken.
  ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline, std::size_t* got,
                bool*) override {
    *got = 0;
    if (fd_ < 0) return VI_ERROR_CONN_LOST;
    while (true) {
      short revents = 0;
      const fd_io::Wait ready = fd_io::waitFor(fd_, POLLIN, deadline, &revents);
      if (ready == fd_io::Wait::timeout) return VI_ERROR_TMO;
      // A hung-up pseudo-terminal polls as POLLHUP|POLLERR: the hang-up is
      // the cause, and what the peer sent before it went is still read first.
      const bool hungUp = (revents & POLLHUP) != 0;
      if (ready == fd_io::Wait::failed && !hungUp) return VI_ERROR_IO;
      const ssize_t n = ::read(fd_, buffer, max);
      if (n > 0) {
        *got = static_cast<std::size_t>(n);
        return VI_SUCCESS;
      }
      // The other side gone reads as EIO, or as 0 with POLLHUP.
      if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return fd_io::statusOf(errno);
      }
      if (hungUp) return VI_ERROR_CONN_LOST;
      if (deadline.expired()) return VI_ERROR_TMO;
    }
  }

  // One ioctl, whatever is queued.
  std::size_t discardInput() override {
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
    return 0;
  }

  ViStatus flushOutput(bool discard, const Deadline&) override {
    if (fd_ < 0) return VI_ERROR_CONN_LOST;
    int rc = 0;
    do {  // the output drains on in the kernel while a signal is handled
      rc = discard ? ::tcflush(fd_, TCOFLUSH) : ::tcdrain(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? VI_SUCCESS : VI_ERROR_IO;
  }

  InputEnd inputEnd() const override {
    switch (endIn_) {
      case VI_ASRL_END_TERMCHAR: return InputEnd::termChar;
      case VI_ASRL_END_LAST_BIT: return InputEnd::lastBit;
      default: return InputEnd::none;
    }
  }

  ViUInt8 lastBitMask() const override {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return 0x80;
    switch (t.c_cflag & CSIZE) {
      case CS5: return 0x10;
      case CS6: return 0x20;
      case CS7: return 0x40;
      default: return 0x80;
    }
  }

  ViStatus getAttribute(ViAttr attr, AttrValue* value) const override {
    if (attr == VI_ATTR_ASRL_END_IN) {
      value->number = endIn_;
      return VI_SUCCESS;
    }
    if (attr == VI_ATTR_ASRL_END_OUT) {
      value->number = endOut_;
      return VI_SUCCESS;
    }
    if (attr == VI_ATTR_ASRL_AVAIL_NUM) {
      int n = 0;
      if (::ioctl(fd_, FIONREAD, &n) != 0) return VI_ERROR_IO;
      value->number = static_cast<ViAttrState>(n);
      return VI_SUCCESS;
    }
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return VI_ERROR_IO;
    switch (attr) {
      case VI_ATTR_ASRL_BAUD: value->number = speedRate(cfgetospeed(&t)); return VI_SUCCESS;
      case VI_ATTR_ASRL_DATA_BITS: {
        const tcflag_t size = t.c_cflag & CSIZE;
        value->number = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
        return VI_SUCCESS;
      }
      case VI_ATTR_ASRL_PARITY:
        if (!(t.c_cflag & PARENB)) value->number = VI_ASRL_PAR_NONE;
        else if (t.c_cflag & CMSPAR) value->number = (t.c_cflag & PARODD) ? VI_ASRL_PAR_MARK : VI_ASRL_PAR_SPACE;
        else value->number = (t.c_cflag & PARODD) ? VI_ASRL_PAR_ODD : VI_ASRL_PAR_EVEN;
        return VI_SUCCESS;
      case VI_ATTR_ASRL_STOP_BITS:
        value->number = (t.c_cflag & CSTOPB) ? VI_ASRL_STOP_TWO : VI_ASRL_STOP_ONE;
        return VI_SUCCESS;
      case VI_ATTR_ASRL_FLOW_CNTRL: {
        ViAttrState flow = VI_ASRL_FLOW_NONE;
        if (t.c_iflag & (IXON | IXOFF)) flow |= VI_ASRL_FLOW_XON_XOFF;
        if (t.c_cflag & CRTSCTS) flow |= VI_ASRL_FLOW_RTS_CTS;
        value->number = flow;
        return VI_SUCCESS;
      }
      default: return VI_ERROR_NSUP_ATTR;
    }
  }

  ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
    switch (attr) {
      case VI_ATTR_ASRL_END_IN:
        if (value != VI_ASRL_END_NONE && value != VI_ASRL_END_LAST_BIT &&
            value != VI_ASRL_END_TERMCHAR) {
          return VI_ERROR_NSUP_ATTR_STATE;
        }
        endIn_ = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
      case VI_ATTR_ASRL_END_OUT:
        if (value > VI_ASRL_END_BREAK) return VI_ERROR_NSUP_ATTR_STATE;
        endOut_ = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
      default: break;
    }
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return VI_ERROR_IO;
    const termios before = t;
    if (!change(attr, value, &t)) return VI_ERROR_NSUP_ATTR_STATE;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return VI_ERROR_NSUP_ATTR_STATE;
    // tcsetattr succeeds if any part applied: compare what the port now holds.
    termios now{};
    if (::tcgetattr(fd_, &now) != 0) return VI_ERROR_IO;
    if (!sameSettings(t, now)) {
      ::tcsetattr(fd_, TCSANOW, &before);
      return VI_ERROR_NSUP_ATTR_STATE;
    }
    return VI_SUCCESS;
  }

  void close() override {
    if (fd_ >= 0) {
      ::tcsetattr(fd_, TCSANOW, &before_);  // the port as it was found
      ::flock(fd_, LOCK_UN);
      ::ioctl(fd_, TIOCNXCL);
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
  static bool change(ViAttr attr, ViAttrState value, termios* t) {
    switch (attr) {
      case VI_ATTR_ASRL_BAUD: {
        speed_t code{};
        if (!speedCode(static_cast<ViUInt32>(value), &code)) return false;
        return cfsetispeed(t, code) == 0 && cfsetospeed(t, code) == 0;
      }
      case VI_ATTR_ASRL_DATA_BITS: {
        static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        if (value < 5 || value > 8) return false;
        t->c_cflag = (t->c_cflag & ~CSIZE) | sizes[value - 5];
        return true;
      }
      case VI_ATTR_ASRL_PARITY:
        t->c_cflag &= ~(PARENB | PARODD | CMSPAR);
        switch (value) {
          case VI_ASRL_PAR_NONE: return true;
          case VI_ASRL_PAR_ODD: t->c_cflag |= PARENB | PARODD; return true;
          case VI_ASRL_PAR_EVEN: t->c_cflag |= PARENB; return true;
          case VI_ASRL_PAR_MARK: t->c_cflag |= PARENB | CMSPAR | PARODD; return true;
          case VI_ASRL_PAR_SPACE: t->c_cflag |= PARENB | CMSPAR; return true;
          default: return false;
        }
      case VI_ATTR_ASRL_STOP_BITS:
        // termios has one or two stop bits; 1.5 is not offered.
        if (value == VI_ASRL_STOP_ONE) t->c_cflag &= ~CSTOPB;
        else if (value == VI_ASRL_STOP_TWO) t->c_cflag |= CSTOPB;
        else return false;
        return true;
      case VI_ATTR_ASRL_FLOW_CNTRL:
        // DTR/DSR handshaking has no termios form.
        if (value & ~static_cast<ViAttrState>(VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS)) return false;
        t->c_iflag &= ~(IXON | IXOFF | IXANY);
        t->c_cflag &= ~CRTSCTS;
        if (value & VI_ASRL_FLOW_XON_XOFF) t->c_iflag |= IXON | IXOFF;
        if (value & VI_ASRL_FLOW_RTS_CTS) t->c_cflag |= CRTSCTS;
        return true;
      default: return false;
    }
  }

  static bool sameSettings(const termios& want, const termios& got) {
    constexpr tcflag_t cflags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    constexpr tcflag_t iflags = IXON | IXOFF;
    return (want.c_cflag & cflags) == (got.c_cflag & cflags) &&
           (want.c_iflag & iflags) == (got.c_iflag & iflags) &&
           cfgetospeed(&want) == cfgetospeed(&got) && cfgetispeed(&want) == cfgetispeed(&got);
  }

  ViStatus writeAll(const ViByte* data, std::size_t count, const Deadline& deadline,
                    std::size_t* written) {
    if (fd_ < 0) return VI_ERROR_CONN_LOST;
    return fd_io::writeAll(fd_, fd_io::Kind::terminal, data, count, deadline, written);
  }

  int fd_;
  termios before_;
  ViUInt16 endIn_ = VI_ASRL_END_TERMCHAR;
  ViUInt16 endOut_ = VI_ASRL_END_NONE;
  std::vector<ViByte> scratch_;
};

// A serial device path: under /dev/, no "..", plain file-name characters.
bool validDevicePath(std::string_view path) {
  if (path.size() <= 5 || path.substr(0, 5) != "/dev/") return false;
  if (path.find("..") != std::string_view::npos) return false;
  for (char c : path) {
    if (!grammar::isAlnum(c) && c != '/' && c != '_' && c != '.' && c != '-' && c != '+') {
      return false;
    }
  }
  return true;
}

std::string devicePathOf(const ResourceName& name) {
  const std::string& path = name.addressAs<SerialAddress>().devicePath;
  if (!path.empty()) return path;
  return "/dev/ttyS" + std::to_string(name.board - 1);
}

// The device numbers the caller's own terminal and standard streams use: a
// session must never open those (it would write into the caller's terminal
// and leave it in raw mode).
bool callersOwnTerminal(dev_t rdev) {
  if (rdev == makedev(5, 0) || rdev == makedev(5, 1)) return true;  // /dev/tty, /dev/console
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) return true;
  }
  // The controlling terminal: field 7 of /proc/self/stat.
  std::FILE* f = std::fopen("/proc/self/stat", "re");
  if (f == nullptr) return false;
  char text[512];
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  const char* p = std::strrchr(text, ')');  // the command name may hold anything
  int ttyNr = 0;
  if (p != nullptr && std::sscanf(p + 1, " %*c %*d %*d %*d %d", &ttyNr) == 1 && ttyNr != 0) {
    const dev_t ctty = makedev((static_cast<unsigned>(ttyNr) >> 8) & 0xFFF,
                               (static_cast<unsigned>(ttyNr) & 0xFF) |
                                   ((static_cast<unsigned>(ttyNr) >> 12) & 0xFFF00));
    if (ctty == rdev) return true;
  }
  return false;
}

// Resolves path and opens it as a serial port without becoming its
// controlling process: checked before the open (a character device, not the
// caller's terminal), opened without side effects (O_NOCTTY|O_NONBLOCK), and
// checked again on the descriptor (the same device, and a terminal).
int openTerminal(const std::string& path, OpenFailure* why) {
  char resolved[PATH_MAX];
  struct stat named{};
  if (::realpath(path.c_str(), resolved) == nullptr || ::stat(resolved, &named) != 0) {
    why->status = errno == EACCES ? VI_ERROR_NPERMISSION : VI_ERROR_RSRC_NFOUND;
    why->reason = errno == EACCES ? "permission denied" : "no such device";
    return -1;
  }
  if (!S_ISCHR(named.st_mode)) {
    why->status = VI_ERROR_RSRC_NFOUND;
    why->reason = "not a serial port";
    return -1;
  }
  if (callersOwnTerminal(named.st_rdev)) {
    why->status = VI_ERROR_RSRC_NFOUND;
    why->reason = "the caller's own terminal";
    return -1;
  }
  const int fd = ::open(resolved, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && fd_io::outOfResources(errno)) {
    // The port is there; this process or host is out of descriptors.
    why->status = fd_io::systemStatusOf(errno);
    why->reason = fd_io::reasonOf(errno);
    return -1;
  }
  if (fd < 0) {
    why->status = errno == EBUSY ? VI_ERROR_RSRC_BUSY
                  : (errno == EACCES || errno == EPERM) ? VI_ERROR_NPERMISSION
                                                        : VI_ERROR_RSRC_NFOUND;
    why->reason = errno == EBUSY ? "device busy"
                  : (errno == EACCES || errno == EPERM) ? "permission denied"
                                                        : "no such device";
    return -1;
  }
  struct stat opened{};
  termios t{};
  if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev ||
      ::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    why->status = VI_ERROR_RSRC_NFOUND;
    why->reason = "not a serial port";
    return -1;
  }
  return fd;
}

bool configureRaw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CSTOPB | CRTSCTS | PARENB | CSIZE);
  t.c_cflag |= CS8;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

std::unique_ptr<Transport> openSerial(const ResourceName& name, const Deadline& deadline,
                                      OpenFailure* why) {
  if (name.addressAs<SerialAddress>().devicePath.empty() && name.board == 0) {
    why->status = VI_ERROR_INTF_NUM_NCONFIG;  // ASRL numbering starts at 1
    why->reason = "no port ASRL0";
    return nullptr;
  }
  return openSerialDevice(devicePathOf(name), deadline, why);
}

}  // namespace

namespace {

constexpr int busyRetryMs = 20;  // a port in use is tried again this often

// The name of a process: "1234 (minicom)", or "1234" when it cannot be read.
std::string processName(long pid) {
  std::string text = std::to_string(pid);
  std::FILE* f = std::fopen(("/proc/" + text + "/comm").c_str(), "re");
  if (f == nullptr) return text;
  char comm[64] = "";
  if (std::fgets(comm, sizeof comm, f) != nullptr) {
    comm[std::strcspn(comm, "\n")] = '\0';
    if (comm[0] != '\0') text += std::string(" (") + comm + ")";
  }
  std::fclose(f);
  return text;
}

// The process that holds a lock on the device node (flock, as every ASRL
// session takes), from /proc/locks; 0 when none shows.
long lockHolder(const struct stat& node) {
  std::FILE* f = std::fopen("/proc/locks", "re");
  if (f == nullptr) return 0;
  char line[256];
  long found = 0;
  while (found == 0 && std::fgets(line, sizeof line, f) != nullptr) {
    char kind[16] = "";
    long pid = 0;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long inode = 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:176 0 EOF"; a waiter's line has "->".
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &devMajor, &devMinor, &inode) == 5 &&
        std::strcmp(kind, "->") != 0 && devMajor == major(node.st_dev) && devMinor == minor(node.st_dev) &&
        inode == node.st_ino) {
      found = pid;
    }
  }
  std::fclose(f);
  return found;
}

// A process that has the device open (TIOCEXCL keeps others out without a
// lock), from /proc/*/fd; 0 when none can be seen (another user's processes
// are not readable).
long openHolder(const char* resolved) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  long found = 0;
  while (found == 0) {
    const dirent* p = ::readdir(proc);
    if (p == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(p->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* e = ::readdir(fds)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::strcmp(target, resolved) == 0) {
        found = pid;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

// Who has the port, for the trace and the caller's message.
std::string busyReason(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat node {};
  long pid = 0;
  if (::realpath(path.c_str(), resolved) != nullptr && ::stat(resolved, &node) == 0) {
    pid = lockHolder(node);
    if (pid == 0) pid = openHolder(resolved);
  }
  if (pid == 0) return "port in use by another program";
  if (pid == ::getpid()) return "port in use by another session of this process " + processName(pid);
  return "port in use by process " + processName(pid);
}

// The port opened and locked, or -1 with *why; *busy when another open has
// it (to be tried again).
int openLocked(const std::string& path, OpenFailure* why, bool* busy) {
  *busy = false;
  const int fd = openTerminal(path, why);
  if (fd < 0) {
    *busy = why->status == VI_ERROR_RSRC_BUSY;
    return -1;
  }
  // Exclusive: flock holds against every other open (this process included,
  // and root); TIOCEXCL also keeps out programs that do not flock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *busy = errno == EWOULDBLOCK;
    why->status = *busy ? VI_ERROR_RSRC_BUSY : VI_ERROR_IO;
    why->reason = "port in use";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<Transport> openSerialDevice(const std::string& path, const Deadline& deadline,
                                            OpenFailure* why) {
  if (!validDevicePath(path)) {
    why->status = VI_ERROR_RSRC_NFOUND;
    why->reason = "not a serial device path";
    return nullptr;
  }
  // A port in use is waited for until the open's deadline (two programs
  // taking turns on one port), then refused naming who has it.
  bool busy = false;
  int fd = openLocked(path, why, &busy);
  while (fd < 0 && busy && !deadline.expired()) {
    const int wait = deadline.infinite() ? busyRetryMs : std::min(busyRetryMs, deadline.pollTimeout());
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    fd = openLocked(path, why, &busy);
  }
  if (fd < 0) {
    if (busy) why->reason = keepReason(busyReason(path));
    return nullptr;
  }
  termios before{};
  ::tcgetattr(fd, &before);
  ::ioctl(fd, TIOCEXCL);
  if (!configureRaw(fd)) {
    ::tcsetattr(fd, TCSANOW, &before);
    ::close(fd);
    why->status = VI_ERROR_IO;
    why->reason = "port settings refused";
    return nullptr;
  }
  ::tcflush(fd, TCIOFLUSH);
  return std::make_unique<SerialPort>(fd, before);
}

namespace {

// The ports present on this machine, as canonical names.
void presentSerialResources(std::vector<std::string>* names) {
  DIR* dir = ::opendir("/dev");
  if (dir == nullptr) return;
  std::vector<std::string> entries;
  while (const dirent* e = ::readdir(dir)) entries.emplace_back(e->d_name);
  ::closedir(dir);
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) {
    const bool ttyS = entry.rfind("ttyS", 0) == 0 && entry.size() > 4;
    const bool other = (entry.rfind("ttyUSB", 0) == 0 && entry.size() > 6) ||
                       (entry.rfind("ttyACM", 0) == 0 && entry.size() > 6);
    if (!ttyS && !other) continue;
    const std::string path = "/dev/" + entry;
    OpenFailure ignored;
    const int fd = openTerminal(path, &ignored);
    if (fd < 0) continue;
    // A ttyS node without a UART behind it opens but has no port type.
    termios t{};
    serial_struct info{};
    const bool noUart = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
    const bool usable = ::tcgetattr(fd, &t) == 0 && !noUart;
    ::close(fd);
    if (!usable) continue;
    if (ttyS && entry.find_first_not_of("0123456789", 4) == std::string::npos) {
      names->push_back("ASRL" + std::to_string(std::stoul(entry.substr(4)) + 1) + "::INSTR");
    } else {
      names->push_back("ASRL" + path + "::INSTR");
    }
  }
}

// ASRL<n>[::INSTR], ASRL/dev/<path>[::INSTR]
NameMatch parseSerial(std::string_view boardText, const NameParts& parts, ResourceName* r) {
  if (parts.count > 2 || (parts.count == 2 && !grammar::equalsNoCase(parts[1], "INSTR"))) {
    return NameMatch::invalid;
  }
  r->intfType = VI_INTF_ASRL;
  r->rsrcClass = "INSTR";
  auto a = std::make_shared<SerialAddress>();
  unsigned board = 0;
  if (grammar::parseNumber(boardText, 0xFFFF, &board)) {
    r->board = static_cast<ViUInt16>(board);
    r->canonical = "ASRL" + std::to_string(board) + "::INSTR";
  } else {
    if (!validDevicePath(boardText)) return NameMatch::invalid;
    a->devicePath.assign(boardText);
    r->canonical = "ASRL" + a->devicePath + "::INSTR";
  }
  r->address = std::move(a);
  return NameMatch::matched;
}

constexpr TransportAttribute serialAttributes[] = {
    {VI_ATTR_ASRL_BAUD, AttrType::u32, true},
    {VI_ATTR_ASRL_DATA_BITS, AttrType::u16, true},
    {VI_ATTR_ASRL_PARITY, AttrType::u16, true},
    {VI_ATTR_ASRL_STOP_BITS, AttrType::u16, true},
    {VI_ATTR_ASRL_FLOW_CNTRL, AttrType::u16, true},
    {VI_ATTR_ASRL_END_IN, AttrType::u16, true},
    {VI_ATTR_ASRL_END_OUT, AttrType::u16, true},
    {VI_ATTR_ASRL_AVAIL_NUM, AttrType::u32, false},
};

}  // namespace

const TransportEntry serialTransport = {
    .name = "ASRL INSTR",
    .prefix = "ASRL",
    .instanceName = "serial port",
    .parse = parseSerial,
    .open = openSerial,
    .defaults = {},
    .attributes = serialAttributes,
    .discover = presentSerialResources,
};

}  // namespace kelox::visa
