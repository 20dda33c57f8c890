// ONC RPC over one TCP connection of a server: call records taken off the
// stream (within the codec's caps on record size and fragments), one call
// at a time. While a call is under way later calls wait in the
// connection's input (which stops reading at its cap, so the rest queue in
// the client's socket), and the call counts as no idleness. A call is answered once, at once or later (a device_read that
// waits for its reply); a record begun and not finished within the
// half-open time-out closes the connection, as does one over the caps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rpc/rpc_codec.hpp"
#include "server/net/connection.hpp"

namespace kelox::server::vxi11 {

class RpcConnection;

// What a service does with each call of a connection.
class RpcService {
 public:
  virtual ~RpcService() = default;
  // Answers with c.answer() (now or later) or c.drop(); args hold the
  // call's arguments, valid during this call only.
  virtual void call(RpcConnection& c, const rpc::CallHeader& h, rpc::Reader& args) = 0;
  // The connection has gone (after its Connection closed): release what it held.
  virtual void closed(RpcConnection& c) = 0;
};

class RpcConnection final : public ConnectionHandler {
 public:
  // firstCallDue: the half-open time-out runs until the first call comes
  // (not on the abort channel, which a client keeps open without a call).
  RpcConnection(EventLoop& loop, int fd, const Limits& limits, Log& log, std::string name,
                RpcService& service, bool firstCallDue);

  // Answers the call under way: accepted with this status and result (the
  // version a progMismatch names). hangUp: the connection closes once the
  // answer is out.
  void answer(rpc::AcceptStat stat, const std::vector<std::uint8_t>& result, bool hangUp = false,
              std::uint32_t version = rpc::vxiVersion);
  // Ends the connection without an answer.
  void drop(std::string why);
  bool callUnderWay() const { return xid_.has_value(); }

  Connection& connection() { return connection_; }
  // Per-connection state of the service.
  void* state = nullptr;

 private:
  void onInput(Connection&) override;
  void onClosed(Connection&) override;
  bool busy(const Connection&) const override { return callUnderWay(); }
  void takeCalls();

  EventLoop& loop_;
  RpcService& service_;
  Connection connection_;
  std::optional<std::uint32_t> xid_;  // of the call under way
  std::vector<std::uint8_t> record_;
  bool taking_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~RpcConnection() override { *alive_ = false; }
};

}  // namespace kelox::server::vxi11
