/*
 * Serves RPC calls on a loopback listener from one background thread, a connection at a time. Each
 * record goes to answer(), which replies to port mapper calls directly; for other calls it records
 * the arguments, takes the next planned answer, lets build() write the result body and has send()
 * wrap it or play a trick on it. The plans, recorded calls, announced sizes and echo buffer are
 * shared with the test's thread under one mutex. The stop flag is atomic instead, and the waits on
 * sockets look at it at short intervals so that the destructor can join the thread.
 */
#include "support/fake_vxi11.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "rpc/rpc_codec.hpp"
#include "rpc/rpc_server_loop.hpp"
#include "support/fake_endpoints.hpp"

namespace kelox::test {

using namespace kelox::rpc;

namespace {

// Bytes of a call header with AUTH_NONE credential and verifier, as the
// bundled VISA sends it.
constexpr std::size_t callHeaderSize = 40;

// Waits a little at a time, so that the fake notices its stop flag.
struct Ready {
  const std::atomic<bool>& stop;
  // True once poll reports anything on the descriptor, a hang-up or error included, so the
  // caller's next read or write meets it. False means only that the fake is stopping.
  bool operator()(int fd, short events) const {
    while (!stop) {
      pollfd p{fd, events, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
};

std::vector<std::uint8_t> successReply(std::uint32_t xid, const std::vector<std::uint8_t>& body) {
  return replyRecord(xid, acceptSuccess, body);
}

}  // namespace

struct FakeVxi11::Impl {
  Listener listener;
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::uint32_t, std::deque<Vxi11Answer>> plans;
  std::vector<Call> calls;
  std::uint32_t maxRecvSize = 1024;
  std::uint32_t abortPort = 0;
  // Not tied to a connection: bytes left unread stay for the next client until they are read or a
  // device_clear drops them.
  std::string echo;  // written and not yet read back

  void run() {
    while (!stop) {
      pollfd p{listener.fd, POLLIN, 0};
      // The 50 ms limit bounds how long an idle listener can leave the stop flag unseen.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = acceptWaiting(listener.fd);
      if (fd >= 0) serve(fd);
      closeFd(fd);
    }
  }

  void serve(int fd) {
    serveRecords(fd, Ready{stop},
                 [&](const std::vector<std::uint8_t>& record) { return answer(fd, record); });
  }

  void sendBytes(int fd, const std::vector<std::uint8_t>& bytes) {
    sendAll(fd, bytes, Ready{stop});
  }

  // False when the connection is to close.
  bool answer(int fd, const std::vector<std::uint8_t>& record) {
    Reader r(record.data(), record.size());
    CallHeader h;
    if (!getCallHeader(r, &h)) return false;
    std::vector<std::uint8_t> body;
    Writer w(body);
    if (h.prog == portmapProgram) {
      // GETPORT leads the client back to this same listener, and other port mapper procedures get
      // 0. These calls return before the recording below, so they neither appear in calls() nor
      // use up a plan.
      w.u32(h.proc == pmapGetPort ? listener.port : 0);
      sendBytes(fd, successReply(h.xid, body));
      return true;
    }
    Vxi11Answer a;
    bool planned = false;
    {
      std::lock_guard lock(mutex);
      // The arguments start after ten 4-byte words: six for the call itself and four for the empty
      // credential and verifier.
      calls.push_back({h.proc, std::vector<std::uint8_t>(record.begin() + callHeaderSize, record.end())});
      auto& queue = plans[h.proc];
      if (!queue.empty()) {
        a = queue.front();
        queue.pop_front();
        planned = true;
      }
      // Built under the lock because it reads the announced sizes and changes the echo buffer.
      build(h.proc, r, a, planned, w);
    }
    // Sleeps after the lock is released, so the test can still add plans and read calls during the
    // delay. The call is already recorded by then.
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    return send(fd, h.xid, body, a.trick);
  }

  // The result body of one call (mutex held).
  void build(std::uint32_t proc, Reader& r, const Vxi11Answer& a, bool planned, Writer& w) {
    switch (proc) {
      case createLink:
        // The link id is 1 for every link.
        w.u32(a.error).u32(1).u32(abortPort).u32(maxRecvSize);
        break;
      case deviceWrite: {
        WriteParms p;
        get(r, &p);
        // With takeAtMost 4, a write of "HELLO" stores "HELL" and reports 4, so the client has to
        // send the rest. A planned error stores nothing and reports 0.
        const std::string_view taken = p.data.substr(0, a.takeAtMost);
        if (a.error == errNone) echo.append(taken);
        w.u32(a.error).u32(a.error == errNone ? static_cast<std::uint32_t>(taken.size()) : 0);
        break;
      }
      case deviceRead: {
        ReadParms p;
        get(r, &p);
        // A planned read leaves the echo buffer untouched, so its bytes are still there for a
        // later unplanned read.
        if (planned) {
          w.u32(a.error).u32(a.reason).opaque(a.data);
          break;
        }
        const std::string data = echo.substr(0, p.requestSize);
        echo.erase(0, data.size());
        // With "ABCDE" waiting and a request size of 3, the first read gives "ABC" with only the
        // count reason, and the second gives "DE" with only END. A request size of 5 sets both at
        // once. An empty buffer answers immediately with no data and END.
        std::uint32_t reason = echo.empty() ? reasonEnd : 0;
        if (data.size() == p.requestSize) reason |= reasonReqCnt;
        w.u32(errNone).u32(reason).opaque(data);
        break;
      }
      case deviceReadStb:
        // The cast to unsigned char keeps a status byte of 0x80 or more from being sign-extended
        // into the 32-bit word.
        w.u32(a.error).u32(a.data.empty() ? 0 : static_cast<unsigned char>(a.data[0]));
        break;
      case deviceClear:
        echo.clear();
        w.u32(a.error);
        break;
      default:
        w.u32(a.error);
        break;
    }
  }

  bool send(int fd, std::uint32_t xid, const std::vector<std::uint8_t>& body, Vxi11Answer::Trick trick) {
    using Trick = Vxi11Answer::Trick;
    std::vector<std::uint8_t> reply = successReply(xid, body);
    switch (trick) {
      case Trick::none: sendBytes(fd, reply); return true;
      case Trick::staleFirst: {
        std::vector<std::uint8_t> stale = body;  // a different answer, to be thrown away
        // The body opens with the error code in big-endian order, so index 3 is its low byte. A
        // client that wrongly took this reply would report an I/O error.
        stale[3] = static_cast<std::uint8_t>(errIo);
        sendBytes(fd, successReply(xid - 1, stale));
        sendBytes(fd, reply);
        return true;
      }
      case Trick::wrongXidOnly:
        sendBytes(fd, successReply(xid + 1000, body));
        return true;
      case Trick::fragmented: {
        std::vector<std::uint8_t> out;
        // Drops the reply's own 4-byte record mark, since every fragment gets a new one. For n =
        // 28 that makes nine fragments of 3 bytes and a last one of 1, which alone carries the
        // lastFragment bit.
        const std::size_t n = reply.size() - 4;
        for (std::size_t at = 0; at < n; at += 3) {
          const std::size_t len = std::min<std::size_t>(3, n - at);
          const std::uint32_t mark = static_cast<std::uint32_t>(len) | (at + len == n ? lastFragment : 0);
          Writer(out).u32(mark);
          out.insert(out.end(), reply.begin() + 4 + at, reply.begin() + 4 + at + len);
        }
        sendBytes(fd, out);
        return true;
      }
      case Trick::oversized: {
        std::vector<std::uint8_t> mark;
        // Announces 2147483632 bytes and sends none of them; the connection stays open, so the
        // client must decide from the mark alone.
        Writer(mark).u32(lastFragment | 0x7FFFFFF0u);
        sendBytes(fd, mark);
        return true;
      }
      case Trick::cutShort:
        // The record mark still announces the full length, so the client is left waiting inside a
        // record when the connection closes.
        reply.resize(reply.size() / 2);
        sendBytes(fd, reply);
        return false;
      case Trick::close: return false;
      case Trick::emptyFragments: {
        std::vector<std::uint8_t> marks(4 * 1024, 0);  // zero marks: length 0, not last
        flood(fd, marks);
        return true;
      }
      case Trick::otherReplies: {
        std::vector<std::uint8_t> others;
        // The xids run from xid + 1001 to xid + 1064, so none matches the call being answered.
        for (std::uint32_t k = 1; k <= 64; ++k) {
          const auto r = successReply(xid + 1000 + k, body);
          others.insert(others.end(), r.begin(), r.end());
        }
        flood(fd, others);
        return true;
      }
    }
    return true;
  }

  // Sends bytes over and over until the client sends something (its next
  // call; the flood then ends with whole records), closes, the fake stops,
  // or 20 s have passed.
  void flood(int fd, const std::vector<std::uint8_t>& bytes) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t at = 0;
    while (!stop && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      // Input ends the flood only when at is 0, that is between two passes over the buffer;
      // stopping elsewhere could cut a record and spoil the framing of the next reply.
      if ((p.revents & (POLLHUP | POLLERR)) || ((p.revents & POLLIN) && at == 0)) return;
      if (!(p.revents & POLLOUT)) continue;
      // Non-blocking, so a full socket buffer gives a short count or EAGAIN and the loop gets back
      // to its checks. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      if (n > 0) at = (at + static_cast<std::size_t>(n)) % bytes.size();
    }
  }
};

FakeVxi11::FakeVxi11() : impl_(std::make_unique<Impl>()) {
  impl_->listener = listenOnLoopback();
  // Started last, because run() uses the listener at once and without a lock.
  impl_->thread = std::thread([this] { impl_->run(); });
}

FakeVxi11::~FakeVxi11() {
  // The order matters: the flag lets run() return, join waits for that, and only then may the
  // descriptor it polls be closed.
  impl_->stop = true;
  impl_->thread.join();
  closeFd(impl_->listener.fd);
}

std::uint16_t FakeVxi11::port() const { return impl_->listener.port; }

std::string FakeVxi11::resource() const { return "TCPIP0::127.0.0.1::inst0::INSTR"; }

void FakeVxi11::setMaxRecvSize(std::uint32_t size) {
  std::lock_guard lock(impl_->mutex);
  impl_->maxRecvSize = size;
}

void FakeVxi11::setAbortPort(std::uint32_t port) {
  std::lock_guard lock(impl_->mutex);
  impl_->abortPort = port;
}

void FakeVxi11::plan(std::uint32_t proc, Vxi11Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->plans[proc].push_back(std::move(answer));
}

// Returns copies, so the result stays valid while the thread goes on recording.
std::vector<FakeVxi11::Call> FakeVxi11::calls(std::uint32_t proc) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Call> found;
  for (const Call& c : impl_->calls) {
    if (proc == 0 || c.proc == proc) found.push_back(c);
  }
  return found;
}

}  // namespace kelox::test
