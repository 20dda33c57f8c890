// The web server of a served instrument, on the server layer's event loop:
// the LXI identification document and the welcome page (http_responder.hpp)
// over plain HTTP/1.1, with the caps and time-outs of HttpLimits, the
// admission check of the layer's Limits, and nothing else on the port.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "server/limits.hpp"
#include "server/log.hpp"
#include "server/loop/event_loop.hpp"
#include "server/lxi/http_responder.hpp"
#include "server/net/listener.hpp"

namespace kelox::server::lxi {

class HttpServer {
 public:
  // Serves `site` on the listening socket listenFd (taken over). From
  // `base` it takes the admission check and the output caps; connections,
  // input and time-outs are HttpLimits'.
  HttpServer(EventLoop& loop, int listenFd, Site site, const Limits& base, const HttpLimits& limits,
             Log& log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int clients() const { return static_cast<int>(clients_.size()); }

 private:
  class Client;
  void closed(Client* c);

  EventLoop& loop_;
  const Site site_;
  const HttpLimits http_;
  Limits limits_;
  Log& log_;
  std::unique_ptr<TcpListener> listener_;
  std::map<Client*, std::unique_ptr<Client>> clients_;
  int nextId_ = 1;
};

}  // namespace kelox::server::lxi
