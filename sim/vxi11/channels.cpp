// The three RPC services: the port mapper, the core channel (links, I/O,
// status byte, locks) and the abort channel.
#include "vxi11/channels.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

namespace kelox::sim::vxi11 {

namespace {

using namespace rpc;

constexpr int intrConnectMs = 500;

// A call's time limit in ms as a point in time (VXI-11 has no "for ever";
// the largest value is taken as one).
Clock::time_point limitAfter(std::uint32_t ms) {
  if (ms == 0xFFFFFFFFu) return Clock::time_point::max();
  return Clock::now() + std::chrono::milliseconds(ms);
}

// Waits (device mutex held) until link may use the device: errNone, or
// errLocked when another link holds the lock past what the flags allow.
std::uint32_t waitForLock(std::unique_lock<std::mutex>& lock, Devices& all, Link& link,
                          std::uint32_t flags, std::uint32_t lockTimeout) {
  Device& d = link.device;
  const auto free = [&] { return d.lockOwner == 0 || d.lockOwner == link.lid || all.stopping(); };
  if (free()) return all.stopping() ? errAbort : errNone;
  if (!(flags & flagWaitLock)) return errLocked;
  const auto until = limitAfter(lockTimeout);
  if (until == Clock::time_point::max()) {
    d.changed.wait(lock, free);
  } else if (!d.changed.wait_until(lock, until, free)) {
    return errLocked;
  }
  return all.stopping() ? errAbort : errNone;
}

// Sends device_intr_srq to a client's interrupt channel, one way (no reply
// is awaited), bounded in time.
void sendServiceRequest(const IntrTarget& target, const std::string& handle) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(target.port);
  to.sin_addr.s_addr = htonl(target.address);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    close(fd);
    return;
  }
  pollfd p{fd, POLLOUT, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(intrConnectMs);
  int ready;
  do {  // a signal does not start the wait again, nor lose the request
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    ready = poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
  } while (ready < 0 && errno == EINTR);
  if (ready == 1) {
    std::vector<std::uint8_t> message = newRecord();
    Writer w(message);
    static std::atomic<std::uint32_t> xid{0x5A000000};
    putCallHeader(w, ++xid, intrProgram, vxiVersion, deviceIntrSrq);
    w.opaque(handle);
    putRecordMark(message);
    [[maybe_unused]] auto n = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  }
  close(fd);
}

class CoreChannel final : public CallHandler {
 public:
  explicit CoreChannel(Devices& d) : all_(d), intr_(std::make_shared<IntrTarget>()) {}
  ~CoreChannel() override {
    for (std::uint32_t lid : lids_) all_.destroyLink(lid);
  }

  AcceptStat call(const CallHeader& h, Reader& args, Writer& out) override {
    if (h.prog != coreProgram) return progUnavail;
    if (h.vers != vxiVersion) return progMismatch;
    switch (h.proc) {
      case createLink: return run(args, out, &CoreChannel::create);
      case deviceWrite: return run(args, out, &CoreChannel::write);
      case deviceRead: return run(args, out, &CoreChannel::read);
      case deviceReadStb: return run(args, out, &CoreChannel::readStb);
      case deviceTrigger:
      case deviceRemote:
      case deviceLocal: return run(args, out, &CoreChannel::generic);
      case deviceClear: return run(args, out, &CoreChannel::clear);
      case deviceLock: return run(args, out, &CoreChannel::lockDevice);
      case deviceUnlock: return run(args, out, &CoreChannel::unlockDevice);
      case deviceEnableSrq: return run(args, out, &CoreChannel::enableSrq);
      case destroyLink: return run(args, out, &CoreChannel::destroy);
      case createIntrChan: return run(args, out, &CoreChannel::createIntr);
      case destroyIntrChan: return run(args, out, &CoreChannel::destroyIntr);
      default: return procUnavail;
    }
  }

 private:
  using Procedure = bool (CoreChannel::*)(Reader&, Writer&);
  AcceptStat run(Reader& args, Writer& out, Procedure p) {
    return (this->*p)(args, out) ? acceptSuccess : garbageArgs;
  }

  // The link with this id, if this connection created it.
  std::shared_ptr<Link> own(std::uint32_t lid) {
    if (std::find(lids_.begin(), lids_.end(), lid) == lids_.end()) return nullptr;
    return all_.link(lid);
  }

  bool create(Reader& args, Writer& out) {
    CreateLinkParms p;
    if (!get(args, &p)) return false;
    CreateLinkResp resp;
    Device* d = all_.find(p.device);
    if (d == nullptr) {
      resp.error = errInvalidAddress;
    } else if (lids_.size() >= maxLinksPerConnection) {
      resp.error = errResources;
    } else if (std::shared_ptr<Link> link = all_.createLink(*d); !link) {
      resp.error = errResources;
    } else {
      link->intr = intr_;
      std::unique_lock lock(d->mutex);
      if (d->supply.lease()->faults.dropAfter == 0) {  // the drop-at-once fault: no link, no reply
        lock.unlock();
        all_.destroyLink(link->lid);
        dropNow = true;
        return true;
      }
      if (p.lockDevice) {
        resp.error = waitForLock(lock, all_, *link, flagWaitLock, p.lockTimeout);
        if (resp.error == errNone) d->lockOwner = link->lid;
      }
      lock.unlock();
      if (resp.error != errNone) {
        all_.destroyLink(link->lid);
      } else {
        lids_.push_back(link->lid);
        resp.lid = link->lid;
      }
    }
    resp.abortPort = all_.abortPort;
    resp.maxRecvSize = all_.maxRecvSize;
    put(out, resp);
    return true;
  }

  bool write(Reader& args, Writer& out) {
    WriteParms p;
    if (!get(args, &p)) return false;
    std::uint32_t error = errNone, size = 0;
    std::shared_ptr<Link> link = own(p.lid);
    std::vector<std::pair<IntrTarget, std::string>> requests;
    if (!link) {
      error = errInvalidLink;
    } else if (p.data.size() > all_.maxRecvSize) {
      error = errParameter;
    } else {
      Device& d = link->device;
      std::unique_lock lock(d.mutex);
      link->aborted = false;
      error = waitForLock(lock, all_, *link, p.flags, p.lockTimeout);
      if (error == errNone) {
        bool asked = false;
        {
          const Supply::Lease sim = d.supply.lease();
          feed(*link, p.data);
          if ((p.flags & flagEnd) && link->partialLine) feed(*link, "\n");  // END ends the line
          asked = std::exchange(sim->serviceRequest, false);
        }
        size = static_cast<std::uint32_t>(p.data.size());
        if (asked) raiseServiceRequest(d, &requests);
      }
    }
    for (const auto& [target, handle] : requests) sendServiceRequest(target, handle);
    out.u32(error).u32(size);
    return true;
  }

  // Runs the complete lines in data (device mutex and supply lease held).
  void feed(Link& link, std::string_view data) {
    if (!data.empty()) link.partialLine = data.back() != '\n';
    Device& d = link.device;
    for (ReceivedLine& line : link.lines.feed(data)) {
      Outcome o = line.overlong ? link.client.handleOverlongLine() : link.client.handleLine(line.text);
      if (!o.note.empty()) all_.log.line(d.name + ": " + printable(o.note));
      // A drop comes once the line's reply is out: after the read that takes
      // it, or after this write when there is none.
      if (!o.reply.empty()) {
        link.output.push_back(
            {Clock::now() + std::chrono::milliseconds(o.delayMs), std::move(o.reply), 0, o.drop});
        d.changed.notify_all();
      } else if (o.drop) {
        hangUp = true;
      }
    }
  }

  // The device asks for service: RQS in the status byte, and a call to the
  // interrupt channel of each link that enabled it.
  void raiseServiceRequest(Device& d, std::vector<std::pair<IntrTarget, std::string>>* requests) {
    d.serviceRequest = true;
    for (const std::shared_ptr<Link>& l : all_.linksOf(d)) {
      if (l->srqEnabled && l->intr->port != 0) {
        requests->emplace_back(*l->intr, l->srqHandle);
      }
    }
  }

  bool read(Reader& args, Writer& out) {
    ReadParms p;
    if (!get(args, &p)) return false;
    ReadResp resp;
    std::string data;
    std::shared_ptr<Link> link = own(p.lid);
    if (!link) {
      resp.error = errInvalidLink;
    } else {
      Device& d = link->device;
      std::unique_lock lock(d.mutex);
      link->aborted = false;
      resp.error = waitForLock(lock, all_, *link, p.flags, p.lockTimeout);
      const auto until = limitAfter(p.ioTimeout);
      while (resp.error == errNone) {
        if (link->aborted || all_.stopping()) {
          resp.error = errAbort;
          break;
        }
        const Clock::time_point now = Clock::now();
        if (!link->output.empty() && link->output.front().due <= now) break;
        if (now >= until) {
          resp.error = errIoTimeout;
          break;
        }
        const Clock::time_point wake =
            link->output.empty() ? until : std::min(until, link->output.front().due);
        if (wake == Clock::time_point::max()) {
          d.changed.wait(lock);
        } else {
          d.changed.wait_until(lock, wake);
        }
      }
      if (resp.error == errNone) take(*link, p, &data, &resp.reason);
    }
    resp.data = data;
    put(out, resp);
    return true;
  }

  // Up to requestSize bytes of the first reply, and why the read ends.
  void take(Link& link, const ReadParms& p, std::string* data, std::uint32_t* reason) {
    Reply& r = link.output.front();
    std::size_t n = std::min<std::size_t>(p.requestSize, r.bytes.size() - r.taken);
    *reason = 0;
    if (p.flags & flagTermChrSet) {
      const std::size_t at = r.bytes.find(static_cast<char>(p.termChar), r.taken);
      if (at != std::string::npos && at < r.taken + n) {
        n = at - r.taken + 1;
        *reason |= reasonChr;
      }
    }
    data->assign(r.bytes, r.taken, n);
    r.taken += n;
    if (n == p.requestSize) *reason |= reasonReqCnt;
    if (r.taken == r.bytes.size()) {
      *reason |= reasonEnd;
      if (r.dropAfter) hangUp = true;
      link.output.pop_front();
    }
  }

  // Parses Parms, then runs `then` on the caller's own link once that link
  // may use the device (device mutex held), and writes the Device_Error.
  template <class Parms, class Then>
  bool onLink(Reader& args, Writer& out, Then then) {
    Parms p;
    if (!get(args, &p)) return false;
    std::uint32_t error = errInvalidLink;
    if (std::shared_ptr<Link> link = own(p.lid)) {
      std::unique_lock lock(link->device.mutex);
      error = waitForLock(lock, all_, *link, p.flags, p.lockTimeout);
      if (error == errNone) then(*link);
    }
    out.u32(error);
    return true;
  }

  bool readStb(Reader& args, Writer& out) {
    std::uint32_t stb = 0;
    if (!onLink<GenericParms>(args, out, [&](Link& link) {
          if (!link.output.empty()) stb |= stbMessageAvailable;
          if (std::exchange(link.device.serviceRequest, false)) stb |= stbServiceRequest;
        }))
      return false;
    out.u32(stb);
    return true;
  }

  // trigger, remote, local: accepted, nothing to do on this instrument.
  bool generic(Reader& args, Writer& out) {
    return onLink<GenericParms>(args, out, [](Link&) {});
  }

  // Device clear: this link's unread replies and partial line are dropped.
  bool clear(Reader& args, Writer& out) {
    return onLink<GenericParms>(args, out, [&](Link& link) {
      link.output.clear();
      link.lines = LineSplitter(static_cast<std::size_t>(all_.options.maxLine));
      link.partialLine = false;
    });
  }

  bool lockDevice(Reader& args, Writer& out) {
    return onLink<LockParms>(args, out, [](Link& link) { link.device.lockOwner = link.lid; });
  }

  bool unlockDevice(Reader& args, Writer& out) {
    const std::uint32_t lid = args.u32();
    if (!args.ok()) return false;
    std::uint32_t error = errInvalidLink;
    if (std::shared_ptr<Link> link = own(lid)) {
      std::lock_guard lock(link->device.mutex);
      error = link->device.lockOwner == lid ? errNone : errNoLock;
      if (error == errNone) {
        link->device.lockOwner = 0;
        link->device.changed.notify_all();
      }
    }
    out.u32(error);
    return true;
  }

  bool enableSrq(Reader& args, Writer& out) {
    const std::uint32_t lid = args.u32();
    const bool enable = args.u32() != 0;
    const std::string_view handle = args.opaque(40);
    if (!args.ok()) return false;
    std::uint32_t error = errInvalidLink;
    if (std::shared_ptr<Link> link = own(lid)) {
      std::lock_guard lock(link->device.mutex);
      link->srqEnabled = enable;
      link->srqHandle.assign(handle);
      error = errNone;
    }
    out.u32(error);
    return true;
  }

  bool destroy(Reader& args, Writer& out) {
    const std::uint32_t lid = args.u32();
    if (!args.ok()) return false;
    const auto it = std::find(lids_.begin(), lids_.end(), lid);
    if (it == lids_.end()) {
      out.u32(errInvalidLink);
      return true;
    }
    lids_.erase(it);
    all_.destroyLink(lid);
    out.u32(errNone);
    return true;
  }

  bool createIntr(Reader& args, Writer& out) {
    const std::uint32_t address = args.u32();
    const std::uint32_t port = args.u32();
    const std::uint32_t prog = args.u32();
    const std::uint32_t vers = args.u32();
    const std::uint32_t family = args.u32();
    if (!args.ok()) return false;
    std::uint32_t error = errNone;
    if (prog != intrProgram || vers != vxiVersion || family != 0 || port == 0 || port > 65535) {
      error = errParameter;  // only TCP interrupt channels
    } else if (intr_->port != 0) {
      error = errChannelExists;
    } else {
      setIntr(address, static_cast<std::uint16_t>(port));
    }
    out.u32(error);
    return true;
  }

  bool destroyIntr(Reader&, Writer& out) {
    out.u32(intr_->port == 0 ? errNoChannel : errNone);
    setIntr(0, 0);
    return true;
  }

  // The target is read by links under their device's mutex.
  void setIntr(std::uint32_t address, std::uint16_t port) {
    auto next = std::make_shared<IntrTarget>(IntrTarget{address, port});
    for (std::uint32_t lid : lids_) {
      if (std::shared_ptr<Link> l = all_.link(lid)) {
        std::lock_guard lock(l->device.mutex);
        l->intr = next;
      }
    }
    intr_ = std::move(next);
  }

  Devices& all_;
  std::vector<std::uint32_t> lids_;  // the links this connection created
  std::shared_ptr<IntrTarget> intr_;
};

class AbortChannel final : public CallHandler {
 public:
  explicit AbortChannel(Devices& d) : all_(d) {}
  AcceptStat call(const CallHeader& h, Reader& args, Writer& out) override {
    if (h.prog != asyncProgram) return progUnavail;
    if (h.vers != vxiVersion) return progMismatch;
    if (h.proc != deviceAbort) return procUnavail;
    const std::uint32_t lid = args.u32();
    if (!args.ok()) return garbageArgs;
    std::uint32_t error = errInvalidLink;
    if (std::shared_ptr<Link> link = all_.link(lid)) {
      std::lock_guard lock(link->device.mutex);
      link->aborted = true;
      link->device.changed.notify_all();
      error = errNone;
    }
    out.u32(error);
    return acceptSuccess;
  }

 private:
  Devices& all_;
};

class PortMapper final : public CallHandler {
 public:
  explicit PortMapper(std::uint16_t corePort) : corePort_(corePort) { version = portmapVersion; }
  AcceptStat call(const CallHeader& h, Reader& args, Writer& out) override {
    if (h.prog != portmapProgram) return progUnavail;
    if (h.vers != portmapVersion) return progMismatch;
    if (h.proc == pmapNull) return acceptSuccess;
    if (h.proc != pmapGetPort) return procUnavail;
    const std::uint32_t prog = args.u32(), vers = args.u32(), prot = args.u32();
    args.u32();
    if (!args.ok()) return garbageArgs;
    const bool core = prog == coreProgram && vers == vxiVersion && prot == ipProtoTcp;
    out.u32(core ? corePort_ : 0);
    return acceptSuccess;
  }

 private:
  const std::uint16_t corePort_;
};

}  // namespace

HandlerFactory coreChannel(Devices& devices) {
  return [&devices] { return std::make_unique<CoreChannel>(devices); };
}

HandlerFactory abortChannel(Devices& devices) {
  return [&devices] { return std::make_unique<AbortChannel>(devices); };
}

HandlerFactory portMapper(std::uint16_t corePort) {
  return [corePort] { return std::make_unique<PortMapper>(corePort); };
}

}  // namespace kelox::sim::vxi11
