// ONC RPC service over TCP (a thread per connection) and UDP (one thread),
// ended by a stop descriptor. What a call does is a CallHandler's business;
// a connection has its own handler, made when it is accepted. Each TCP
// service has its own cap on connections; every connection closes after
// the idle time-out without a byte from its client.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "rpc/rpc_codec.hpp"

namespace kelox::sim::vxi11 {

class CallHandler {
 public:
  virtual ~CallHandler() = default;
  // Runs one call: acceptSuccess with the result written to `result`, or
  // the reason the call was not accepted.
  virtual rpc::AcceptStat call(const rpc::CallHeader& h, rpc::Reader& args,
                               rpc::Writer& result) = 0;
  // Set by a call whose connection closes once its reply is out.
  bool hangUp = false;
  // Set by a call whose connection closes at once, without a reply.
  bool dropNow = false;
  // The version a progMismatch reply names.
  std::uint32_t version = rpc::vxiVersion;
};

using HandlerFactory = std::function<std::unique_ptr<CallHandler>()>;

class RpcServer {
 public:
  // idleTimeoutMs: 0 for none.
  RpcServer(int stopFd, int idleTimeoutMs) : stopFd_(stopFd), idleTimeoutMs_(idleTimeoutMs) {}
  ~RpcServer() { join(); }

  // Serves the listening TCP socket fd (taken over) on its own thread, at
  // most maxConnections connections at once (more are closed at once).
  void serveTcp(int fd, int maxConnections, HandlerFactory make);
  // Serves the UDP socket fd (taken over) on its own thread.
  void serveUdp(int fd, HandlerFactory make);
  // Waits until every thread has ended (after the stop descriptor fired).
  void join();

 private:
  void acceptLoop(int fd, int maxConnections, HandlerFactory make);
  void serveConnection(int fd, CallHandler& handler);
  void udpLoop(int fd, HandlerFactory make);
  void start(std::function<void()> body);

  const int stopFd_;
  const int idleTimeoutMs_;
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;  // threads started and not yet ended
};

// The reply record to one call record: empty when the record is no call
// that can be answered (the connection is then closed).
std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& callRecord,
                                 CallHandler& handler, bool framed);

}  // namespace kelox::sim::vxi11
