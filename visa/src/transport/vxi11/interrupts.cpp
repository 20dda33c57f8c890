#include "transport/vxi11/interrupts.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "rpc/rpc_codec.hpp"

namespace kelox::visa {

using namespace kelox::rpc;

namespace {

// A device that sends nothing on an accepted connection for this long is
// dropped, so one silent peer cannot hold the channel.
constexpr int idleMs = 10000;

// Waits for fd or the stop pipe: true when fd is ready.
bool ready(int fd, int stopFd, int timeoutMs) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  while (true) {
    const int n = ::poll(p, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && p[1].revents == 0;
  }
}

}  // namespace

std::unique_ptr<InterruptChannel> InterruptChannel::open(int coreFd,
                                                         std::function<void()> onServiceRequest) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(coreFd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.ss_family != AF_INET) {
    return nullptr;  // create_intr_chan carries an IPv4 address only
  }
  sockaddr_in at = *reinterpret_cast<sockaddr_in*>(&local);
  at.sin_port = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  int stop[2] = {-1, -1};
  len = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0 ||
      ::pipe2(stop, O_CLOEXEC) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<InterruptChannel>(new InterruptChannel(
      fd, stop[0], stop[1], ntohl(at.sin_addr.s_addr), ntohs(at.sin_port),
      std::move(onServiceRequest)));
}

InterruptChannel::InterruptChannel(int listenFd, int stopRead, int stopWrite,
                                   std::uint32_t address, std::uint16_t port,
                                   std::function<void()> onServiceRequest)
    : listenFd_(listenFd),
      stopRead_(stopRead),
      stopWrite_(stopWrite),
      address_(address),
      port_(port),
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

void InterruptChannel::run() {
  while (ready(listenFd_, stopRead_, -1)) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

// Answers the calls on one connection until the device closes it.
void InterruptChannel::serve(int fd) {
  std::vector<std::uint8_t> in, record;
  std::uint8_t buffer[4096];
  while (ready(fd, stopRead_, idleMs)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    in.insert(in.end(), buffer, buffer + n);
    while (true) {
      const RecordStatus taken = takeRecord(in, maxAuthBody + 256, &record);
      if (taken == RecordStatus::tooLong) return;
      if (taken == RecordStatus::incomplete) break;
      Reader r(record.data(), record.size());
      CallHeader h;
      if (!getCallHeader(r, &h)) return;
      const bool srq = h.prog == intrProgram && h.vers == vxiVersion && h.proc == deviceIntrSrq;
      if (srq) onServiceRequest_();
      // A void reply; devices that send the call one way have closed already.
      std::vector<std::uint8_t> reply = newRecord();
      Writer w(reply);
      putReplyHeader(w, h.xid, srq ? acceptSuccess : procUnavail);
      putRecordMark(reply);
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
}

}  // namespace kelox::visa
