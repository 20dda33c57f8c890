#include "panel/http_server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "errors.hpp"

namespace kelox::tool {

namespace {

using Clock = std::chrono::steady_clock;

enum class Io { Done, Again, Closed };

struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  bool handshaken = false;
  std::string remoteIp, localIp;
  int remotePort = 0, localPort = 0;
  std::string in;          // received and not yet handed on
  size_t requestSize = 0;  // head and body of the complete request at the front of `in`
  bool receiving = false;  // part of a request is here: the request deadline runs
  bool peerClosed = false;
  bool plainOnTls = false;  // plain HTTP on the HTTPS port: read its head, answer with a hint
  Clock::time_point deadline;
  short events = POLLIN;  // what the TLS layer waits for
  uint64_t order = 0;     // accept order: the oldest waiting one goes first when full
  int served = 0;

  ~Connection() {
    if (ssl) {
      if (handshaken) SSL_shutdown(ssl);  // one try: the socket does not block
      SSL_free(ssl);
    }
    if (fd >= 0) ::close(fd);
  }
};
using ConnectionPtr = std::unique_ptr<Connection>;

std::string addressOf(const sockaddr_storage& address, socklen_t length, int& port) {
  char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
  getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
              NI_NUMERICHOST | NI_NUMERICSERV);
  port = std::atoi(service);
  return host;
}

// Waits until the socket can take more, or the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// All of data, or false at the deadline or on an error.
bool writeAll(Connection& c, const char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (c.ssl) {
      ERR_clear_error();
      const int n = SSL_write(c.ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      const int error = SSL_get_error(c.ssl, n);
      if (error == SSL_ERROR_WANT_WRITE ? !waitFor(c.fd, POLLOUT, deadline)
          : error == SSL_ERROR_WANT_READ ? !waitFor(c.fd, POLLIN, deadline)
                                          : true)
        return false;
    } else {
      const ssize_t n = ::send(c.fd, data, size, MSG_NOSIGNAL);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!waitFor(c.fd, POLLOUT, deadline)) return false;
      } else {
        return false;
      }
    }
  }
  return true;
}

// What is there now, up to `room` bytes in all.
Io readAvailable(Connection& c, size_t room) {
  char buffer[16384];
  while (c.in.size() < room) {
    if (c.ssl) {
      ERR_clear_error();
      const int n = SSL_read(c.ssl, buffer, sizeof buffer);
      if (n > 0) {
        c.in.append(buffer, static_cast<size_t>(n));
        continue;
      }
      const int error = SSL_get_error(c.ssl, n);
      if (error == SSL_ERROR_WANT_READ) return c.events = POLLIN, Io::Again;
      if (error == SSL_ERROR_WANT_WRITE) return c.events = POLLOUT, Io::Again;
      return Io::Closed;
    }
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      c.in.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Io::Again;
    } else {
      return Io::Closed;
    }
  }
  return Io::Done;
}

Io handshake(Connection& c) {
  ERR_clear_error();
  const int n = SSL_accept(c.ssl);
  if (n == 1) {
    c.handshaken = true;
    c.events = POLLIN;
    return Io::Done;
  }
  const int error = SSL_get_error(c.ssl, n);
  if (error == SSL_ERROR_WANT_READ) return c.events = POLLIN, Io::Again;
  if (error == SSL_ERROR_WANT_WRITE) return c.events = POLLOUT, Io::Again;
  return Io::Closed;  // not TLS (plain HTTP on this port), or a failed handshake
}

const char* reasonOf(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// A refusal from the receiving thread: one try that never blocks it; the
// connection is closed after it either way.
void tryAnswer(Connection& c, int status, const char* type, const std::string& body) {
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\nContent-Type: " + type +
                             "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
  writeAll(c, answer.data(), answer.size(), Clock::now());
}

void tryRefuse(Connection& c, int status, const std::string& message) {
  tryAnswer(c, status, "application/json", nlohmann::json{{"ok", false}, {"error", message}}.dump());
}

// A TLS connection begins with a handshake record (content type 22); a
// request line begins with a method's capital letter.
bool looksLikePlainHttp(int fd) {
  unsigned char first = 0;
  const ssize_t n = ::recv(fd, &first, 1, MSG_PEEK);
  return n == 1 && first >= 'A' && first <= 'Z';
}

// What a browser shows for http:// typed for this port's https:// URL.
constexpr const char* kHttpsOnly =
    "This port serves the kelox panel over HTTPS only.\n"
    "Open the URL the panel printed, which begins with https:// (the same address and port).\n";

struct Parsed {
  enum { Incomplete, Complete, Refused } state = Incomplete;
  int status = 0;
  std::string message;
  RequestHead head;
};

std::string trim(std::string s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

Parsed examine(Connection& c, const ServerLimits& limits) {
  Parsed p;
  const size_t end = c.in.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (c.in.size() > limits.headMax) p.state = Parsed::Refused, p.status = 431, p.message = "request head too long";
    return p;
  }
  const size_t headSize = end + 4;
  if (headSize > limits.headMax) {
    p.state = Parsed::Refused, p.status = 431, p.message = "request head too long";
    return p;
  }
  size_t lineEnd = c.in.find("\r\n");
  const std::string requestLine = c.in.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) {
    p.state = Parsed::Refused, p.status = 400, p.message = "malformed request line";
    return p;
  }
  p.head.method = requestLine.substr(0, sp1);
  p.head.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string length;
  for (size_t at = lineEnd + 2; at < end; at = lineEnd + 2) {
    lineEnd = c.in.find("\r\n", at);
    const std::string line = c.in.substr(at, lineEnd - at);
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      p.state = Parsed::Refused, p.status = 400, p.message = "malformed header line";
      return p;
    }
    std::string name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
          (!length.empty() && length != value)) {
        p.state = Parsed::Refused, p.status = 400, p.message = "bad Content-Length";
        return p;
      }
      length = value;
    }
    if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
      // Every client of the panel sends a length; no chunked decoder here.
      p.state = Parsed::Refused, p.status = 501, p.message = "request bodies need a Content-Length";
      return p;
    }
    p.head.headers.emplace(std::move(name), std::move(value));
  }
  size_t bodySize = 0;
  if (!length.empty()) {
    if (length.size() > 9 || std::stoul(length) > limits.bodyMax) {
      p.state = Parsed::Refused, p.status = 413,
      p.message = "request body over " + std::to_string(limits.bodyMax) + " bytes";
      return p;
    }
    bodySize = std::stoul(length);
  }
  if (c.in.size() < headSize + bodySize) return p;
  c.requestSize = headSize + bodySize;
  p.state = Parsed::Complete;
  return p;
}

// One request, as httplib reads it: the bytes received, then the end.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(Connection& c, std::chrono::milliseconds writeTime) : c_(c), writeTime_(writeTime) {}
  bool is_readable() const override { return at_ < c_.requestSize; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, c_.requestSize - at_);
    std::memcpy(ptr, c_.in.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    return writeAll(c_, ptr, size, Clock::now() + writeTime_) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = c_.remoteIp, port = c_.remotePort; }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip = c_.localIp, port = c_.localPort; }
  socket_t socket() const override { return c_.fd; }

 private:
  Connection& c_;
  std::chrono::milliseconds writeTime_;
  size_t at_ = 0;
};

}  // namespace

struct HttpServer::Impl {
  struct Workers {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ConnectionPtr> jobs;
    std::vector<std::thread> threads;
    int busy = 0;
  };

  HttpServer& server;
  Classify classify;
  SSL_CTX* tls;
  ServerLimits limits;
  int listener = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  uint64_t accepted = 0;

  std::list<ConnectionPtr> held;  // owned by the receiving thread
  std::mutex backMutex;
  std::vector<ConnectionPtr> back;  // returned by workers for their next request
  Workers lanes[3];                 // by Lane

  Impl(HttpServer& s, Classify c, SSL_CTX* t, ServerLimits l) : server(s), classify(std::move(c)), tls(t), limits(l) {
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw UsageError("cannot start the panel: no pipe");
  }
  ~Impl() {
    if (listener >= 0) ::close(listener);
    ::close(wake[0]);
    ::close(wake[1]);
  }

  void poke() {
    const char c = 0;
    ssize_t ignored = ::write(wake[1], &c, 1);
    (void)ignored;
  }

  Workers& lane(Lane l) { return lanes[static_cast<int>(l)]; }

  void dispatch(ConnectionPtr c, const RequestHead& head) {
    const Lane l = classify(head);
    Workers& w = lane(l);
    std::unique_lock lock(w.mutex);
    if (l == Lane::Stream && w.busy + w.jobs.size() >= static_cast<size_t>(limits.streams)) {
      lock.unlock();
      tryRefuse(*c, 503, "too many event streams open (" + std::to_string(limits.streams) +
                             "): close a panel tab or window");
      return;
    }
    w.jobs.push_back(std::move(c));
    lock.unlock();
    w.ready.notify_one();
  }

  void work(Workers& w) {
    for (;;) {
      ConnectionPtr c;
      {
        std::unique_lock lock(w.mutex);
        w.ready.wait(lock, [&] { return stopping || !w.jobs.empty(); });
        if (stopping) return;
        c = std::move(w.jobs.front());
        w.jobs.pop_front();
        ++w.busy;
      }
      const bool keep = answer(*c);
      {
        std::lock_guard lock(w.mutex);
        --w.busy;
      }
      if (!keep) continue;
      std::lock_guard lock(backMutex);
      back.push_back(std::move(c));
      poke();
    }
  }

  // httplib routes the request and writes the answer; true to keep the connection.
  bool answer(Connection& c) {
    RequestStream stream(c, limits.writeTime);
    const bool closeAfter = c.peerClosed || ++c.served >= 100 || stopping;
    bool closedByClient = false;
    const bool ok = server.process_request(stream, closeAfter, closedByClient, [](httplib::Request&) {});
    c.in.erase(0, c.requestSize);
    c.requestSize = 0;
    c.receiving = false;
    return ok && !closeAfter && !closedByClient && !stopping;
  }

  void admit(int fd, const sockaddr_storage& address, socklen_t length) {
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->remoteIp = addressOf(address, length, c->remotePort);
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
      c->localIp = addressOf(local, localLength, c->localPort);
    c->order = ++accepted;
    c->deadline = Clock::now() + limits.requestTime;
    // Full for this address, or at all: the oldest waiting connection makes room.
    const size_t fromThere = std::count_if(held.begin(), held.end(), [&](const ConnectionPtr& h) { return h->remoteIp == c->remoteIp; });
    if (fromThere >= limits.perAddress) {
      held.erase(std::find_if(held.begin(), held.end(), [&](const ConnectionPtr& h) { return h->remoteIp == c->remoteIp; }));
    } else if (held.size() >= limits.connections) {
      held.pop_front();
    }
    if (tls) {
      c->ssl = SSL_new(tls);
      if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) return;
    }
    held.push_back(std::move(c));  // in accept order, so the front is the oldest
  }

  // Reads what came; false when the connection is done with.
  bool progress(std::list<ConnectionPtr>::iterator it) {
    Connection& c = **it;
    if (c.ssl && !c.handshaken) {
      if (looksLikePlainHttp(c.fd)) {
        // No TLS for this one: its head is read as plain HTTP, then the hint.
        SSL_free(c.ssl);
        c.ssl = nullptr;
        c.plainOnTls = true;
      } else {
        const Io io = handshake(c);
        if (io != Io::Done) return io == Io::Again;
      }
    }
    const Io io = readAvailable(c, limits.headMax + limits.bodyMax + 1);
    if (io == Io::Closed) c.peerClosed = true;
    if (!c.in.empty() && !c.receiving) {
      c.receiving = true;
      c.deadline = Clock::now() + limits.requestTime;
    }
    return settle(it);
  }

  // Hands on a complete request, refuses a bad one; false when the
  // connection leaves the receiving thread.
  bool settle(std::list<ConnectionPtr>::iterator it) {
    Connection& c = **it;
    if (c.in.empty()) return !c.peerClosed;
    const Parsed p = examine(c, limits);
    if (c.plainOnTls && p.state != Parsed::Incomplete) {
      tryAnswer(c, 400, "text/plain; charset=utf-8", kHttpsOnly);
      ::shutdown(c.fd, SHUT_WR);
      return false;
    }
    if (p.state == Parsed::Refused) {
      tryRefuse(c, p.status, p.message);
      return false;
    }
    if (p.state == Parsed::Incomplete) return !c.peerClosed;
    ConnectionPtr owned = std::move(*it);
    held.erase(it);
    dispatch(std::move(owned), p.head);
    return true;
  }

  void receive() {
    std::vector<pollfd> fds;
    std::vector<std::list<ConnectionPtr>::iterator> polled;
    while (!stopping) {
      {
        std::vector<ConnectionPtr> returned;
        {
          std::lock_guard lock(backMutex);
          returned.swap(back);
        }
        for (auto& c : returned) {
          c->deadline = Clock::now() + limits.idleTime;
          held.push_back(std::move(c));
          auto it = std::prev(held.end());
          if (!(*it)->in.empty()) {  // a pipelined request came with the last one
            (*it)->receiving = true;
            (*it)->deadline = Clock::now() + limits.requestTime;
            if (!settle(it)) held.erase(it);
          }
        }
      }
      const auto now = Clock::now();
      auto soonest = now + std::chrono::seconds(1);
      for (auto it = held.begin(); it != held.end();) {
        if ((*it)->deadline <= now) {
          if ((*it)->receiving) tryRefuse(**it, 408, "request not received in time");
          it = held.erase(it);
        } else {
          soonest = std::min(soonest, (*it)->deadline);
          ++it;
        }
      }
      fds.assign({{wake[0], POLLIN, 0}, {listener, POLLIN, 0}});
      polled.clear();
      for (auto it = held.begin(); it != held.end(); ++it) {
        fds.push_back({(*it)->fd, (*it)->events, 0});
        polled.push_back(it);
      }
      const int wait = static_cast<int>(
          std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count()));
      if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
      if (fds[0].revents) {
        char drain[64];
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
      }
      // The connections first: accepting may evict one of them.
      for (size_t i = 0; i < polled.size(); ++i) {
        if (!fds[i + 2].revents) continue;
        auto it = polled[i];
        const bool stays = progress(it);
        if (!stays && *it) held.erase(it);
      }
      if (fds[1].revents) {
        for (;;) {
          sockaddr_storage address{};
          socklen_t length = sizeof address;
          const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd < 0) {
            // Out of descriptors: the oldest waiting connection makes room,
            // or the listener would be reported ready at once again.
            if ((errno == EMFILE || errno == ENFILE) && !held.empty()) held.pop_front();
            break;
          }
          admit(fd, address, length);
        }
      }
    }
    held.clear();
  }
};

HttpServer::HttpServer(Classify classify, SSL_CTX* tls, ServerLimits limits)
    : impl_(std::make_unique<Impl>(*this, std::move(classify), tls, limits)) {}

HttpServer::~HttpServer() { stopServing(); }

int HttpServer::bind(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string where = "cannot listen on " + address + (port > 0 ? " port " + std::to_string(port) : "");
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    throw UsageError(where + ": no such address");
  int fd = -1;
  std::string problem = "no address";
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      problem = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) throw UsageError(where + ": " + problem);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  int boundPort = 0;
  addressOf(bound, length, boundPort);
  impl_->listener = fd;
  svr_sock_ = fd;  // httplib ends event streams when this is invalid
  return boundPort;
}

void HttpServer::serve() {
  std::signal(SIGPIPE, SIG_IGN);  // a TLS write to a closed peer must fail, not end the panel
  const int counts[3] = {impl_->limits.plainWorkers, impl_->limits.tokenWorkers, impl_->limits.streams};
  for (int l = 0; l < 3; ++l)
    for (int i = 0; i < counts[l]; ++i) impl_->lanes[l].threads.emplace_back([this, l] { impl_->work(impl_->lanes[l]); });
  impl_->receive();
  svr_sock_ = INVALID_SOCKET;
  for (auto& w : impl_->lanes) {
    {
      std::lock_guard lock(w.mutex);
    }
    w.ready.notify_all();
    for (auto& t : w.threads) t.join();
    w.threads.clear();
    w.jobs.clear();
  }
  std::lock_guard lock(impl_->backMutex);
  impl_->back.clear();
}

void HttpServer::stopServing() {
  impl_->stopping = true;
  svr_sock_ = INVALID_SOCKET;
  impl_->poke();
}

}  // namespace kelox::tool
