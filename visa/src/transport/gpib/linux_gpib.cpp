// GPIB boards of linux-gpib: its C library is loaded at run time (it is not
// part of Debian, so nothing links against it when this VISA is built), and
// only the calls below are used. KELOX_VISA_LIBGPIB names another file to
// load instead of libgpib.so.0 (read once, at the first GPIB open).
//
// A session is one device descriptor (ibdev). The library's calls block for
// the descriptor's own time-out, one of its fixed steps: before each call
// the step is set to the nearest one not shorter than what is left of the
// session's deadline. Service requests: while they are enabled a thread
// waits on the board for SRQI (ibwait, in steps of 100 ms so it can stop)
// and serial-polls the session's device; RQS in the byte raises the event,
// and the byte is what the session's next viReadSTB returns.
#include <dlfcn.h>

#include <atomic>
#include <iterator>
#include <type_traits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "transport/gpib/boards.hpp"
#include "transport/gpib/gpib.hpp"

namespace kelox::visa::gpib {
namespace {

// The library's public constants.
constexpr int ibstaErr = 0x8000, ibstaTimo = 0x4000, ibstaEnd = 0x2000, ibstaSrqi = 0x1000;
constexpr int eosReos = 0x400;
constexpr unsigned short noAddr = 0xFFFF;
constexpr int secondaryBase = 0x60;
constexpr ViUInt32 foreverStepMs = 1000;

// iberr codes and the VISA status each one is.
struct IbError {
  int code;
  ViStatus status;
};
constexpr IbError ibErrors[] = {
    {0, VI_ERROR_SYSTEM_ERROR},   // EDVR: a system error
    {1, VI_ERROR_NCIC},           // ECIC: not controller in charge
    {2, VI_ERROR_NLISTENERS},     // ENOL: no listener
    {3, VI_ERROR_IO},             // EADR: not addressed
    {4, VI_ERROR_INV_PARAMETER},  // EARG
    {5, VI_ERROR_NSYS_CNTLR},     // ESAC: not system controller
    {6, VI_ERROR_TMO},            // EABO: aborted, a time-out
    {7, VI_ERROR_INTF_NUM_NCONFIG},  // ENEB: no such board
    {10, VI_ERROR_IN_PROGRESS},   // EOIP
    {11, VI_ERROR_NSUP_OPER},     // ECAP: not on this board
    {14, VI_ERROR_IO},            // EBUS: bus error
    {20, VI_ERROR_IO},            // ETAB
};

// The time-out steps of ibtmo: index 1 is 10 us ... 17 is 1000 s; 0 never.
constexpr double timeoutStepsMs[] = {0,    0.01, 0.03, 0.1,  0.3,   1,     3,     10,    30,
                                     100,  300,  1000, 3000, 10000, 30000, 100000, 300000, 1000000};

struct Library {
  int (*ibdev)(int, int, int, int, int, int);
  int (*ibwrt)(int, const void*, long);
  int (*ibrd)(int, void*, long);
  int (*ibclr)(int);
  int (*ibrsp)(int, char*);
  int (*ibtrg)(int);
  int (*ibloc)(int);
  int (*ibsre)(int, int);
  int (*ibsic)(int);
  int (*ibonl)(int, int);
  int (*ibtmo)(int, int);
  int (*ibeot)(int, int);
  int (*ibeos)(int, int);
  int (*ibwait)(int, int);
  void (*SendLLO)(int);
  void (*FindLstn)(int, const unsigned short*, unsigned short*, int);
  int (*ThreadIbsta)();
  int (*ThreadIberr)();
  long (*ThreadIbcntl)();
};

constexpr const char* defaultLibrary = "libgpib.so.0";

// The file the library is loaded from, as the first GPIB open found it.
const std::string& triedPath() {
  static const std::string path = [] {
    const char* over = std::getenv("KELOX_VISA_LIBGPIB");
    return std::string(over != nullptr && over[0] != '\0' ? over : defaultLibrary);
  }();
  return path;
}

// The library, loaded once; null when it or one of its calls is missing.
const Library* library() {
  static const Library* loaded = []() -> const Library* {
    void* h = ::dlopen(triedPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return nullptr;
    static Library lib;
    bool complete = true;
    auto get = [&](auto* fn, const char* name) {
      *fn = reinterpret_cast<std::remove_reference_t<decltype(*fn)>>(::dlsym(h, name));
      complete = complete && *fn != nullptr;
    };
    get(&lib.ibdev, "ibdev");
    get(&lib.ibwrt, "ibwrt");
    get(&lib.ibrd, "ibrd");
    get(&lib.ibclr, "ibclr");
    get(&lib.ibrsp, "ibrsp");
    get(&lib.ibtrg, "ibtrg");
    get(&lib.ibloc, "ibloc");
    get(&lib.ibsre, "ibsre");
    get(&lib.ibsic, "ibsic");
    get(&lib.ibonl, "ibonl");
    get(&lib.ibtmo, "ibtmo");
    get(&lib.ibeot, "ibeot");
    get(&lib.ibeos, "ibeos");
    get(&lib.ibwait, "ibwait");
    get(&lib.SendLLO, "SendLLO");
    get(&lib.FindLstn, "FindLstn");
    get(&lib.ThreadIbsta, "ThreadIbsta");
    get(&lib.ThreadIberr, "ThreadIberr");
    get(&lib.ThreadIbcntl, "ThreadIbcntl");
    return complete ? &lib : nullptr;
  }();
  return loaded;
}

// The status of a call that returned ibsta; the time-out bit wins.
ViStatus statusOf(const Library& lib, int sta) {
  if (sta & ibstaTimo) return VI_ERROR_TMO;
  if (!(sta & ibstaErr)) return VI_SUCCESS;
  const int err = lib.ThreadIberr();
  for (const IbError& e : ibErrors) {
    if (e.code == err) return e.status;
  }
  return VI_ERROR_IO;
}

// The step for a deadline: the nearest one not shorter than the time left.
int timeoutStep(const Deadline& deadline) {
  if (deadline.infinite()) return 0;
  const int left = deadline.pollTimeout();
  for (int i = 1; i < static_cast<int>(std::size(timeoutStepsMs)); ++i) {
    if (timeoutStepsMs[i] >= left) return i;
  }
  return static_cast<int>(std::size(timeoutStepsMs)) - 1;
}

class LinuxGpibDevice final : public GpibSession {
 public:
  LinuxGpibDevice(const Library& lib, int minor, int ud, int step, const GpibAddress& a)
      : GpibSession(a), lib_(lib), minor_(minor), ud_(ud), step_(step) {}
  ~LinuxGpibDevice() override { close(); }

  ViStatus write(const ViByte* data, std::size_t count, bool end, ViUInt8, const Deadline& deadline,
                 std::size_t* written) override {
    *written = 0;
    if (ud_ < 0) return address_.board ? VI_ERROR_NSUP_OPER : VI_ERROR_CONN_LOST;
    std::lock_guard lock(mutex_);
    within(deadline);
    if (eot_ != (end ? 1 : 0)) {
      eot_ = end ? 1 : 0;
      lib_.ibeot(ud_, eot_);
    }
    const int sta = lib_.ibwrt(ud_, data, static_cast<long>(count));
    *written = static_cast<std::size_t>(lib_.ThreadIbcntl());
    return statusOf(lib_, sta);
  }

  ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline, std::size_t* got,
                bool* end) override {
    *got = 0;
    if (ud_ < 0) return address_.board ? VI_ERROR_NSUP_OPER : VI_ERROR_CONN_LOST;
    std::lock_guard lock(mutex_);
    const int eos = termCharEn_ ? eosReos | termChar_ : 0;
    if (eos != eos_) {
      eos_ = eos;
      lib_.ibeos(ud_, eos_);
    }
    // A read without a time-out goes in one-second steps that find nothing,
    // so that viClose (interrupt()) can end it between two.
    int sta = 0;
    while (true) {
      within(deadline.infinite() ? Deadline::after(foreverStepMs) : deadline);
      sta = lib_.ibrd(ud_, buffer, static_cast<long>(max));
      *got = static_cast<std::size_t>(lib_.ThreadIbcntl());
      if (!deadline.infinite() || !(sta & ibstaTimo) || *got > 0) break;
      if (interrupted_.load()) return VI_ERROR_CONN_LOST;
    }
    if (sta & ibstaEnd) *end = true;
    const ViStatus st = statusOf(lib_, sta);
    // Bytes before a time-out are this read's; the next one times out.
    if (st == VI_ERROR_TMO && *got > 0) return VI_SUCCESS;
    if (st >= VI_SUCCESS && *got == 0 && !*end) return VI_ERROR_TMO;
    return st;
  }

  void setReadTermination(ViUInt8 termChar, bool enabled) override {
    termChar_ = termChar;
    termCharEn_ = enabled;
  }

  std::size_t discardInput() override { return 0; }  // the library holds no input

  ViStatus clear(const Deadline& deadline) override {
    return call(deadline, [&] { return lib_.ibclr(ud_); });
  }

  ViStatus readStatusByte(const Deadline& deadline, ViUInt16* status) override {
    if (status == nullptr) return VI_ERROR_USER_BUF;
    const int polled = polledStb_.exchange(-1);
    if (polled >= 0) {
      *status = static_cast<ViUInt16>(polled);
      return VI_SUCCESS;
    }
    char stb = 0;
    const ViStatus st = call(deadline, [&] { return lib_.ibrsp(ud_, &stb); });
    if (st >= VI_SUCCESS) *status = static_cast<ViUInt8>(stb);
    return st;
  }

  ViStatus assertTrigger(ViUInt16 protocol, const Deadline& deadline) override {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    return call(deadline, [&] { return lib_.ibtrg(ud_); });
  }

  ViStatus controlRenMode(ViUInt16 mode, bool remote, const Deadline& deadline) override {
    ViStatus st = VI_SUCCESS;
    if (address_.board && mode == VI_GPIB_REN_ADDRESS_GTL) return VI_ERROR_NSUP_OPER;  // no device
    // On the board, dropping REN itself sends every device to local.
    if (!address_.board && (mode == VI_GPIB_REN_DEASSERT_GTL || mode == VI_GPIB_REN_ADDRESS_GTL)) {
      st = call(deadline, [&] { return lib_.ibloc(ud_); });
    }
    if (st >= VI_SUCCESS && mode != VI_GPIB_REN_ADDRESS_GTL) {
      std::lock_guard lock(mutex_);
      st = statusOf(lib_, lib_.ibsre(minor_, remote ? 1 : 0));
    }
    if (st >= VI_SUCCESS && (mode == VI_GPIB_REN_ASSERT_LLO || mode == VI_GPIB_REN_ASSERT_ADDRESS_LLO)) {
      std::lock_guard lock(mutex_);
      lib_.SendLLO(minor_);
      st = statusOf(lib_, lib_.ThreadIbsta());
    }
    if (st >= VI_SUCCESS) renState_ = renStateAfter(mode);
    return st;
  }

  ViStatus sendInterfaceClear(const Deadline&) override {
    if (!address_.board) return VI_ERROR_NSUP_OPER;
    std::lock_guard lock(mutex_);
    return statusOf(lib_, lib_.ibsic(minor_));
  }

  ViStatus enableServiceRequests(bool on) override {
    if (address_.board) return VI_ERROR_NSUP_OPER;
    if (on && !poller_.joinable()) {
      stop_ = false;
      poller_ = std::thread([this] { pollServiceRequests(); });
    } else if (!on) {
      stopPoller();
    }
    return VI_SUCCESS;
  }

  void interrupt() override { interrupted_.store(true); }

  void close() override {
    stopPoller();
    if (ud_ >= 0) lib_.ibonl(ud_, 0);
    ud_ = -1;
  }

 private:
  // Sets the descriptor's time-out step for what is left of the deadline
  // (mutex_ held).
  void within(const Deadline& deadline) {
    const int step = timeoutStep(deadline);
    if (step != step_) {
      step_ = step;
      lib_.ibtmo(ud_, step_);
    }
  }
  template <class Fn>
  ViStatus call(const Deadline& deadline, Fn fn) {
    if (ud_ < 0) return address_.board ? VI_ERROR_NSUP_OPER : VI_ERROR_CONN_LOST;
    std::lock_guard lock(mutex_);
    within(deadline);
    return statusOf(lib_, fn());
  }

  void pollServiceRequests() {
    {
      std::lock_guard lock(mutex_);
      lib_.ibtmo(minor_, 9);  // the board's waits: 100 ms, so that stopping is quick
    }
    while (!stop_) {
      const int sta = lib_.ibwait(minor_, ibstaSrqi | ibstaTimo);
      if (stop_ || !(sta & ibstaSrqi) || (sta & ibstaErr)) continue;
      char stb = 0;
      ViStatus st;
      {
        std::lock_guard lock(mutex_);
        within(Deadline::after(1000));
        st = statusOf(lib_, lib_.ibrsp(ud_, &stb));
      }
      if (st >= VI_SUCCESS && (stb & 0x40)) {
        polledStb_.store(static_cast<ViUInt8>(stb));
        if (onEvent) onEvent(VI_EVENT_SERVICE_REQ);
      }
    }
  }
  void stopPoller() {
    stop_ = true;
    if (poller_.joinable()) poller_.join();
  }

  const Library& lib_;
  const int minor_;
  int ud_;
  int step_;
  int eot_ = 1;
  int eos_ = 0;
  ViUInt8 termChar_ = '\n';
  bool termCharEn_ = false;
  std::mutex mutex_;  // one library call of this descriptor at a time
  std::atomic<int> polledStb_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> interrupted_{false};
  std::thread poller_;
};

}  // namespace

std::unique_ptr<Transport> openLinuxGpib(unsigned, const Board& board, const GpibAddress& address,
                                         const Deadline& deadline, OpenFailure* why) {
  const Library* lib = library();
  if (lib == nullptr) {
    why->status = VI_ERROR_LIBRARY_NFOUND;
    // What is missing, and the other way to a bus.
    const std::string& tried = triedPath();
    why->reason = keepReason(
        (tried == defaultLibrary ? std::string("linux-gpib's ") + defaultLibrary + " is not installed"
                                 : "linux-gpib library " + tried + " (KELOX_VISA_LIBGPIB) not found") +
        "; a Prologix adapter is declared in KELOX_VISA_GPIB_BOARDS (see kelox(1))");
    return nullptr;
  }
  if (address.board) {
    // The board itself: only the board-wide operations (REN).
    return std::make_unique<LinuxGpibDevice>(*lib, board.minor, -1, -1, address);
  }
  const int step = timeoutStep(deadline);
  const int sad = address.secondary == VI_NO_SEC_ADDR ? 0 : secondaryBase + address.secondary;
  const int ud = lib->ibdev(board.minor, address.primary, sad, step, 1, 0);
  if (ud < 0) {
    const ViStatus st = statusOf(*lib, lib->ThreadIbsta() | ibstaErr);
    why->status = st == VI_ERROR_INTF_NUM_NCONFIG ? st : VI_ERROR_RSRC_NFOUND;
    why->reason = keepReason("linux-gpib: no device descriptor for board " +
                             std::to_string(board.minor));
    return nullptr;
  }
  return std::make_unique<LinuxGpibDevice>(*lib, board.minor, ud, step, address);
}

// FindLstn over the addresses 1-30: the devices that listen.
void discoverLinuxGpib(unsigned boardNumber, const Board& board, std::vector<std::string>* names) {
  const Library* lib = library();
  if (lib == nullptr) return;
  unsigned short pads[31];
  unsigned short found[31];
  for (int i = 0; i < 30; ++i) pads[i] = static_cast<unsigned short>(i + 1);
  pads[30] = noAddr;
  lib->FindLstn(board.minor, pads, found, 30);
  if (lib->ThreadIbsta() & ibstaErr) return;
  const long count = lib->ThreadIbcntl();
  for (long i = 0; i < count && i < 30; ++i) {
    names->push_back("GPIB" + std::to_string(boardNumber) + "::" + std::to_string(found[i] & 0xFF) +
                     "::INSTR");
  }
}

}  // namespace kelox::visa::gpib
