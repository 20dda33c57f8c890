#include "server/vxi11/rpc_connection.hpp"

#include <optional>

#include "rpc/rpc_server_loop.hpp"

namespace kelox::server::vxi11 {

RpcConnection::RpcConnection(EventLoop& loop, int fd, const Limits& limits, Log& log,
                             std::string name, RpcService& service, bool firstCallDue)
    : loop_(loop), service_(service), connection_(loop, fd, limits, log, std::move(name), *this) {
  if (firstCallDue) connection_.armHalfOpen(true);
}

void RpcConnection::onInput(Connection&) { takeCalls(); }

void RpcConnection::takeCalls() {
  if (taking_) return;  // an answer given inside call(): the loop below goes on
  taking_ = true;
  while (!callUnderWay() && !connection_.closed() && !connection_.closing()) {
    const std::string_view in = connection_.input();
    std::size_t used = 0;
    const rpc::RecordStatus status =
        rpc::takeRecord(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), rpc::maxRecord,
                        &record_, &used);
    if (status == rpc::RecordStatus::tooLong) {
      connection_.close("a record over the cap");
      break;
    }
    if (status == rpc::RecordStatus::incomplete) {
      if (!in.empty()) connection_.armHalfOpen(true);  // a record begun
      break;
    }
    connection_.consume(used);
    connection_.armHalfOpen(false);
    rpc::Reader args(record_.data(), record_.size());
    rpc::CallHeader h;
    if (!rpc::getCallHeader(args, &h)) {
      connection_.close("not a call");
      break;
    }
    xid_ = h.xid;
    service_.call(*this, h, args);
  }
  taking_ = false;
}

void RpcConnection::answer(rpc::AcceptStat stat, const std::vector<std::uint8_t>& result,
                           bool hangUp, std::uint32_t version) {
  if (!xid_ || connection_.closed()) return;
  const std::vector<std::uint8_t> reply = rpc::replyRecord(*xid_, stat, result, version, true);
  xid_.reset();
  connection_.send(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
  connection_.touch();  // the idle time counts from the last answer
  if (hangUp) {
    connection_.closeAfterOutput("the device asked to drop the client");
    return;
  }
  // Calls already buffered: taken from a task, not inside the answer.
  if (!connection_.input().empty() && !taking_)
    loop_.post([this, alive = alive_] {
      if (*alive) takeCalls();
    });
}

void RpcConnection::drop(std::string why) {
  xid_.reset();
  connection_.close(std::move(why));
}

void RpcConnection::onClosed(Connection&) { service_.closed(*this); }

}  // namespace kelox::server::vxi11
