// A raw VXI-11 client for benchmarks: blocking calls on one connection of
// its own, nothing but the RPC messages of a query or a set, so a figure
// against it is what the driver adds to VXI-11 itself.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "rpc/rpc_codec.hpp"

namespace kelox::bench {

namespace vxi11 {
using namespace kelox::rpc;

// Holds one socket at a time: open() uses it first for the port mapper, then for the core channel,
// where write() and read() run. All requests go through call(), which blocks until a whole reply
// record is in, so requests never overlap. open() must succeed first, because it stores the link
// id that write() and read() send.
class RawLink {
 public:
  bool open(std::uint16_t portMapper) {
    std::uint32_t core = 0;
    if (!connectTo(portMapper)) return false;
    std::vector<std::uint8_t> r;
    // The arguments are program, version, protocol and a port of 0, which GETPORT ignores. The
    // answer is the TCP port, 0 when the program is not registered.
    if (!call(portmapProgram, portmapVersion, pmapGetPort,
              [](Writer& w) { w.u32(coreProgram).u32(vxiVersion).u32(ipProtoTcp).u32(0); }, &r))
      return false;
    Reader pm(r.data() + skip_, r.size() - skip_);
    core = pm.u32();
    close(fd_);
    if (core == 0 || !connectTo(static_cast<std::uint16_t>(core))) return false;
    CreateLinkParms p;
    p.device = "inst0";
    if (!call(coreProgram, vxiVersion, createLink, [&](Writer& w) { put(w, p); }, &r)) return false;
    Reader link(r.data() + skip_, r.size() - skip_);
    CreateLinkResp resp;
    if (!get(link, &resp) || resp.error != errNone) return false;
    lid_ = resp.lid;
    return true;
  }
  ~RawLink() {
    if (fd_ >= 0) close(fd_);
  }
  bool write(std::string_view data) {
    std::vector<std::uint8_t> r;
    // The result opens with a big-endian error word at byte 24, so its low byte is byte 27 and the
    // record needs at least 28 bytes.
    return call(coreProgram, vxiVersion, deviceWrite,
                [&](Writer& w) { put(w, WriteParms{lid_, 2000, 0, flagEnd, data}); }, &r) &&
           r.size() >= skip_ + 4 && r[skip_ + 3] == 0;
  }
  bool read() {
    std::vector<std::uint8_t> r;
    if (!call(coreProgram, vxiVersion, deviceRead,
              [&](Writer& w) { put(w, ReadParms{lid_, 4096, 2000, 0, flagTermChrSet, '\n'}); }, &r))
      return false;
    Reader body(r.data() + skip_, r.size() - skip_);
    ReadResp resp;
    // An empty reply counts as a failure; the data itself is dropped.
    return get(body, &resp) && resp.error == errNone && !resp.data.empty();
  }

 private:
  bool connectTo(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  // One call, its reply record in *reply; the result starts at skip_.
  template <class Put>
  bool call(std::uint32_t prog, std::uint32_t vers, std::uint32_t proc, Put put,
            std::vector<std::uint8_t>* reply) {
    std::vector<std::uint8_t> m = newRecord();
    Writer w(m);
    putCallHeader(w, ++xid_, prog, vers, proc);
    put(w);
    // Runs last because the mark carries the length of the finished record.
    putRecordMark(m);
    // MSG_NOSIGNAL makes a closed peer a failed call instead of a SIGPIPE that ends the benchmark.
    if (send(fd_, m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size())) return false;
    std::uint8_t buffer[8192];
    while (true) {
      // TCP may deliver a record in pieces, so the bytes gather in in_ until one is complete.
      if (takeRecord(in_, maxRecord, reply) == RecordStatus::ok) break;
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      in_.insert(in_.end(), buffer, buffer + n);
    }
    skip_ = 24;  // xid, REPLY, accepted, AUTH_NONE verifier, SUCCESS
    return reply->size() >= skip_;
  }
  int fd_ = -1;
  std::uint32_t xid_ = 0;
  std::uint32_t lid_ = 0;
  std::size_t skip_ = 24;
  std::vector<std::uint8_t> in_;
};

}  // namespace vxi11

using vxi11::RawLink;

}  // namespace kelox::bench
