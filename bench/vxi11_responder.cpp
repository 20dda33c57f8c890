// The smallest VXI-11 device, for benchmarks: a port mapper (TCP and UDP)
// that names one core channel, and a core channel that answers create_link,
// device_write, device_read and destroy_link with fixed replies: a query
// line "<header>?" (each line of a write) reads back "<header> 12.500\n",
// "*ESR?" reads back "0\n",
// other lines nothing. The remaining core procedures succeed and do nothing;
// a read with nothing to read ends at once with the I/O time-out error.
// One blocking thread per connection, no locks: what VXI-11 costs a server
// and nothing more.
//   bench_vxi11_responder [portmapper-port]   (default 111; 0: a free one)
// Prints "TCPIP0::127.0.0.1::inst0::INSTR" and, when the port mapper is not
// on 111, "KELOX_VXI11_PORTMAPPER_PORT=<port>"; runs until killed.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rpc/rpc_codec.hpp"
#include "rpc/rpc_server_loop.hpp"

namespace {

using namespace kelox::rpc;

std::uint16_t corePort = 0, abortPort = 0;

// A socket bound to 127.0.0.1:port (0: a free one); its port in *bound.
int bindLoopback(int type, std::uint16_t port, std::uint16_t* bound) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && listen(fd, 64) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    std::perror("bench_vxi11_responder: bind");
    std::exit(1);
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

// What one connection's device holds: the reply its last query left.
struct Session {
  std::string pending;
};

AcceptStat portMapper(const CallHeader& h, Reader& args, Writer& out) {
  if (h.vers != portmapVersion) return progMismatch;
  if (h.proc == pmapGetPort) {
    const std::uint32_t prog = args.u32();
    out.u32(prog == coreProgram ? corePort : 0);
  } else if (h.proc != pmapNull) {
    return procUnavail;
  }
  return acceptSuccess;
}

AcceptStat core(const CallHeader& h, Reader& args, Writer& out, Session& s) {
  if (h.vers != vxiVersion) return progMismatch;
  switch (h.proc) {
    case createLink:
      put(out, CreateLinkResp{errNone, 1, abortPort, maxData});
      return acceptSuccess;
    case deviceWrite: {
      WriteParms p;
      if (!get(args, &p)) return garbageArgs;
      // Each line of the message (a checked set is "line\n*ESR?\n").
      std::string_view rest = p.data;
      while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "*ESR?") {
          s.pending = "0\n";
        } else if (!line.empty() && line.back() == '?') {
          s.pending.assign(line.substr(0, line.size() - 1)).append(" 12.500\n");
        }
      }
      out.u32(errNone).u32(static_cast<std::uint32_t>(p.data.size()));
      return acceptSuccess;
    }
    case deviceRead: {
      ReadParms p;
      if (!get(args, &p)) return garbageArgs;
      if (s.pending.empty()) {
        put(out, ReadResp{errIoTimeout, 0, {}});
        return acceptSuccess;
      }
      const bool term = (p.flags & flagTermChrSet) && p.termChar == '\n';
      put(out, ReadResp{errNone, reasonEnd | (term ? reasonChr : 0u), s.pending});
      s.pending.clear();
      return acceptSuccess;
    }
    case deviceReadStb: out.u32(errNone).u32(0); return acceptSuccess;
    default: out.u32(errNone); return acceptSuccess;
  }
}

// The reply record to one call record; empty for no reply.
std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& call, Session& s, bool framed) {
  Reader r(call.data(), call.size());
  CallHeader h;
  if (!getCallHeader(r, &h)) return {};
  std::vector<std::uint8_t> result;
  result.reserve(64);  // also keeps GCC 12 from a false -Wstringop-overflow
  Writer body(result);
  AcceptStat stat = progUnavail;
  if (h.prog == portmapProgram) stat = portMapper(h, r, body);
  if (h.prog == coreProgram) stat = core(h, r, body, s);
  if (h.prog == asyncProgram) stat = (body.u32(errNone), acceptSuccess);
  return replyRecord(h.xid, stat, result, h.prog == portmapProgram ? portmapVersion : vxiVersion,
                     framed);
}

void serve(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Session s;
  // A blocking socket: recv and send wait by themselves.
  const auto ready = [](int, short) { return true; };
  serveRecords(fd, ready, [&](const std::vector<std::uint8_t>& call) {
    const std::vector<std::uint8_t> reply = answer(call, s, true);
    return !reply.empty() && sendAll(fd, reply, ready);
  });
  close(fd);
}

void acceptLoop(int listener) {
  while (true) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) std::thread(serve, fd).detach();
  }
}

void udpLoop(int fd) {
  std::vector<std::uint8_t> call(65536);
  Session s;
  while (true) {
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const ssize_t got = recvfrom(fd, call.data(), call.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &n);
    if (got <= 0) continue;
    const std::vector<std::uint8_t> reply(
        answer(std::vector<std::uint8_t>(call.begin(), call.begin() + got), s, false));
    if (!reply.empty())
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int wanted = argc > 1 ? std::atoi(argv[1]) : portmapPort;
  std::uint16_t pmPort = 0, udpPort = 0;
  const int core = bindLoopback(SOCK_STREAM, 0, &corePort);
  const int abort = bindLoopback(SOCK_STREAM, 0, &abortPort);
  const int pmTcp = bindLoopback(SOCK_STREAM, static_cast<std::uint16_t>(wanted), &pmPort);
  const int pmUdp = bindLoopback(SOCK_DGRAM, pmPort, &udpPort);
  std::printf("TCPIP0::127.0.0.1::inst0::INSTR\n");
  if (pmPort != portmapPort) std::printf("KELOX_VXI11_PORTMAPPER_PORT=%u\n", pmPort);
  std::fflush(stdout);
  std::thread(acceptLoop, core).detach();
  std::thread(acceptLoop, abort).detach();
  std::thread(acceptLoop, pmTcp).detach();
  udpLoop(pmUdp);
}
