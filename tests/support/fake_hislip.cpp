#include "support/fake_hislip.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace kelox::test {

using namespace kelox::hislip;

namespace {

// Longest single wait in poll, so a set stop flag or a passed bound is noticed within about this
// time.
constexpr int pollStepMs = 50;

// Loops because send may take only part of the bytes. A failure other than EINTR drops the rest
// silently, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void sendAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0 && !(n < 0 && errno == EINTR)) return;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

// The next message of fd into *m; false when the peer closed, the bound
// passed, or stop became true.
bool readMessage(int fd, Framer& f, HislipMessage* m, int boundMs, const std::atomic<bool>* stop) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (true) {
    // Messages already buffered come first: one recv may bring several, and the later ones are
    // returned without touching the socket, even if the bound has passed.
    if (f.next(&m->header) == Framer::Result::message) {
      m->payload.assign(f.payload());
      std::string head(headerSize, '\0');
      putHeader(m->header, reinterpret_cast<std::uint8_t*>(head.data()));
      m->bytes = head + m->payload;
      return true;
    }
    if ((stop && *stop) || std::chrono::steady_clock::now() >= end) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, pollStepMs) <= 0) continue;
    std::uint8_t* room = f.reserve(65536);
    const ssize_t n = ::recv(fd, room, 65536, 0);
    // Each reserve is matched by a commit, of zero bytes when recv brought none.
    f.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
  }
}

int connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

std::string hislipBytes(Type type, std::uint8_t control, std::uint32_t parameter,
                        std::string_view payload) {
  const std::vector<std::uint8_t> m = message(type, control, parameter, payload);
  return std::string(m.begin(), m.end());
}

struct FakeHislip::Impl {
  Script script;
  Settings settings;
  int listenFd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  int fds[2] = {-1, -1};  // sync, async
  std::vector<HislipMessage> got[2];
  std::atomic<std::uint64_t> dataBytes{0};
  std::thread acceptor;
  std::vector<std::thread> readers;

  void serve(FakeHislip& self, bool async, int fd) {
    Framer f(1ull << 24);
    HislipMessage m;
    while (readMessage(fd, f, &m, 1 << 30, &stop)) {
      const auto type = static_cast<Type>(m.header.type);
      if (type == Type::data || type == Type::dataEnd) dataBytes += m.payload.size();
      if (settings.record) {
        std::lock_guard lock(mutex);
        got[async].push_back(m);
      }
      if (type == Type::initialize && settings.answerInitialize) {
        self.send(false, Type::initializeResponse, settings.initializeControl,
                  initializeParameter(settings.version, settings.sessionId));
      } else if (type == Type::asyncInitialize && settings.answerAsyncInitialize) {
        self.send(true, Type::asyncInitializeResponse, 0, 0x4654);
      } else if (type == Type::asyncMaximumMessageSize && settings.answerMaximumMessageSize) {
        self.send(true, Type::asyncMaximumMessageSizeResponse, 0, 0, u64Payload(settings.maxMessage));
      } else if (script) {
        script(self, async, m);
      }
    }
  }
};

FakeHislip::FakeHislip(Script script, Settings settings) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->settings = settings;
  impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(impl_->listenFd, 4);
  socklen_t len = sizeof a;
  ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), &len);
  impl_->port = ntohs(a.sin_port);
  impl_->acceptor = std::thread([this] {
    // Only a successful accept advances channel. After the second one the thread ends, and later
    // connections are not accepted.
    for (int channel = 0; channel < 2 && !impl_->stop;) {
      pollfd p{impl_->listenFd, POLLIN, 0};
      if (::poll(&p, 1, pollStepMs) <= 0) continue;
      const int fd = ::accept4(impl_->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lock(impl_->mutex);
        // Stored before the reader starts, so that its first reply finds the descriptor.
        impl_->fds[channel] = fd;
      }
      const bool async = channel == 1;
      impl_->readers.emplace_back([this, async, fd] { impl_->serve(*this, async, fd); });
      ++channel;
    }
  });
}

FakeHislip::~FakeHislip() {
  impl_->stop = true;
  // The acceptor is joined first because it appends to readers; the descriptors are closed only
  // once no thread can still use them.
  impl_->acceptor.join();
  for (std::thread& t : impl_->readers) t.join();
  for (int fd : impl_->fds) {
    if (fd >= 0) ::close(fd);
  }
  ::close(impl_->listenFd);
}

std::uint16_t FakeHislip::port() const { return impl_->port; }

std::string FakeHislip::resource() const {
  return "TCPIP0::127.0.0.1::hislip0," + std::to_string(impl_->port) + "::INSTR";
}

void FakeHislip::send(bool async, const std::string& bytes) {
  int fd;
  {
    std::lock_guard lock(impl_->mutex);
    // Copied under the lock but used outside it, so a peer that is slow to read does not block
    // recording on the other channel.
    fd = impl_->fds[async];
  }
  if (fd >= 0) sendAll(fd, bytes);
}

void FakeHislip::send(bool async, Type type, std::uint8_t control, std::uint32_t parameter,
                      std::string_view payload) {
  send(async, hislipBytes(type, control, parameter, payload));
}

void FakeHislip::close(bool async) {
  std::lock_guard lock(impl_->mutex);
  // Shutting down instead of closing wakes the reader with end of stream and keeps the descriptor
  // number taken until the destructor closes it.
  if (impl_->fds[async] >= 0) ::shutdown(impl_->fds[async], SHUT_RDWR);
}

std::vector<HislipMessage> FakeHislip::received(bool async) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->got[async];
}

std::uint64_t FakeHislip::dataBytes() const { return impl_->dataBytes; }

std::string FakeHislip::receivedBytes(bool async) const {
  std::string all;
  for (const HislipMessage& m : received(async)) all += m.bytes;
  return all;
}

// The sync channel must finish its handshake first: its response carries the session id that the
// async one sends back. Any failed step returns with async_ at -1, which makes ok() false.
RawHislipClient::RawHislipClient(std::uint16_t port, std::string_view subAddress) {
  sync_ = connectLoopback(port);
  if (sync_ < 0) return;
  send(false, Type::initialize, 0, initializeParameter(version11, 0x5254), subAddress);
  const HislipMessage init = next(false);
  if (init.header.type != std::uint8_t(Type::initializeResponse)) return;
  session_ = lower16(init.header.parameter);
  async_ = connectLoopback(port);
  if (async_ < 0) return;
  send(true, Type::asyncInitialize, 0, session_);
  if (next(true).header.type != std::uint8_t(Type::asyncInitializeResponse)) {
    ::close(async_);
    async_ = -1;
  }
}

RawHislipClient::~RawHislipClient() {
  if (sync_ >= 0) ::close(sync_);
  if (async_ >= 0) ::close(async_);
}

void RawHislipClient::send(bool async, Type type, std::uint8_t control, std::uint32_t parameter,
                           std::string_view payload) {
  const int fd = async ? async_ : sync_;
  if (fd >= 0) sendAll(fd, hislipBytes(type, control, parameter, payload));
}

HislipMessage RawHislipClient::next(bool async, int boundMs) {
  HislipMessage m;
  const int fd = async ? async_ : sync_;
  if (fd < 0 || !readMessage(fd, async ? asyncIn_ : syncIn_, &m, boundMs, nullptr)) {
    // Marks a missing message, so the constructor's type checks treat silence, a closed channel
    // and a wrong answer alike.
    m.header.type = 0xFF;
  }
  return m;
}

}  // namespace kelox::test
