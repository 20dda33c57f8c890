// The server side of ONC RPC over a TCP stream, as the simulator's VXI-11
// server and the tests' fake device both serve it: the reply record to a
// call, and the loop that takes call records off a connected socket and
// sends what the service answers. How the server waits (a stop descriptor,
// an idle time-out, a stop flag) is the caller's `ready` function; what a
// call does is its `onRecord`.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rpc/rpc_codec.hpp"

namespace kelox::rpc {

// The reply to call xid: an accepted reply header with stat and, when the
// call succeeded, its result. framed adds the record mark (TCP); a UDP
// reply is the bare message.
inline std::vector<std::uint8_t> replyRecord(std::uint32_t xid, AcceptStat stat,
                                             const std::vector<std::uint8_t>& result,
                                             std::uint32_t version = vxiVersion,
                                             bool framed = true) {
  std::vector<std::uint8_t> reply = framed ? newRecord() : std::vector<std::uint8_t>();
  Writer w(reply);
  putReplyHeader(w, xid, stat, version);
  if (stat == acceptSuccess) reply.insert(reply.end(), result.begin(), result.end());
  if (framed) putRecordMark(reply);
  return reply;
}

// ready(fd, events) waits until the socket is ready for events (POLLIN,
// POLLOUT): false ends the connection (stop, time-out, error).

// Sends all of bytes on the non-blocking socket fd; false when the peer has
// gone or ready() gave up.
template <class Ready>
bool sendAll(int fd, const std::vector<std::uint8_t>& bytes, Ready&& ready) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!ready(fd, static_cast<short>(POLLOUT))) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Serves the connected non-blocking socket fd: each call record taken off it
// goes to onRecord(record), which answers it (sendAll) and says whether the
// connection goes on. It ends when the peer closes, a record would pass
// maxRecord, ready() says no, or onRecord returns false.
template <class Ready, class OnRecord>
void serveRecords(int fd, Ready&& ready, OnRecord&& onRecord) {
  std::vector<std::uint8_t> in, record;
  std::vector<std::uint8_t> buffer(16384);
  while (ready(fd, static_cast<short>(POLLIN))) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return;
    in.insert(in.end(), buffer.begin(), buffer.begin() + n);
    while (true) {
      const RecordStatus taken = takeRecord(in, maxRecord, &record);
      if (taken == RecordStatus::tooLong) return;
      if (taken == RecordStatus::incomplete) break;
      if (!onRecord(record)) return;
    }
  }
}

}  // namespace kelox::rpc
