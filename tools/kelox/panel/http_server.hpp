// The panel's connection layer. cpp-httplib routes a request and writes its
// answer; what comes before is ours: one thread accepts, does the TLS
// handshake and receives each request whole (head and body) within a
// deadline, without holding a worker. A complete request then goes to the
// workers of its lane, so slow or idle clients cannot take the workers that
// serve the user, and event streams, which stay open, never take a
// request's worker at all.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

typedef struct ssl_ctx_st SSL_CTX;

namespace kelox::tool {

// What a complete request head shows, for choosing its lane.
struct RequestHead {
  std::string method, target;  // target as sent: path and query
  httplib::Headers headers;    // names as sent; httplib::Headers compares them case-insensitively
};

enum class Lane {
  Plain,   // no token: the page's files and refusals
  Token,   // carries the token: its own workers, never waiting behind Plain
  Stream,  // an event stream that carries the token: a thread of its own
};

struct ServerLimits {
  std::chrono::milliseconds requestTime{10000};  // to receive one request's head and body
  std::chrono::milliseconds idleTime{5000};      // between requests on one connection
  std::chrono::milliseconds writeTime{5000};     // for each part of an answer to be taken
  size_t headMax = 16 * 1024;
  size_t bodyMax = 1 << 20;
  size_t perAddress = 64;    // connections held for one client address
  size_t connections = 512;  // connections held at all
  int plainWorkers = 4, tokenWorkers = 2, streams = 16;
};

class HttpServer : public httplib::Server {
 public:
  using Classify = std::function<Lane(const RequestHead&)>;

  // tls: null for plain HTTP; the context stays the caller's.
  HttpServer(Classify classify, SSL_CTX* tls, ServerLimits limits = {});
  ~HttpServer() override;

  // Binds; returns the port, or throws UsageError.
  int bind(const std::string& address, int port);
  void serve();  // until stop()
  void stopServing();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelox::tool
