// The instrument's web server on the event loop, over loopback: the exact
// bytes of a kept-alive exchange and the request cap that ends it, and the
// clients that misbehave (a request begun and stalled, an idle one, a head
// over its cap, one beyond the cap of connections). Short time-outs (300 ms
// half-open, 1500 ms idle, so that the idle one cannot pass for the other);
// every wait is bounded by its time-out + 1 s.
#include "server/lxi/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "server/net/bind.hpp"

namespace kelox::test {
namespace {

using namespace std::chrono_literals;

constexpr int halfOpenBoundMs = 1300, idleBoundMs = 2500;  // each time-out + 1 s
constexpr int boundMs = halfOpenBoundMs;

class Web {
 public:
  Web() : log_(false) {
    http_.halfOpenTimeout = 300ms;
    http_.idleTimeout = 1500ms;
    http_.maxConnections = 2;
    http_.maxRequestsPerConnection = 3;
    server::lxi::Site site;
    site.identification = "<LXIDevice/>\n";
    site.welcome = "<p>hi</p>\n";
    std::string error;
    server::BoundSocket bound;
    const int fd = server::bindSocket("127.0.0.1", 0, SOCK_STREAM, &bound, error);
    if (fd < 0) throw std::runtime_error(error);
    port = static_cast<std::uint16_t>(bound.port);
    server_ = std::make_unique<server::lxi::HttpServer>(loop_, fd, site, limits_, http_, log_);
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~Web() {
    loop_.stop();
    thread_.join();
  }
  std::uint16_t port = 0;

 private:
  server::Log log_;
  server::Limits limits_;
  server::lxi::HttpLimits http_;
  server::EventLoop loop_;
  std::unique_ptr<server::lxi::HttpServer> server_;
  std::thread thread_;
};

int connectTo(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What arrives until `want` bytes have, the peer closes (*closed), or waitMs pass.
std::string receive(int fd, std::size_t want, int waitMs, bool* closed = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::string got;
  if (closed != nullptr) *closed = false;
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed != nullptr) *closed = true;
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

const std::string documentResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 13\r\n"
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n<LXIDevice/>\n";

TEST(LxiHttpServer, KeptAliveUntilTheRequestCap) {
  Web web;
  const int fd = connectTo(web.port);
  ASSERT_GE(fd, 0);
  const std::string get = "GET /lxi/identification HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  sendAll(fd, get);
  EXPECT_EQ(receive(fd, documentResponse.size(), boundMs), documentResponse);
  // Two pipelined in one segment: the second is the third of the connection, its last.
  sendAll(fd, get + get);
  bool closed = false;
  std::string last = documentResponse;
  last.insert(last.find("\r\n\r\n") + 2, "Connection: close\r\n");
  EXPECT_EQ(receive(fd, 1 << 20, boundMs, &closed), documentResponse + last);
  EXPECT_TRUE(closed);
  close(fd);
}

TEST(LxiHttpServer, MisbehavingClientsAreClosed) {
  Web web;
  const struct {
    const char* what;
    std::string sent;
    std::string reply;  // the start of what comes back before the close
    int withinMs;
  } cases[] = {
      {"a request begun and stalled", "GET /lxi/identification HTTP/1.1\r\nHo", "",
       halfOpenBoundMs},
      {"an idle connection", "", "", idleBoundMs},
      {"a head over its cap", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n", boundMs},
  };
  for (const auto& c : cases) {
    const int fd = connectTo(web.port);
    ASSERT_GE(fd, 0) << c.what;
    sendAll(fd, c.sent);
    bool closed = false;
    const std::string got = receive(fd, 1 << 20, c.withinMs, &closed);
    EXPECT_TRUE(closed) << c.what;
    EXPECT_EQ(got.substr(0, c.reply.size()), c.reply) << c.what;
    if (c.reply.empty()) {
      EXPECT_EQ(got, "") << c.what;
    }
    close(fd);
  }

  // Beyond the cap of two connections: closed at once, the others served.
  const int a = connectTo(web.port), b = connectTo(web.port), third = connectTo(web.port);
  bool closed = false;
  EXPECT_EQ(receive(third, 1, boundMs, &closed), "");
  EXPECT_TRUE(closed);
  sendAll(a, "GET /lxi/identification HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(receive(a, documentResponse.size(), boundMs), documentResponse);
  for (int fd : {a, b, third}) close(fd);
}

}  // namespace
}  // namespace kelox::test
