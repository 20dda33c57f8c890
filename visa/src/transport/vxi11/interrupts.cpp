#include "transport/vxi11/interrupts.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "rpc/rpc_codec.hpp"

namespace kelox::visa {

using namespace kelox::rpc;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A connection that sends nothing for idleMs is dropped (a device opens a
// new one for its next request); one call must arrive whole within
// callMs of its first byte. At most maxPeers connections are served; a new
// one takes the place of the one quiet longest.
constexpr milliseconds idle{10000};
constexpr milliseconds callTime{1000};
constexpr std::size_t maxPeers = 8;
// device_intr_srq: a call header and a handle of up to 40 bytes.
constexpr std::size_t maxCall = maxAuthBody + 256;
constexpr std::size_t maxCallFragments = 16;

struct Peer {
  int fd;
  Clock::time_point lastByte;
  Clock::time_point callStarted;  // of the call begun in `in`
  std::vector<std::uint8_t> in;
  Clock::time_point expires() const { return in.empty() ? lastByte + idle : callStarted + callTime; }
};

void sendReply(int fd, std::uint32_t xid, AcceptStat stat) {
  std::vector<std::uint8_t> reply = newRecord();
  Writer w(reply);
  putReplyHeader(w, xid, stat);
  putRecordMark(reply);
  ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

std::unique_ptr<InterruptChannel> InterruptChannel::open(int coreFd,
                                                         std::function<void()> onServiceRequest,
                                                         Failure* failure) {
  *failure = {};
  sockaddr_storage local{}, peer{};
  socklen_t len = sizeof local, peerLen = sizeof peer;
  if (::getsockname(coreFd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      ::getpeername(coreFd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
    failure->err = errno;
    return nullptr;
  }
  if (local.ss_family != AF_INET || peer.ss_family != AF_INET) {
    failure->notIpv4 = true;
    return nullptr;
  }
  sockaddr_in at = *reinterpret_cast<sockaddr_in*>(&local);
  at.sin_port = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure->err = errno;
    return nullptr;
  }
  int stop[2] = {-1, -1};
  len = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0 ||
      ::pipe2(stop, O_CLOEXEC) != 0) {
    failure->err = errno;
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<InterruptChannel>(new InterruptChannel(
      fd, stop[0], stop[1], ntohl(at.sin_addr.s_addr), ntohs(at.sin_port),
      reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr, std::move(onServiceRequest)));
}

InterruptChannel::InterruptChannel(int listenFd, int stopRead, int stopWrite,
                                   std::uint32_t address, std::uint16_t port, std::uint32_t device,
                                   std::function<void()> onServiceRequest)
    : listenFd_(listenFd),
      stopRead_(stopRead),
      stopWrite_(stopWrite),
      address_(address),
      port_(port),
      device_(device),
      onServiceRequest_(std::move(onServiceRequest)),
      thread_([this] { run(); }) {}

InterruptChannel::~InterruptChannel() {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(stopWrite_, &byte, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(stopRead_);
  ::close(stopWrite_);
}

// One loop over every connection: a wait until the next one's deadline
// (recomputed after each wake, signals included), then what is ready.
void InterruptChannel::run() {
  std::vector<Peer> peers;
  std::vector<pollfd> fds;
  std::vector<std::uint8_t> record;
  std::uint8_t buffer[4096];
  while (true) {
    fds.assign({{stopRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}});
    int waitMs = -1;
    const Clock::time_point now = Clock::now();
    for (const Peer& p : peers) {
      fds.push_back({p.fd, POLLIN, 0});
      const auto left = std::chrono::ceil<milliseconds>(p.expires() - now).count();
      waitMs = std::max<int>(0, waitMs < 0 ? int(left) : std::min<int>(waitMs, int(left)));
    }
    const int n = ::poll(fds.data(), fds.size(), waitMs);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    const Clock::time_point woke = Clock::now();
    for (std::size_t i = 0; n > 0 && i < peers.size(); ++i) {
      Peer& p = peers[i];
      if (fds[i + 2].revents == 0) continue;
      const ssize_t got = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      bool keep = got > 0;
      if (keep) {
        if (p.in.empty()) p.callStarted = woke;
        p.lastByte = woke;
        p.in.insert(p.in.end(), buffer, buffer + got);
      }
      while (keep) {
        const RecordStatus taken = takeRecord(p.in, maxCall, &record, maxCallFragments);
        if (taken == RecordStatus::incomplete) break;
        Reader r(record.data(), record.size());
        CallHeader h;
        keep = taken == RecordStatus::ok && getCallHeader(r, &h);
        if (!keep) break;
        const bool srq = h.prog == intrProgram && h.vers == vxiVersion && h.proc == deviceIntrSrq;
        if (srq) onServiceRequest_();
        // A void reply; devices that send the call one way have closed already.
        sendReply(p.fd, h.xid, srq ? acceptSuccess : procUnavail);
        p.callStarted = woke;  // the next call's clock starts with its first byte
      }
      if (!keep) p.lastByte = Clock::time_point::min();  // closed, or no RPC: drop it
    }
    // Drop what has passed its deadline (or was marked above).
    std::erase_if(peers, [&](const Peer& p) {
      const bool expired = p.lastByte == Clock::time_point::min() || p.expires() <= woke;
      if (expired) ::close(p.fd);
      return expired;
    });
    if (n > 0 && (fds[1].revents & POLLIN)) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0 && (from.sin_family != AF_INET || from.sin_addr.s_addr != device_)) {
        ::close(fd);  // only the device asks for service
      } else if (fd >= 0) {
        if (peers.size() == maxPeers) {
          auto quiet = std::min_element(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) {
            return a.lastByte < b.lastByte;
          });
          ::close(quiet->fd);
          peers.erase(quiet);
        }
        peers.push_back({fd, woke, woke, {}});
      }
    }
  }
  for (const Peer& p : peers) ::close(p.fd);
}

}  // namespace kelox::visa
