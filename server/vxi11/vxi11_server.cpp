#include "server/vxi11/vxi11_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "rpc/rpc_codec.hpp"
#include "rpc/rpc_server_loop.hpp"
#include "server/net/bind.hpp"
#include "server/net/listener.hpp"
#include "server/vxi11/rpc_connection.hpp"
#include "server/vxi11/system_port_mapper.hpp"

namespace kelox::server::vxi11 {

namespace {

using namespace kelox::rpc;

// How long a device_intr_srq may take to reach the client's interrupt channel.
constexpr auto intrConnectWait = std::chrono::milliseconds(500);
// Loopback addresses tried for the port mapper beyond the listen address.
constexpr int alternateHosts = 32;

// A call's time limit in ms as a point in time (VXI-11 has no "for ever";
// the largest value is taken as one).
Deadline limitAfter(std::uint32_t ms) {
  if (ms == 0xFFFFFFFFu) return Deadline::max();
  return Clock::now() + std::chrono::milliseconds(ms);
}

std::uint32_t errorOf(Outcome o) {
  switch (o) {
    case Outcome::ok:
      return errNone;
    case Outcome::timedOut:
      return errIoTimeout;
    case Outcome::cleared:
    case Outcome::cancelled:
      return errAbort;
    case Outcome::unsupported:
      return errNotSupported;
    case Outcome::lost:
    case Outcome::ioError:
      break;
  }
  return errIo;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct IntrTarget {
  std::uint32_t address = 0;  // IPv4, host order
  std::uint16_t port = 0;     // 0: no channel
  // The address the client reached the core channel on: the call leaves
  // from it, since a client takes interrupt calls only from its device's
  // address (127.0.0.2 when the port mapper went there).
  in_addr from{};
};

struct Core;

struct Link {
  std::uint32_t lid;
  std::size_t device;  // index: inst<device>
  ServedDevice& served;
  Core& core;
  std::unique_ptr<DeviceSession> session;
  DeviceLocks::Owner owner = DeviceLocks::newOwner();
  bool srqEnabled = false;
  std::string srqHandle;
};

// A core channel connection: its links, its interrupt channel, and the call
// under way (for device_abort).
struct Core {
  RpcConnection* rpc = nullptr;
  std::vector<std::uint32_t> lids;
  IntrTarget intr;
  int intrUnderWay = 0;
  Link* callLink = nullptr;  // the link of the call under way
  std::optional<DeviceLocks::WaitId> lockWait;
  std::function<void()> abortLockWait;  // answers that call with errAbort
};

// One device_intr_srq on its way: connect, send the record, close; no
// answer is awaited, and it is given up after intrConnectWait.
class IntrCall final : private FdHandler {
 public:
  IntrCall(EventLoop& loop, const IntrTarget& to, const std::string& handle, std::uint32_t xid,
           std::function<void(IntrCall*)> ended)
      : loop_(loop), ended_(std::move(ended)) {
    record_ = newRecord();
    Writer w(record_);
    putCallHeader(w, xid, intrProgram, vxiVersion, deviceIntrSrq);
    w.opaque(handle);
    putRecordMark(record_);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.port);
    a.sin_addr.s_addr = htonl(to.address);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = to.from;
    if (fd_ < 0 ||
        (to.from.s_addr != 0 &&
         ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ||
        (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)) {
      finishSoon();
      return;
    }
    loop_.watch(fd_, EPOLLOUT, this);
    timer_ = loop_.addTimer(Clock::now() + intrConnectWait, [this] {
      timer_ = {};
      finish();
    });
  }
  ~IntrCall() override {
    *alive_ = false;
    loop_.cancelTimer(timer_);
    if (fd_ >= 0) {
      loop_.unwatch(fd_);
      ::close(fd_);
    }
  }

 private:
  void onReady(std::uint32_t events) override {
    if (!(events & (EPOLLERR | EPOLLHUP))) [[maybe_unused]]
      const ssize_t n = ::send(fd_, record_.data(), record_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    finish();
  }
  void finishSoon() {
    loop_.post([this, alive = alive_] {
      if (*alive) finish();
    });
  }
  void finish() {
    if (done_) return;
    done_ = true;
    loop_.cancelTimer(timer_);
    if (fd_ >= 0) {
      loop_.unwatch(fd_);
      ::close(fd_);
      fd_ = -1;
    }
    // Told from a task: the owner destroys this.
    loop_.post([this, alive = alive_] {
      if (!*alive) return;
      const auto ended = ended_;  // it destroys this
      ended(this);
    });
  }

  EventLoop& loop_;
  std::function<void(IntrCall*)> ended_;
  std::vector<std::uint8_t> record_;
  int fd_ = -1;
  bool done_ = false;
  EventLoop::TimerId timer_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ServerImpl;

// The port mapper's answers, over TCP and UDP alike.
AcceptStat portMapperCall(const CallHeader& h, Reader& args, std::vector<std::uint8_t>& result,
                          std::uint16_t corePort) {
  if (h.prog != portmapProgram) return progUnavail;
  if (h.vers != portmapVersion) return progMismatch;
  if (h.proc == pmapNull) return acceptSuccess;
  if (h.proc != pmapGetPort) return procUnavail;
  const std::uint32_t prog = args.u32(), vers = args.u32(), prot = args.u32();
  args.u32();
  if (!args.ok()) return garbageArgs;
  const bool core = prog == coreProgram && vers == vxiVersion && prot == ipProtoTcp;
  Writer(result).u32(core ? corePort : 0);
  return acceptSuccess;
}

class UdpPortMapper final : private FdHandler {
 public:
  UdpPortMapper(EventLoop& loop, int fd, std::uint16_t corePort)
      : loop_(loop), fd_(fd), corePort_(corePort) {
    loop_.watch(fd_, EPOLLIN, this);
  }
  ~UdpPortMapper() override {
    loop_.unwatch(fd_);
    ::close(fd_);
  }

 private:
  void onReady(std::uint32_t) override {
    std::vector<std::uint8_t> datagram(65536);
    for (int i = 0; i < 32; ++i) {  // a turn's worth, then the others
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) return;
      Reader args(datagram.data(), static_cast<std::size_t>(n));
      CallHeader h;
      if (!getCallHeader(args, &h)) continue;
      std::vector<std::uint8_t> result;
      const AcceptStat stat = portMapperCall(h, args, result, corePort_);
      const std::vector<std::uint8_t> reply =
          replyRecord(h.xid, stat, result, portmapVersion, false);
      ::sendto(fd_, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
               length);
    }
  }

  EventLoop& loop_;
  int fd_;
  std::uint16_t corePort_;
};

class ServerImpl final : public Server, public RpcService {
 public:
  ServerImpl(EventLoop& loop, std::vector<ServedDevice*> devices, const Config& config,
             const Limits& limits, Log& log)
      : loop_(loop), devices_(std::move(devices)), config_(config), limits_(limits), log_(log) {}

  ~ServerImpl() override {
    // Links (their sessions and lock waits) before the connections they answer on.
    while (!links_.empty()) removeLink(links_.begin()->first);
    connections_.clear();
    intrCalls_.clear();
  }

  bool bind(std::string& error);

  const std::string& host() const override { return host_; }
  std::uint16_t portMapperPort() const override { return pmPort_; }
  std::uint16_t corePort() const override { return corePort_; }
  std::vector<std::string> resourceNames() const override {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < devices_.size(); ++i)
      names.push_back("TCPIP0::" + host_ + "::inst" + std::to_string(i) + "::INSTR");
    return names;
  }

 private:
  enum class Service { portMapper, core, abort };
  struct Open {
    Service service;
    TcpListener* listener;
    std::unique_ptr<RpcConnection> rpc;
    std::unique_ptr<Core> core;
  };

  TcpListener* listenerOf(Service s) {
    return s == Service::portMapper ? pmListener_.get()
           : s == Service::core     ? coreListener_.get()
                                    : abortListener_.get();
  }

  void accept(Service s, int fd) {
    TcpListener* listener = listenerOf(s);
    static const char* const names[] = {"portmapper", "core", "abort"};
    const std::string name = std::string("[vxi11 ") + names[static_cast<int>(s)] + " " +
                             std::to_string(nextConnection_++) + "]";
    auto rpc =
        std::make_unique<RpcConnection>(loop_, fd, limits_, log_, name, *this, s != Service::abort);
    RpcConnection* key = rpc.get();
    Open o{s, listener, std::move(rpc), nullptr};
    if (s == Service::core) {
      o.core = std::make_unique<Core>();
      o.core->rpc = key;
      key->state = o.core.get();
    }
    connections_.emplace(key, std::move(o));
  }

  // RpcService
  void call(RpcConnection& c, const CallHeader& h, Reader& args) override {
    const auto it = connections_.find(&c);
    if (it == connections_.end()) return c.drop("unknown connection");
    switch (it->second.service) {
      case Service::portMapper: {
        std::vector<std::uint8_t> result;
        const AcceptStat stat = portMapperCall(h, args, result, corePort_);
        return c.answer(stat, result, false, portmapVersion);
      }
      case Service::abort:
        return abortCall(c, h, args);
      case Service::core:
        return coreCall(c, *it->second.core, h, args);
    }
  }

  void closed(RpcConnection& c) override {
    const auto it = connections_.find(&c);
    if (it == connections_.end()) return;
    if (Core* core = it->second.core.get()) {
      // Links still there: their client went without destroy_link.
      for (std::uint32_t lid : std::vector<std::uint32_t>(core->lids)) {
        if (const auto l = links_.find(lid); l != links_.end()) l->second->session->abandoned();
        removeLink(lid);
      }
    }
    TcpListener* listener = it->second.listener;
    connections_.erase(it);
    listener->connectionEnded();
  }

  // ------------------------------------------------------------ core channel

  void coreCall(RpcConnection& c, Core& core, const CallHeader& h, Reader& args) {
    if (h.prog != coreProgram) return c.answer(progUnavail, {});
    if (h.vers != vxiVersion) return c.answer(progMismatch, {});
    switch (h.proc) {
      case createLink:
        return create(c, core, args);
      case deviceWrite:
        return write(c, core, args);
      case deviceRead:
        return read(c, core, args);
      case deviceReadStb:
      case deviceTrigger:
      case deviceRemote:
      case deviceLocal:
      case deviceClear:
        return generic(c, core, h.proc, args);
      case deviceLock:
        return lockDevice(c, core, args);
      case deviceUnlock:
        return unlockDevice(c, core, args);
      case deviceEnableSrq:
        return enableSrq(c, core, args);
      case destroyLink:
        return destroy(c, core, args);
      case createIntrChan:
        return createIntr(c, core, args);
      case destroyIntrChan:
        return destroyIntr(c, core);
      default:
        return c.answer(procUnavail, {});
    }
  }

  static void answerWords(RpcConnection& c, std::initializer_list<std::uint32_t> words,
                          bool hangUp = false) {
    std::vector<std::uint8_t> result;
    result.reserve(4 * words.size());
    Writer w(result);
    for (std::uint32_t v : words) w.u32(v);
    c.answer(acceptSuccess, result, hangUp);
  }

  // The link with this id, if this connection created it.
  Link* own(Core& core, std::uint32_t lid) {
    if (std::find(core.lids.begin(), core.lids.end(), lid) == core.lids.end()) return nullptr;
    const auto it = links_.find(lid);
    return it == links_.end() ? nullptr : it->second.get();
  }

  // Runs then(errNone) once the link may use its device, or then(errLocked)
  // when another client holds it past what the flags allow; device_abort
  // ends the wait with errAbort.
  void withAccess(Core& core, Link& link, std::uint32_t flags, std::uint32_t lockTimeout,
                  std::function<void(std::uint32_t)> then, bool toLock = false) {
    DeviceLocks& locks = link.served.locks;
    const DeviceLocks::Owner owner = link.owner;
    const auto ready = [&locks, owner, toLock] {
      return toLock ? locks.mayLock(owner, {}) : locks.mayUse(owner);
    };
    core.callLink = &link;
    if (ready()) return then(errNone);
    if (!(flags & flagWaitLock)) return then(errLocked);
    auto shared = std::make_shared<std::function<void(std::uint32_t)>>(std::move(then));
    core.abortLockWait = [shared] { (*shared)(errAbort); };
    core.lockWait = locks.wait(owner, ready, limitAfter(lockTimeout), [&core, shared](bool got) {
      core.lockWait.reset();
      core.abortLockWait = nullptr;
      (*shared)(got ? errNone : errLocked);
    });
  }

  void create(RpcConnection& c, Core& core, Reader& args) {
    CreateLinkParms p;
    if (!get(args, &p)) return c.answer(garbageArgs, {});
    CreateLinkResp resp;
    resp.abortPort = abortPort_;
    resp.maxRecvSize = config_.maxRecvSize;
    const auto answer = [&c, &resp] {
      std::vector<std::uint8_t> result;
      result.reserve(16);
      Writer w(result);
      put(w, resp);
      c.answer(acceptSuccess, result);
    };
    std::size_t index = devices_.size();
    for (std::size_t i = 0; i < devices_.size(); ++i)
      if (sameName(p.device, "inst" + std::to_string(i))) index = i;
    if (index == devices_.size()) {
      resp.error = errInvalidAddress;
      return answer();
    }
    ServedDevice& served = *devices_[index];
    if (core.lids.size() >= static_cast<std::size_t>(limits_.maxLinksPerConnection) ||
        linkCount_[index] >= static_cast<std::size_t>(limits_.maxSessionsPerDevice)) {
      resp.error = errResources;
      return answer();
    }
    const std::uint32_t lid = nextLid();
    auto link = std::make_unique<Link>(Link{lid, index, served, core, nullptr});
    Link* l = link.get();
    link->session = served.device.open(loop_, [this, lid](std::uint8_t) { serviceRequest(lid); });
    if (!link->session) return c.drop("the device takes no more clients");  // no link, no answer
    links_.emplace(lid, std::move(link));
    ++linkCount_[index];
    core.lids.push_back(lid);
    if (!p.lockDevice) {
      resp.lid = lid;
      return answer();
    }
    withAccess(
        core, *l, flagWaitLock, p.lockTimeout,
        [this, &core, l, lid, resp, &c](std::uint32_t error) mutable {
          core.callLink = nullptr;
          if (error == errNone) {
            l->served.locks.lock(l->owner, {});
            resp.lid = lid;
          } else {
            resp.error = error;
            removeLink(lid);
          }
          std::vector<std::uint8_t> result;
          Writer w(result);
          put(w, resp);
          c.answer(acceptSuccess, result);
        },
        true);
  }

  void write(RpcConnection& c, Core& core, Reader& args) {
    WriteParms p;
    if (!get(args, &p)) return c.answer(garbageArgs, {});
    Link* link = own(core, p.lid);
    if (!link) return answerWords(c, {errInvalidLink, 0});
    if (p.data.size() > config_.maxRecvSize) return answerWords(c, {errParameter, 0});
    const Deadline io = limitAfter(p.ioTimeout);
    withAccess(
        core, *link, p.flags, p.lockTimeout,
        [&c, &core, link, io, data = std::string(p.data),
         end = (p.flags & flagEnd) != 0](std::uint32_t error) mutable {
          if (error != errNone) {
            core.callLink = nullptr;
            return answerWords(c, {error, 0});
          }
          const std::uint32_t size = static_cast<std::uint32_t>(data.size());
          link->session->write(std::move(data), end, io, [&c, &core, link, size](Outcome o) {
            core.callLink = nullptr;
            answerWords(c, {errorOf(o), o == Outcome::ok ? size : 0}, link->session->hangUp());
          });
        });
  }

  void read(RpcConnection& c, Core& core, Reader& args) {
    ReadParms p;
    if (!get(args, &p)) return c.answer(garbageArgs, {});
    Link* link = own(core, p.lid);
    if (!link) {
      std::vector<std::uint8_t> result;
      Writer w(result);
      put(w, ReadResp{errInvalidLink, 0, {}});
      return c.answer(acceptSuccess, result);
    }
    const Deadline io = limitAfter(p.ioTimeout);
    const int termChar = (p.flags & flagTermChrSet) ? static_cast<int>(p.termChar & 0xFF) : -1;
    const std::size_t max = p.requestSize;
    withAccess(core, *link, p.flags, p.lockTimeout,
               [&c, &core, link, io, termChar, max](std::uint32_t error) {
                 const auto answer = [&c](const ReadResp& r, bool hangUp) {
                   std::vector<std::uint8_t> result;
                   Writer w(result);
                   put(w, r);
                   c.answer(acceptSuccess, result, hangUp);
                 };
                 if (error != errNone) {
                   core.callLink = nullptr;
                   return answer(ReadResp{error, 0, {}}, false);
                 }
                 link->session->read(max, termChar, io, [&core, link, max, answer](ReadResult r) {
                   core.callLink = nullptr;
                   ReadResp resp{errorOf(r.outcome), 0, r.bytes};
                   if (r.end) resp.reason |= reasonEnd;
                   if (r.termChar) resp.reason |= reasonChr;
                   if (r.bytes.size() == max) resp.reason |= reasonReqCnt;
                   answer(resp, link->session->hangUp());
                 });
               });
  }

  // readstb, trigger, remote, local, clear: Device_GenericParms in, the
  // device's error out (and the status byte for readstb).
  void generic(RpcConnection& c, Core& core, std::uint32_t proc, Reader& args) {
    GenericParms p;
    if (!get(args, &p)) return c.answer(garbageArgs, {});
    Link* link = own(core, p.lid);
    const bool stb = proc == deviceReadStb;
    if (!link) return stb ? answerWords(c, {errInvalidLink, 0}) : answerWords(c, {errInvalidLink});
    const Deadline io = limitAfter(p.ioTimeout);
    withAccess(core, *link, p.flags, p.lockTimeout,
               [&c, &core, link, proc, io, stb](std::uint32_t error) {
                 if (error != errNone) {
                   core.callLink = nullptr;
                   return stb ? answerWords(c, {error, 0}) : answerWords(c, {error});
                 }
                 const auto done = [&c, &core](Outcome o) {
                   core.callLink = nullptr;
                   answerWords(c, {errorOf(o)});
                 };
                 DeviceSession& s = *link->session;
                 switch (proc) {
                   case deviceReadStb:
                     return s.readStatusByte(io, [&c, &core](Outcome o, std::uint8_t value) {
                       core.callLink = nullptr;
                       answerWords(c, {errorOf(o), value});
                     });
                   case deviceTrigger:
                     return s.trigger(io, done);
                   case deviceRemote:
                     return s.remoteLocal(1, io, done);  // assert REN
                   case deviceLocal:
                     return s.remoteLocal(5, io, done);  // address and go to local
                   default:
                     return s.clear(io, done);
                 }
               });
  }

  void lockDevice(RpcConnection& c, Core& core, Reader& args) {
    LockParms p;
    if (!get(args, &p)) return c.answer(garbageArgs, {});
    Link* link = own(core, p.lid);
    if (!link) return answerWords(c, {errInvalidLink});
    withAccess(
        core, *link, p.flags, p.lockTimeout,
        [&c, &core, link](std::uint32_t error) {
          core.callLink = nullptr;
          if (error == errNone) link->served.locks.lock(link->owner, {});
          answerWords(c, {error});
        },
        true);
  }

  void unlockDevice(RpcConnection& c, Core& core, Reader& args) {
    const std::uint32_t lid = args.u32();
    if (!args.ok()) return c.answer(garbageArgs, {});
    Link* link = own(core, lid);
    if (!link) return answerWords(c, {errInvalidLink});
    DeviceLocks& locks = link->served.locks;
    if (!locks.holdsExclusive(link->owner)) return answerWords(c, {errNoLock});
    locks.release(link->owner);
    answerWords(c, {errNone});
  }

  void enableSrq(RpcConnection& c, Core& core, Reader& args) {
    const std::uint32_t lid = args.u32();
    const bool enable = args.u32() != 0;
    const std::string_view handle = args.opaque(40);
    if (!args.ok()) return c.answer(garbageArgs, {});
    Link* link = own(core, lid);
    if (!link) return answerWords(c, {errInvalidLink});
    link->srqEnabled = enable;
    link->srqHandle.assign(handle);
    answerWords(c, {errNone});
  }

  void destroy(RpcConnection& c, Core& core, Reader& args) {
    const std::uint32_t lid = args.u32();
    if (!args.ok()) return c.answer(garbageArgs, {});
    if (!own(core, lid)) return answerWords(c, {errInvalidLink});
    removeLink(lid);
    answerWords(c, {errNone});
  }

  void createIntr(RpcConnection& c, Core& core, Reader& args) {
    const std::uint32_t address = args.u32(), port = args.u32(), prog = args.u32(),
                        vers = args.u32(), family = args.u32();
    if (!args.ok()) return c.answer(garbageArgs, {});
    std::uint32_t error = errNone;
    if (prog != intrProgram || vers != vxiVersion || family != 0 || port == 0 || port > 65535) {
      error = errParameter;  // only TCP interrupt channels
    } else if (core.intr.port != 0) {
      error = errChannelExists;
    } else {
      core.intr = {address, static_cast<std::uint16_t>(port), {}};
      sockaddr_in local{};
      socklen_t length = sizeof local;
      if (::getsockname(c.connection().fd(), reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
          local.sin_family == AF_INET)
        core.intr.from = local.sin_addr;
    }
    answerWords(c, {error});
  }

  void destroyIntr(RpcConnection& c, Core& core) {
    const std::uint32_t error = core.intr.port == 0 ? errNoChannel : errNone;
    core.intr = {};
    answerWords(c, {error});
  }

  // The device asks for service: a device_intr_srq to the interrupt channel
  // of the link's connection, when the link enabled it.
  void serviceRequest(std::uint32_t lid) {
    const auto it = links_.find(lid);
    if (it == links_.end()) return;
    Link& link = *it->second;
    Core& core = link.core;
    if (!link.srqEnabled || core.intr.port == 0) return;
    if (core.intrUnderWay >= limits_.maxPendingRequests) return;  // a client that never takes them
    ++core.intrUnderWay;
    Core* c = &core;
    auto call = std::make_unique<IntrCall>(loop_, core.intr, link.srqHandle, ++intrXid_,
                                           [this, c](IntrCall* done) {
                                             for (auto& o : connections_)
                                               if (o.second.core.get() == c) --c->intrUnderWay;
                                             intrCalls_.erase(done);
                                           });
    IntrCall* key = call.get();
    intrCalls_.emplace(key, std::move(call));
  }

  void removeLink(std::uint32_t lid) {
    const auto it = links_.find(lid);
    if (it == links_.end()) return;
    Link& link = *it->second;
    Core& core = link.core;
    std::erase(core.lids, lid);
    if (core.callLink == &link) {
      if (core.lockWait) link.served.locks.cancelWait(*core.lockWait);
      core.lockWait.reset();
      core.abortLockWait = nullptr;
      core.callLink = nullptr;
    }
    link.session.reset();  // nothing it had under way completes now
    link.served.locks.releaseAll(link.owner);
    --linkCount_[link.device];
    links_.erase(it);
  }

  std::uint32_t nextLid() {
    while (lid_ == 0 || links_.count(lid_)) ++lid_;
    return lid_++;
  }

  // ------------------------------------------------------------ abort channel

  void abortCall(RpcConnection& c, const CallHeader& h, Reader& args) {
    if (h.prog != asyncProgram) return c.answer(progUnavail, {});
    if (h.vers != vxiVersion) return c.answer(progMismatch, {});
    if (h.proc != deviceAbort) return c.answer(procUnavail, {});
    const std::uint32_t lid = args.u32();
    if (!args.ok()) return c.answer(garbageArgs, {});
    const auto it = links_.find(lid);
    if (it == links_.end()) return answerWords(c, {errInvalidLink});
    Link& link = *it->second;
    Core& core = link.core;
    if (core.callLink == &link) {
      if (core.lockWait) {
        link.served.locks.cancelWait(*core.lockWait);
        core.lockWait.reset();
        auto abort = std::move(core.abortLockWait);
        core.abortLockWait = nullptr;
        core.callLink = nullptr;
        if (abort) abort();
      } else {
        link.session->cancel();  // the call ends with errAbort
      }
    }
    answerWords(c, {errNone});
  }

  EventLoop& loop_;
  std::vector<ServedDevice*> devices_;
  const Config config_;
  const Limits& limits_;
  Log& log_;

  std::string host_;
  std::uint16_t pmPort_ = 0, corePort_ = 0, abortPort_ = 0;
  SystemPortMapper system_;  // withdraws its registration on the way out
  std::unique_ptr<TcpListener> pmListener_, coreListener_, abortListener_;
  std::unique_ptr<UdpPortMapper> pmUdp_;

  std::map<RpcConnection*, Open> connections_;
  std::map<std::uint32_t, std::unique_ptr<Link>> links_;
  std::map<std::size_t, std::size_t> linkCount_;  // links per device
  std::uint32_t lid_ = 1;
  std::map<IntrCall*, std::unique_ptr<IntrCall>> intrCalls_;
  std::uint32_t intrXid_ = 0x5A000000;
  int nextConnection_ = 1;
};

bool ServerImpl::bind(std::string& error) {
  // The core and abort channels on `address` (the port mapper's host).
  int coreFd = -1, abortFd = -1;
  BoundSocket core, abort;
  const auto bindChannels = [&](const std::string& address) {
    if (coreFd >= 0) ::close(coreFd);
    if (abortFd >= 0) ::close(abortFd);
    abortFd = -1;
    coreFd = bindSocket(address, config_.corePort, SOCK_STREAM, &core, error);
    if (coreFd >= 0) abortFd = bindSocket(address, 0, SOCK_STREAM, &abort, error);
    return abortFd >= 0;
  };
  // The port mapper over TCP and UDP at one port.
  int pmTcp = -1, pmUdp = -1;
  BoundSocket pm;
  const auto bindPortMapper = [&](const std::string& address, int port) {
    std::string ignored;
    pmTcp = bindSocket(address, port, SOCK_STREAM, &pm, port == portmapPort ? ignored : error);
    if (pmTcp < 0) return false;
    BoundSocket udp;
    pmUdp = bindSocket(address, pm.port, SOCK_DGRAM, &udp, error);
    if (pmUdp >= 0) return true;
    ::close(pmTcp);
    pmTcp = -1;
    return false;
  };

  std::string address = config_.listen;
  bool registered = false;
  if (config_.portMapperPort >= 0) {
    if (!bindPortMapper(address, config_.portMapperPort)) return false;
  } else if (!bindPortMapper(address, portmapPort)) {
    // 111 is another program's: the machine's port mapper may take our
    // core channel; another loopback address may have 111 free; else any port.
    if (!bindChannels(address)) return false;
    registered = system_.registerCore(static_cast<std::uint16_t>(core.port));
    in_addr v4{};
    if (!registered && isLoopback(address) && inet_pton(AF_INET, address.c_str(), &v4) == 1) {
      const std::uint32_t base = ntohl(v4.s_addr) & 0xFFFFFF00u;
      for (int host = 2; host < 2 + alternateHosts && pmTcp < 0; ++host) {
        in_addr alt{htonl(base | static_cast<std::uint32_t>(host))};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &alt, text, sizeof text);
        if (text == address || !bindPortMapper(text, portmapPort)) continue;
        address = text;
        if (!bindChannels(address)) return false;
      }
    }
    if (!registered && pmTcp < 0 && !bindPortMapper(address, 0)) return false;
  }
  if (coreFd < 0 && !bindChannels(address)) {
    if (pmTcp >= 0) ::close(pmTcp);
    if (pmUdp >= 0) ::close(pmUdp);
    return false;
  }
  host_ = core.host;
  corePort_ = static_cast<std::uint16_t>(core.port);
  abortPort_ = static_cast<std::uint16_t>(abort.port);
  pmPort_ = registered ? portmapPort : static_cast<std::uint16_t>(pm.port);

  // Each service takes its cap of connections apart, so a flood on one
  // (the port mapper, say) leaves the others their places.
  const int perService = limits_.maxConnections * static_cast<int>(devices_.size());
  const auto make = [this, perService](int fd, Service s, const char* name) {
    auto l = std::make_unique<TcpListener>(
        loop_, fd, limits_, log_, name,
        [this, s](int connection, const sockaddr_storage&) { accept(s, connection); });
    l->setMaxConnections(perService);
    return l;
  };
  if (pmTcp >= 0) {
    pmListener_ = make(pmTcp, Service::portMapper, "[vxi11 portmapper]");
    pmUdp_ = std::make_unique<UdpPortMapper>(loop_, pmUdp, corePort_);
  }
  coreListener_ = make(coreFd, Service::core, "[vxi11 core]");
  abortListener_ = make(abortFd, Service::abort, "[vxi11 abort]");
  return true;
}

}  // namespace

std::unique_ptr<Server> Server::start(EventLoop& loop, std::vector<ServedDevice*> devices,
                                      const Config& config, const Limits& limits, Log& log,
                                      std::string& error) {
  auto server = std::make_unique<ServerImpl>(loop, std::move(devices), config, limits, log);
  if (!server->bind(error)) return nullptr;
  return server;
}

}  // namespace kelox::server::vxi11
