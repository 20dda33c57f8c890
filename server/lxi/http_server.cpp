#include "server/lxi/http_server.hpp"

#include "server/net/connection.hpp"

namespace kelox::server::lxi {

class HttpServer::Client final : public ConnectionHandler {
 public:
  Client(HttpServer& server, int fd, std::string name)
      : server_(server), connection_(server.loop_, fd, server.limits_, server.log_, name, *this) {}

  void onInput(Connection& c) override {
    // Pipelined requests are answered in order, each as a whole.
    while (!c.closing() && !c.closed()) {
      const bool last = requests_ + 1 >= server_.http_.maxRequestsPerConnection;
      const Exchange e = answer(c.input(), server_.site_, server_.http_.parse, last);
      if (e.output.empty()) {
        // A request begun and not finished counts against the half-open time-out.
        c.armHalfOpen(e.begun);
        return;
      }
      ++requests_;
      c.armHalfOpen(false);
      if (server_.log_.on())
        server_.log_.line(c.name() + " " +
                          printable(c.input().substr(0, c.input().find_first_of("\r\n"))) + ": " +
                          e.output.substr(9, 3));
      c.consume(e.consumed);
      c.send(e.output);
      if (e.close) c.closeAfterOutput("answered its last request");
    }
  }

  void onClosed(Connection&) override { server_.closed(this); }

 private:
  HttpServer& server_;
  Connection connection_;
  int requests_ = 0;
};

HttpServer::HttpServer(EventLoop& loop, int listenFd, Site site, const Limits& base,
                       const HttpLimits& limits, Log& log)
    : loop_(loop), site_(std::move(site)), http_(limits), limits_(base), log_(log) {
  limits_.maxConnections = http_.maxConnections;
  limits_.idleTimeout = http_.idleTimeout;
  limits_.halfOpenTimeout = http_.halfOpenTimeout;
  // One head over its cap must be seen whole enough to be refused.
  limits_.maxBufferedInput = 2 * http_.parse.maxHead;
  listener_ = std::make_unique<TcpListener>(
      loop_, listenFd, limits_, log_, "[http]", [this](int fd, const sockaddr_storage&) {
        const std::string name = "[http" + std::to_string(nextId_++) + "]";
        auto client = std::make_unique<Client>(*this, fd, name);
        Client* c = client.get();
        clients_.emplace(c, std::move(client));
      });
}

HttpServer::~HttpServer() { clients_.clear(); }

void HttpServer::closed(Client* c) {
  clients_.erase(c);
  listener_->connectionEnded();
}

}  // namespace kelox::server::lxi
