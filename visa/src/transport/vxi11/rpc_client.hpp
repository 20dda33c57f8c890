// An ONC RPC client on one TCP connection: a call is sent as one record and
// answered by the reply with its xid. Replies to earlier calls (one that
// timed out, say) are read and thrown away, never taken as this call's.
#pragma once

#include <visa.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/deadline.hpp"
#include "transport/transport.hpp"
#include "rpc/rpc_codec.hpp"

namespace kelox::visa {

class RpcClient {
 public:
  RpcClient() = default;
  explicit RpcClient(int fd) : fd_(fd) {}
  ~RpcClient() { close(); }
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  bool connected() const { return fd_ >= 0 && !broken_; }
  int fd() const { return fd_; }
  // Hands the connection over (nothing of it is buffered between calls).
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Calls prog/vers/proc with the arguments putArgs writes. On VI_SUCCESS
  // *result reads the result body (valid until the next call). Errors:
  // VI_ERROR_TMO (no reply before the deadline), VI_ERROR_CONN_LOST (the
  // peer closed, or the stream can no longer be followed), VI_ERROR_IO (the
  // server refused the call, or a reply that is no RPC reply).
  template <class PutArgs>
  ViStatus call(std::uint32_t prog, std::uint32_t vers, std::uint32_t proc, PutArgs&& putArgs,
                const Deadline& deadline, kelox::rpc::Reader* result) {
    std::vector<std::uint8_t> message = kelox::rpc::newRecord();
    kelox::rpc::Writer w(message);
    const std::uint32_t xid = ++xid_;
    kelox::rpc::putCallHeader(w, xid, prog, vers, proc);
    putArgs(w);
    kelox::rpc::putRecordMark(message);
    return exchange(message, xid, deadline, result);
  }

  // Ends a call blocked in another thread (shutdown; the descriptor stays).
  void interrupt();
  void close();

 private:
  ViStatus exchange(const std::vector<std::uint8_t>& message, std::uint32_t xid,
                    const Deadline& deadline, kelox::rpc::Reader* result);
  ViStatus sendAll(const std::vector<std::uint8_t>& message, const Deadline& deadline);
  ViStatus receiveMore(const Deadline& deadline);
  bool boundReceive(const Deadline& deadline);

  int fd_ = -1;
  bool broken_ = false;
  std::uint32_t xid_ = 0;
  int receiveTimeoutMs_ = -1;  // SO_RCVTIMEO as set (0: none), -1: not set yet
  std::vector<std::uint8_t> in_;     // bytes received, not yet a whole record
  std::vector<std::uint8_t> reply_;  // the last reply record
};

// The TCP port the host's port mapper gives for prog/vers, before the
// deadline: VI_SUCCESS with *port (0: not registered), or the error of the
// connect or the call (why->reason says which). portMapper is the port
// mapper's own port.
ViStatus portMapperGetPort(const std::string& host, bool ipv6Literal, std::uint16_t portMapper,
                           std::uint32_t prog, std::uint32_t vers, const Deadline& deadline,
                           std::uint16_t* port, OpenFailure* why);

// The port mapper's port: KELOX_VXI11_PORTMAPPER_PORT when it holds a port
// number, else 111.
std::uint16_t portMapperPort();

}  // namespace kelox::visa
