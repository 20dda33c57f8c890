// One PMAPPROC_SET or PMAPPROC_UNSET call to the port mapper on
// 127.0.0.1:111 over UDP, the way rpcbind takes registrations from local
// programs; a connected socket, so that nothing there is seen at once
// (ECONNREFUSED) rather than after the wait.
#include "server/vxi11/system_port_mapper.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "rpc/rpc_codec.hpp"

namespace kelox::server::vxi11 {
namespace {

using namespace kelox::rpc;

constexpr int answerWaitMs = 500;
constexpr int attempts = 2;

// The call's boolean result; false also when nothing answered.
bool call(std::uint32_t proc, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(portmapPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return false;
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint32_t xid =
      static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(::getpid());
  std::vector<std::uint8_t> message;
  Writer w(message);
  putCallHeader(w, xid, portmapProgram, portmapVersion, proc);
  w.u32(coreProgram).u32(vxiVersion).u32(ipProtoTcp).u32(port);
  bool result = false;
  for (int attempt = 0; attempt < attempts && !result; ++attempt) {
    if (::send(fd, message.data(), message.size(), 0) < 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, answerWaitMs) <= 0) continue;
    std::uint8_t reply[256];
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    if (n < 0) break;  // ECONNREFUSED: no port mapper there
    Reader r(reply, static_cast<std::size_t>(n));
    const ReplyHeader h = getReplyHeader(r);
    const std::uint32_t ok = r.u32();
    if (h.xid == xid && h.status == ReplyStatus::success && r.ok()) {
      result = ok != 0;
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

bool SystemPortMapper::registerCore(std::uint16_t corePort) {
  // SET refuses a mapping another program holds (another simulator, or one
  // killed before it withdrew): then the caller serves a port mapper of its own.
  registered_ = call(pmapSet, corePort);
  return registered_;
}

void SystemPortMapper::withdraw() {
  if (registered_) call(pmapUnset, 0);
  registered_ = false;
}

}  // namespace kelox::server::vxi11
