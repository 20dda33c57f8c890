// TCPIP INSTR over VXI-11: one core-channel connection and one link per
// session. The port mapper gives the core channel's port; create_link gives
// the link, its abort port and the largest write the device takes.
//
// Time-outs: every call carries io_timeout from the operation's deadline and
// lock_timeout 0 without the waitlock flag (some devices answer "locked" to
// any other), except device_lock, which waits the lock time-out asked for.
// The socket waits io_timeout + lock_timeout + a margin, so a slow device is
// reported by its own time-out error, not by a broken connection. A call
// that takes several device calls (a write in chunks, the drain before it)
// starts no device call once the operation's deadline has passed, so an
// operation ends within its time-out + the margin whatever the device does.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "transport/fd_io.hpp"
#include "transport/resource_name.hpp"
#include "transport/socket/socket.hpp"
#include "transport/vxi11/interrupts.hpp"
#include "transport/vxi11/link.hpp"
#include "transport/vxi11/vxi11.hpp"
#include "transport/vxi11/rpc_client.hpp"

namespace kelox::visa {
namespace {

using namespace kelox::rpc;

constexpr ViUInt32 callMarginMs = 1000;
constexpr ViUInt32 abortWaitMs = 500;    // abort channel, when a session closes
constexpr ViUInt32 destroyWaitMs = 1000; // destroy_link on close, device_unlock
constexpr std::uint32_t smallestRecvSize = 1024;  // VXI-11's minimum for maxRecvSize
constexpr int maxDrainReads = 16;                // discardInput: reads at most
constexpr std::uint32_t drainRequestSize = 65536;

// VXI-11 error codes as VISA statuses, the one place they are mapped.
struct ErrorMapping {
  std::uint32_t code;
  ViStatus status;
};
constexpr ErrorMapping errorTable[] = {
    {errNone, VI_SUCCESS},
    {errSyntax, VI_ERROR_INV_FMT},
    {errNotAccessible, VI_ERROR_CONN_LOST},
    {errInvalidLink, VI_ERROR_CONN_LOST},  // the device no longer knows this session's link
    {errParameter, VI_ERROR_INV_PARAMETER},
    {errNoChannel, VI_ERROR_HNDLR_NINSTALLED},
    {errNotSupported, VI_ERROR_NSUP_OPER},
    {errResources, VI_ERROR_ALLOC},
    {errLocked, VI_ERROR_RSRC_LOCKED},
    {errNoLock, VI_ERROR_SESN_NLOCKED},
    {errIoTimeout, VI_ERROR_TMO},
    {errIo, VI_ERROR_IO},
    {errInvalidAddress, VI_ERROR_RSRC_NFOUND},
    {errAbort, VI_ERROR_ABORT},
    {errChannelExists, VI_ERROR_IO},
};

ViStatus statusOf(std::uint32_t code) {
  for (const ErrorMapping& m : errorTable) {
    if (m.code == code) return m.status;
  }
  return VI_ERROR_IO;
}

// The io_timeout a call carries: what is left of the operation's deadline.
std::uint32_t ioTimeoutOf(const Deadline& d) {
  if (d.infinite()) return VI_TMO_INFINITE;
  return static_cast<std::uint32_t>(d.pollTimeout());
}

// How long the socket waits for the reply of a call carrying these time-outs.
Deadline socketDeadline(std::uint32_t ioMs, std::uint32_t lockMs) {
  if (ioMs == VI_TMO_INFINITE || lockMs == VI_TMO_INFINITE) return Deadline::after(VI_TMO_INFINITE);
  const std::uint64_t total = std::uint64_t(ioMs) + lockMs + callMarginMs;
  return Deadline::after(static_cast<ViUInt32>(std::min<std::uint64_t>(total, 0xFFFFFFFEu)));
}

// The same for a call made within an operation: never past the
// operation's deadline + the margin, also for a call that starts late (the
// read that takes what has arrived, once the deadline has passed).
Deadline socketDeadline(const Deadline& operation, std::uint32_t ioMs, std::uint32_t lockMs) {
  if (operation.infinite()) return socketDeadline(ioMs, lockMs);
  using namespace std::chrono;
  const auto end = operation.at() + milliseconds(callMarginMs);
  const auto left = ceil<milliseconds>(end - Deadline::Clock::now()).count();
  const std::uint64_t total = std::uint64_t(ioMs) + lockMs + callMarginMs;
  return Deadline::after(static_cast<ViUInt32>(
      std::clamp<std::int64_t>(std::min<std::int64_t>(left, std::int64_t(total)), 0, 0xFFFFFFFEll)));
}

// The replies a write may bring: at most one per message that holds a
// query, since a device answers queries only (IEEE 488.2: a response comes
// from a query's '?'; the simulator's commands never reply). A message ends
// at a line feed or at END; bytes after the last line feed count as one
// more, so a query split over two writes is counted once, with its start.
std::uint64_t repliesOwedBy(const ViByte* data, std::size_t count) {
  std::uint64_t owed = 0;
  bool query = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (data[i] == '?') query = true;
    if (data[i] == '\n' || i + 1 == count) {
      owed += query ? 1 : 0;
      query = false;
    }
  }
  return owed;
}

// abortPort is a 32-bit field; only a TCP port names an abort channel.
bool validPort(std::uint32_t port) { return port >= 1 && port <= 65535; }

std::uint32_t nextClientId() {
  static std::atomic<std::uint32_t> serial{0};
  return (static_cast<std::uint32_t>(::getpid()) << 8) + ++serial;
}

class Vxi11Link final : public Transport {
 public:
  Vxi11Link(const Vxi11Address& name, int fd, const CreateLinkResp& link)
      : core_(fd),
        host_(name.host.host),
        ipv6_(name.host.ipv6Literal),
        device_(name.device),
        address_(numericAddress(fd)),
        lid_(link.lid),
        abortPort_(validPort(link.abortPort) ? static_cast<std::uint16_t>(link.abortPort) : 0),
        maxRecv_(std::clamp(link.maxRecvSize == 0 ? smallestRecvSize : link.maxRecvSize, 1u,
                            maxData)) {}
  ~Vxi11Link() override { close(); }

  ViStatus write(const ViByte* data, std::size_t count, bool end, ViUInt8, const Deadline& deadline,
                 std::size_t* written) override {
    *written = 0;
    owed_ += repliesOwedBy(data, count);  // all of it, even if the write fails
    // Chunks of maxRecvSize; END only with the last. An empty message is one
    // empty chunk, so END still reaches the device. A device that takes a
    // little at a time gets chunks only until the deadline.
    do {
      if (*written > 0 && deadline.expired()) return VI_ERROR_TMO;
      const std::size_t chunk = std::min<std::size_t>(count - *written, maxRecv_);
      const bool last = *written + chunk == count;
      WriteParms p;
      p.lid = lid_;
      p.ioTimeout = ioTimeoutOf(deadline);
      p.flags = last && end ? flagEnd : 0;
      p.data = std::string_view(reinterpret_cast<const char*>(data + *written), chunk);
      Reader r(nullptr, 0);
      const ViStatus st = core_.call(
          coreProgram, vxiVersion, deviceWrite, [&](Writer& w) { put(w, p); },
          socketDeadline(deadline, p.ioTimeout, 0), &r);
      if (st != VI_SUCCESS) return st;
      const std::uint32_t error = r.u32();
      const std::uint32_t size = r.u32();
      if (!r.ok() || size > chunk) return VI_ERROR_IO;
      *written += size;
      if (error != errNone) return statusOf(error);
      if (size == 0 && chunk > 0) return VI_ERROR_IO;  // no progress and no reason given
    } while (*written < count);
    return VI_SUCCESS;
  }

  ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline, std::size_t* got,
                bool* end) override {
    *got = 0;
    ReadParms p;
    p.lid = lid_;
    p.requestSize = static_cast<std::uint32_t>(std::min<std::size_t>(max, maxData));
    p.ioTimeout = ioTimeoutOf(deadline);
    p.flags = termCharEn_ ? flagTermChrSet : 0;
    p.termChar = termChar_;
    Reader r(nullptr, 0);
    const ViStatus st = core_.call(
        coreProgram, vxiVersion, deviceRead, [&](Writer& w) { put(w, p); },
        socketDeadline(deadline, p.ioTimeout, 0), &r);
    if (st != VI_SUCCESS) return st;
    ReadResp resp;
    if (!get(r, &resp) || resp.data.size() > p.requestSize) return VI_ERROR_IO;
    if (resp.error != errNone) return statusOf(resp.error);
    std::copy(resp.data.begin(), resp.data.end(), buffer);
    *got = resp.data.size();
    *end = (resp.reason & reasonEnd) != 0;
    if (*end && owed_ > 0) --owed_;
    return VI_SUCCESS;
  }

  void setReadTermination(ViUInt8 termChar, bool enabled) override {
    termChar_ = termChar;
    termCharEn_ = enabled;
  }
  InputEnd inputEnd() const override { return InputEnd::message; }

  // The replies the device holds already: reads that do not wait
  // (io_timeout 0) until it has none, a bounded number of times. A reply
  // that missed its read's time-out is thrown away so, as on a socket.
  // When every query written since the device was last found empty has had
  // its reply read to END, it holds none, and nothing is asked: a typed get
  // or a checked set stays two or three calls, not one more each time.
  // Within an operation the drain reads only before its deadline (its first
  // read within the deadline + the margin, so VI_TMO_IMMEDIATE still drains);
  // what it does not reach stays owed for the next operation.
  std::size_t discardInput() override { return drain(Deadline::after(VI_TMO_INFINITE)); }
  std::size_t discardInputWithin(const Deadline& deadline) override { return drain(deadline); }

  ViStatus clear(const Deadline& deadline) override {
    const ViStatus st = generic(deviceClear, deadline);
    if (st == VI_SUCCESS) owed_ = 0;  // device_clear drops the link's replies
    return st;
  }

  ViStatus assertTrigger(ViUInt16 protocol, const Deadline& deadline) override {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    return generic(deviceTrigger, deadline);
  }

  ViStatus controlRen(bool remote, const Deadline& deadline) override {
    return generic(remote ? deviceRemote : deviceLocal, deadline);
  }

  ViStatus readStatusByte(const Deadline& deadline, ViUInt16* stb) override {
    if (stb == nullptr) return VI_ERROR_USER_BUF;
    Reader r(nullptr, 0);
    const ViStatus st = genericCall(deviceReadStb, deadline, &r);
    if (st != VI_SUCCESS) return st;
    const std::uint32_t error = r.u32();
    const std::uint32_t value = r.u32();
    if (!r.ok()) return VI_ERROR_IO;
    if (error != errNone) return statusOf(error);
    *stb = static_cast<ViUInt16>(value & 0xFF);
    return VI_SUCCESS;
  }

  // viLock's deadline is its lock time-out: the device waits that long for
  // a lock another link holds. One it cannot get in time is viLock's
  // VI_ERROR_TMO.
  ViStatus lockDevice(const Deadline& deadline) override {
    LockParms p;
    p.lid = lid_;
    p.lockTimeout = ioTimeoutOf(deadline);
    p.flags = p.lockTimeout > 0 ? flagWaitLock : 0;
    Reader r(nullptr, 0);
    const ViStatus st = core_.call(
        coreProgram, vxiVersion, deviceLock, [&](Writer& w) { put(w, p); },
        socketDeadline(deadline, 0, p.lockTimeout), &r);
    if (st != VI_SUCCESS) return st;
    const std::uint32_t error = r.u32();
    if (!r.ok()) return VI_ERROR_IO;
    return error == errLocked ? VI_ERROR_TMO : statusOf(error);
  }

  ViStatus unlockDevice() override {
    Reader r(nullptr, 0);
    const ViStatus st = core_.call(
        coreProgram, vxiVersion, deviceUnlock, [&](Writer& w) { w.u32(lid_); },
        Deadline::after(destroyWaitMs), &r);
    if (st != VI_SUCCESS) return st;
    const std::uint32_t error = r.u32();
    return r.ok() ? statusOf(error) : VI_ERROR_IO;
  }

  // Service requests come on the interrupt channel this link serves:
  // create_intr_chan names it once, device_enable_srq switches them.
  ViStatus enableServiceRequests(bool on) override {
    const Deadline d = Deadline::after(destroyWaitMs);
    if (on && !intr_) {
      InterruptChannel::Failure failure;
      intr_ = InterruptChannel::open(
          core_.fd(),
          [this] {
            if (onEvent) onEvent(VI_EVENT_SERVICE_REQ);
          },
          &failure);
      if (!intr_) {
        // Not over IPv4: no service requests on this link. Anything else is
        // this host's lack, which may pass.
        failureReason_ = failure.notIpv4 ? "interrupt channel needs IPv4"
                                         : fd_io::reasonOf(failure.err);
        return failure.notIpv4 ? VI_ERROR_NSUP_OPER : fd_io::systemStatusOf(failure.err);
      }
      const ViStatus st = errorOf(createIntrChan, d, [&](Writer& w) {
        w.u32(intr_->address()).u32(intr_->port()).u32(intrProgram).u32(vxiVersion).u32(0);
      });
      if (st < VI_SUCCESS) {
        intr_.reset();
        return st;
      }
    }
    if (!intr_) return VI_SUCCESS;
    // The handle names the link; one channel serves one link here.
    const std::uint8_t handle[4] = {std::uint8_t(lid_ >> 24), std::uint8_t(lid_ >> 16),
                                    std::uint8_t(lid_ >> 8), std::uint8_t(lid_)};
    return errorOf(deviceEnableSrq, d,
                   [&](Writer& w) { w.u32(lid_).u32(on ? 1 : 0).opaque(handle, sizeof handle); });
  }

  const char* failureReason() const override { return failureReason_; }

  ViStatus getAttribute(ViAttr attr, AttrValue* value) const override {
    switch (attr) {
      case VI_ATTR_TCPIP_ADDR: value->text = address_.c_str(); return VI_SUCCESS;
      case VI_ATTR_TCPIP_HOSTNAME: value->text = host_.c_str(); return VI_SUCCESS;
      case VI_ATTR_TCPIP_DEVICE_NAME: value->text = device_.c_str(); return VI_SUCCESS;
      default: return VI_ERROR_NSUP_ATTR;
    }
  }

  // Another thread closes the session while a call may be waiting: the
  // abort channel ends that call on the device; if the device does not
  // answer the abort, the core channel is shut down instead.
  void interrupt() override {
    if (abortPort_ != 0 && abortLink()) return;
    core_.interrupt();
  }
  void abortCall() override {
    if (abortPort_ != 0) abortLink();
  }

  void close() override {
    if (intr_ && core_.connected()) {
      errorOf(destroyIntrChan, Deadline::after(destroyWaitMs), [](Writer&) {});
    }
    intr_.reset();  // its thread ends before the link goes
    if (linked_ && core_.connected()) {
      Reader r(nullptr, 0);
      core_.call(
          coreProgram, vxiVersion, destroyLink, [&](Writer& w) { w.u32(lid_); },
          Deadline::after(destroyWaitMs), &r);
    }
    linked_ = false;
    core_.close();
  }

 private:
  // A call whose result is a Device_Error, as a status.
  template <class PutArgs>
  ViStatus errorOf(std::uint32_t proc, const Deadline& d, PutArgs&& putArgs) {
    Reader r(nullptr, 0);
    const ViStatus st = core_.call(coreProgram, vxiVersion, proc, putArgs, d, &r);
    if (st != VI_SUCCESS) return st;
    const std::uint32_t error = r.u32();
    return r.ok() ? statusOf(error) : VI_ERROR_IO;
  }

  // A call with Device_GenericParms whose result is a Device_Error.
  ViStatus generic(std::uint32_t proc, const Deadline& deadline) {
    Reader r(nullptr, 0);
    const ViStatus st = genericCall(proc, deadline, &r);
    if (st != VI_SUCCESS) return st;
    const std::uint32_t error = r.u32();
    return r.ok() ? statusOf(error) : VI_ERROR_IO;
  }
  ViStatus genericCall(std::uint32_t proc, const Deadline& deadline, Reader* r) {
    GenericParms p;
    p.lid = lid_;
    p.ioTimeout = ioTimeoutOf(deadline);
    return core_.call(
        coreProgram, vxiVersion, proc, [&](Writer& w) { put(w, p); },
        socketDeadline(deadline, p.ioTimeout, 0), r);
  }

  bool abortLink() {
    const Deadline d = Deadline::after(abortWaitMs);
    OpenFailure why;
    const int fd = connectTcp(host_, abortPort_, ipv6_, d, &why);
    if (fd < 0) return false;
    RpcClient channel(fd);
    Reader r(nullptr, 0);
    const ViStatus st = channel.call(
        asyncProgram, vxiVersion, deviceAbort, [&](Writer& w) { w.u32(lid_); }, d, &r);
    return st == VI_SUCCESS && r.u32() == errNone && r.ok();
  }

  std::size_t drain(const Deadline& deadline) {
    if (owed_ == 0) return 0;
    std::size_t dropped = 0;
    for (int i = 0; i < maxDrainReads && core_.connected(); ++i) {
      // Each read waits the margin at most. The first is made whatever is
      // left (also for VI_TMO_IMMEDIATE), within the operation's bound; the
      // others only before the deadline.
      const ViUInt32 left = deadline.infinite() ? callMarginMs
                                                : std::min<ViUInt32>(deadline.pollTimeout(),
                                                                     callMarginMs);
      if (i > 0 && left == 0) break;
      ReadParms p;
      p.lid = lid_;
      p.requestSize = drainRequestSize;
      Reader r(nullptr, 0);
      if (core_.call(
              coreProgram, vxiVersion, deviceRead, [&](Writer& w) { put(w, p); },
              i == 0 ? socketDeadline(deadline, 0, 0) : Deadline::after(left), &r) != VI_SUCCESS)
        break;
      ReadResp resp;
      if (!get(r, &resp)) break;
      if (resp.error == errIoTimeout || (resp.error == errNone && resp.data.empty())) {
        owed_ = 0;  // the device has nothing more
        break;
      }
      if (resp.error != errNone) break;
      dropped += resp.data.size();
    }
    return dropped;
  }

  RpcClient core_;
  const std::string host_;
  const bool ipv6_;
  const std::string device_;
  const std::string address_;
  const std::uint32_t lid_;
  const std::uint16_t abortPort_;
  const std::uint32_t maxRecv_;
  // Replies the device may hold for this link: queries written less replies
  // read to END; 0 only when none can be waiting. Atomic: an asynchronous
  // job may read meanwhile.
  std::atomic<std::uint64_t> owed_{0};
  bool linked_ = true;
  ViUInt8 termChar_ = '\n';
  bool termCharEn_ = false;
  std::unique_ptr<InterruptChannel> intr_;
  const char* failureReason_ = nullptr;
};

}  // namespace

std::unique_ptr<Transport> openVxi11Link(const ResourceName& resource, const Deadline& deadline,
                                         OpenFailure* why) {
  const auto& name = resource.addressAs<Vxi11Address>();
  std::uint16_t port = 0;
  why->status = portMapperGetPort(name.host.host, name.host.ipv6Literal, portMapperPort(), coreProgram,
                                  vxiVersion, deadline, &port, why);
  if (why->status != VI_SUCCESS) return nullptr;
  if (port == 0) {
    why->status = VI_ERROR_RSRC_NFOUND;
    why->reason = "no VXI-11 device behind the port mapper";
    return nullptr;
  }
  const int fd = connectTcp(name.host.host, port, name.host.ipv6Literal, deadline, why);
  if (fd < 0) return nullptr;
  RpcClient core(fd);
  CreateLinkParms p;
  p.clientId = nextClientId();
  p.device = name.device;
  Reader r(nullptr, 0);
  why->status = core.call(
      coreProgram, vxiVersion, createLink, [&](Writer& w) { put(w, p); }, deadline, &r);
  CreateLinkResp link;
  if (why->status == VI_SUCCESS && !get(r, &link)) why->status = VI_ERROR_IO;
  if (why->status != VI_SUCCESS) {
    why->reason = "create_link not answered";
    return nullptr;
  }
  if (link.error != errNone) {
    why->status = statusOf(link.error);
    why->reason = link.error == errInvalidAddress ? "no such device name" : "create_link refused";
    return nullptr;
  }
  why->status = VI_SUCCESS;
  if (!validPort(link.abortPort)) why->reason = "abort port out of range: no abort channel";
  return std::make_unique<Vxi11Link>(name, core.release(), link);
}

}  // namespace kelox::visa
