// A test double of linux-gpib's C library (the calls the bundled VISA
// makes, with the library's own signatures and ibsta/iberr/ibcnt rules),
// loaded by the VISA through KELOX_VISA_LIBGPIB. It forwards each call to
// the GPIB bus of kelox-sim --prologix, whose adapter it reaches on the
// loopback port KELOX_GPIB_DOUBLE_PORT. Every call is logged, and
// kelox_gpib_double_log() hands the log to the test (and clears it), so a
// test sees exactly what the VISA asked of the library.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <prologix/prologix_codec.hpp>

namespace {

constexpr int ERR = 0x8000, TIMO = 0x4000, END = 0x2000, SRQI = 0x1000, CMPL = 0x100;
constexpr int EDVR = 0, ENOL = 2, EARG = 4, EABO = 6;
constexpr int REOS = 0x400;
constexpr double stepsMs[] = {0,   0.01, 0.03, 0.1, 0.3,   1,     3,      10,     30,
                              100, 300,  1000, 3000, 10000, 30000, 100000, 300000, 1000000};

struct Device {
  bool used = false;
  int pad = 0, sad = 0, tmo = 0, eot = 1, eos = 0;
  std::string pending;  // reply bytes past an EOS character, for the next ibrd
  bool pendingEnd = false;
  int present = -1;  // whether a device answers at the address; -1: not asked yet
};

std::mutex m;
int fd = -1;
std::string log;
Device devices[32];  // descriptors 1..31; 0 is the board (minor 0)
int boardTmo = 11;
thread_local int sta = 0, err = 0;
thread_local long cnt = 0;

int done(int s, long count = 0) {
  sta = s | CMPL;
  cnt = count;
  return sta;
}
int fail(int e, int extra = 0) {
  err = e;
  return done(ERR | extra);
}

void note(const std::string& call) { log += call + "\n"; }

bool connectAdapter() {
  // A new simulator (the next test) has a new port.
  static std::string connectedPort;
  const char* port = std::getenv("KELOX_GPIB_DOUBLE_PORT");
  if (port == nullptr) return false;
  if (fd >= 0 && connectedPort == port) return true;
  if (fd >= 0) close(fd);
  connectedPort = port;
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    fd = -1;
    return false;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::string setup = "++mode 1\n++auto 0\n++eos 3\n++eot_enable 1\n++eot_char 4\n";
  return send(fd, setup.data(), setup.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(setup.size());
}

void sendText(const std::string& text) { (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Bytes from the adapter until `until` says enough, or ms pass.
template <class Until>
bool receive(std::string* got, int ms, Until until) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!until(*got)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char b[4096];
    const ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) return false;
    got->append(b, static_cast<std::size_t>(n));
  }
  return true;
}

int msOf(int step) { return step == 0 ? 600000 : static_cast<int>(stepsMs[step] + 0.999); }

std::string address(const Device& d) {
  std::string text = std::to_string(d.pad);
  if (d.sad) text.append(" ").append(std::to_string(d.sad));
  return text;
}

Device* device(int ud) { return ud > 0 && ud < 32 && devices[ud].used ? &devices[ud] : nullptr; }

// The serial poll of a device: its status byte, or -1 when nobody answers.
int serialPoll(const Device& d, int ms) {
  sendText("++read_tmo_ms 3000\n++spoll " + address(d) + "\n");
  std::string line;
  if (!receive(&line, ms, [](const std::string& s) { return s.find('\n') != std::string::npos; })) {
    return -1;
  }
  return std::atoi(line.c_str());
}

}  // namespace

extern "C" {

int ibdev(int minor, int pad, int sad, int tmo, int eot, int eos) {
  std::lock_guard lock(m);
  note("ibdev(" + std::to_string(minor) + "," + std::to_string(pad) + "," + std::to_string(sad) + "," +
       std::to_string(tmo) + "," + std::to_string(eot) + "," + std::to_string(eos) + ")");
  if (minor != 0 || !connectAdapter()) {
    fail(EDVR);
    return -1;
  }
  for (int ud = 1; ud < 32; ++ud) {
    if (!devices[ud].used) {
      devices[ud] = Device{true, pad, sad, tmo, eot, eos, {}, false, -1};
      done(0);
      return ud;
    }
  }
  fail(EDVR);
  return -1;
}

int ibonl(int ud, int on) {
  std::lock_guard lock(m);
  note("ibonl(" + std::to_string(on) + ")");
  if (Device* d = device(ud); d != nullptr && on == 0) d->used = false;
  return done(0);
}

int ibtmo(int ud, int step) {
  std::lock_guard lock(m);
  note("ibtmo(" + std::to_string(step) + ")");
  if (step < 0 || step > 17) return fail(EARG);
  if (ud == 0) boardTmo = step;
  if (Device* d = device(ud)) d->tmo = step;
  return done(0);
}

int ibeot(int ud, int v) {
  std::lock_guard lock(m);
  note("ibeot(" + std::to_string(v) + ")");
  if (Device* d = device(ud)) d->eot = v;
  return done(0);
}

int ibeos(int ud, int v) {
  std::lock_guard lock(m);
  note("ibeos(0x" + [&] { char t[8]; std::snprintf(t, sizeof t, "%x", v); return std::string(t); }() + ")");
  if (Device* d = device(ud)) d->eos = v;
  return done(0);
}

int ibwrt(int ud, const void* buffer, long count) {
  std::lock_guard lock(m);
  const std::string data(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
  note("ibwrt(" + data + ")");
  Device* d = device(ud);
  if (d == nullptr) return fail(EARG);
  // Nobody at the address: the library's ENOL (asked once, by a serial poll).
  if (d->present < 0) d->present = serialPoll(*d, 200) >= 0 ? 1 : 0;
  if (d->present == 0) return fail(ENOL);
  std::string line = "++addr " + address(*d) + "\n++eoi " + std::to_string(d->eot) + "\n";
  kelox::prologix::appendEscaped(data, &line);
  sendText(line + "\n");
  return done(0, count);
}

int ibrd(int ud, void* buffer, long count) {
  std::lock_guard lock(m);
  note("ibrd(" + std::to_string(count) + ")");
  Device* d = device(ud);
  if (d == nullptr) return fail(EARG);
  if (d->pending.empty()) {
    sendText("++addr " + address(*d) + "\n++read_tmo_ms 3000\n++read eoi\n");
    std::string got;
    const bool ended = receive(&got, msOf(d->tmo), [](const std::string& s) {
      return s.find(kelox::prologix::eotChar) != std::string::npos;
    });
    if (!ended) {
      std::memcpy(buffer, got.data(), std::min<std::size_t>(got.size(), static_cast<std::size_t>(count)));
      err = EABO;
      return done(ERR | TIMO, static_cast<long>(std::min<std::size_t>(got.size(), static_cast<std::size_t>(count))));
    }
    got.erase(got.find(kelox::prologix::eotChar));
    d->pending = got;
    d->pendingEnd = true;
  }
  // The read ends at the count, at the EOS character (REOS) or at EOI.
  std::size_t n = std::min<std::size_t>(d->pending.size(), static_cast<std::size_t>(count));
  bool end = false;
  if (d->eos & REOS) {
    const std::size_t at = d->pending.find(static_cast<char>(d->eos & 0xFF));
    if (at != std::string::npos && at < n) {
      n = at + 1;
      end = true;
    }
  }
  std::memcpy(buffer, d->pending.data(), n);
  d->pending.erase(0, n);
  if (d->pending.empty() && d->pendingEnd) end = true;
  return done(end ? END : 0, static_cast<long>(n));
}

int ibclr(int ud) {
  std::lock_guard lock(m);
  note("ibclr");
  Device* d = device(ud);
  if (d == nullptr) return fail(EARG);
  d->pending.clear();
  sendText("++addr " + address(*d) + "\n++clr\n");
  return done(0);
}

int ibtrg(int ud) {
  std::lock_guard lock(m);
  note("ibtrg");
  Device* d = device(ud);
  if (d == nullptr) return fail(EARG);
  sendText("++addr " + address(*d) + "\n++trg\n");
  return done(0);
}

int ibloc(int ud) {
  std::lock_guard lock(m);
  note("ibloc");
  Device* d = device(ud);
  if (d == nullptr) return fail(EARG);
  sendText("++addr " + address(*d) + "\n++loc\n");
  return done(0);
}

int ibsre(int minor, int v) {
  std::lock_guard lock(m);
  note("ibsre(" + std::to_string(minor) + "," + std::to_string(v) + ")");
  return done(0);
}

int ibsic(int minor) {
  std::lock_guard lock(m);
  note("ibsic(" + std::to_string(minor) + ")");
  if (connectAdapter()) sendText("++ifc\n");
  return done(0);
}

void SendLLO(int minor) {
  std::lock_guard lock(m);
  note("SendLLO(" + std::to_string(minor) + ")");
  if (connectAdapter()) sendText("++llo\n");
  done(0);
}

int ibrsp(int ud, char* stb) {
  std::lock_guard lock(m);
  note("ibrsp");
  Device* d = device(ud);
  if (d == nullptr) return fail(EARG);
  const int value = serialPoll(*d, msOf(d->tmo));
  if (value < 0) {
    err = EABO;
    return done(ERR | TIMO);
  }
  *stb = static_cast<char>(value);
  return done(0);
}

// On the board: waits for SRQ (asked of the adapter every 20 ms) or the
// board's time-out. Not logged: it repeats for as long as requests are on.
int ibwait(int minor, int mask) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(msOf(boardTmo));
  while (true) {
    {
      std::lock_guard lock(m);
      if (minor != 0 || !connectAdapter()) return fail(EARG);
      sendText("++srq\n");
      std::string line;
      receive(&line, 1000, [](const std::string& s) { return s.find('\n') != std::string::npos; });
      if (line.rfind("1", 0) == 0 && (mask & SRQI)) return done(SRQI);
    }
    if (std::chrono::steady_clock::now() >= end) return done(TIMO);
    usleep(20000);
  }
}

void FindLstn(int minor, const unsigned short* pads, unsigned short* found, int limit) {
  std::lock_guard lock(m);
  note("FindLstn(" + std::to_string(minor) + ")");
  if (minor != 0 || !connectAdapter()) {
    fail(EDVR);
    return;
  }
  long n = 0;
  for (int i = 0; pads[i] != 0xFFFF && n < limit; ++i) {
    Device probe;
    probe.pad = pads[i];
    if (serialPoll(probe, 40) >= 0) found[n++] = pads[i];
  }
  done(0, n);
}

int ThreadIbsta() { return sta; }
int ThreadIberr() { return err; }
long ThreadIbcntl() { return cnt; }

const char* kelox_gpib_double_log() {
  static thread_local std::string copy;
  std::lock_guard lock(m);
  copy = std::exchange(log, std::string());
  return copy.c_str();
}

}  // extern "C"
