// The server layer's capacity on one core: 16 raw clients, one on each
// supply of kelox-sim --count 16, against the same 16 clients on a
// single-threaded epoll responder (the most one core answers on this
// machine's loopback); and 16 HiSLIP sessions, one on each sub-address of
// kelox-sim --hislip --count 16, against those 16 SOCKET connections. Both
// simulators and the responder run on SERVER_CPU (the caller starts the
// simulators under taskset), the clients on the other CPUs given. Rounds
// interleave the four (order turning each round); each figure is the
// median over the rounds of the two rates of the same round. A second
// responder is the control row (raw against raw).
//   bench_server_capacity RACK_PORTS HISLIP_PORT SERVER_CPU CLIENT_CPUS [seconds] [rounds]
// RACK_PORTS and CLIENT_CPUS comma-separated.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cpu_pin.hpp"
#include "hislip_raw_session.hpp"
#include "raw_client.hpp"
#include "result_row.hpp"

namespace {

using namespace kelox::bench;
using Clock = std::chrono::steady_clock;

std::vector<int> numberList(const char* text) {
  std::vector<int> out;
  for (std::string rest = text; !rest.empty();) {
    const auto comma = rest.find(',');
    out.push_back(std::atoi(rest.substr(0, comma).c_str()));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return out;
}

// One thread, epoll, every connection: a line in, "UOUT 12.500\n" out.
class EpollResponder {
 public:
  explicit EpollResponder(int cpu) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 64);
    socklen_t n = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, cpu] {
      pinCurrentThread(cpu);
      run();
    });
  }
  ~EpollResponder() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void run() {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = listen_;
    epoll_ctl(ep, EPOLL_CTL_ADD, listen_, &e);
    std::unordered_map<int, std::string> input;
    epoll_event events[64];
    static const char reply[] = "UOUT 12.500\n";
    char buffer[4096];
    while (!stop_) {
      const int n = epoll_wait(ep, events, 64, 100);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listen_) {
          const int c = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) continue;
          e.events = EPOLLIN;
          e.data.fd = c;
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
          continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
          ::close(fd);
          input.erase(fd);
          continue;
        }
        std::string& in = input[fd];
        in.append(buffer, static_cast<std::size_t>(got));
        std::string out;
        for (std::size_t at; (at = in.find('\n')) != std::string::npos;) {
          in.erase(0, at + 1);
          out += reply;
        }
        if (!out.empty()) ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      }
    }
    for (auto& [fd, in] : input) ::close(fd);
    ::close(ep);
  }

  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A set of connections that each make one exchange per call.
struct Clients {
  virtual ~Clients() = default;
  virtual std::size_t size() const = 0;
  virtual bool call(std::size_t i) = 0;
};

struct SocketClients final : Clients {
  explicit SocketClients(const std::vector<int>& ports) {
    for (int p : ports)
      clients.push_back(std::make_unique<RawClient>(static_cast<std::uint16_t>(p)));
  }
  std::size_t size() const override { return clients.size(); }
  bool call(std::size_t i) override {
    char reply[256];
    return clients[i]->query("UOUT?\n", reply, sizeof reply) > 0;
  }
  std::vector<std::unique_ptr<RawClient>> clients;
};

struct HislipClients final : Clients {
  HislipClients(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      sessions.push_back(std::make_unique<RawHislipSession>());
      ok = ok && sessions.back()->open(port, "hislip" + std::to_string(i));
    }
  }
  std::size_t size() const override { return sessions.size(); }
  bool call(std::size_t i) override { return sessions[i]->write("UOUT?\n") && sessions[i]->read(); }
  std::vector<std::unique_ptr<RawHislipSession>> sessions;
  bool ok = true;
};

// Calls per second of every connection at once, each on its own thread,
// the threads spread over the client CPUs; 0 when a call failed.
double rateOf(Clients& c, double seconds, const std::vector<int>& cpus, std::size_t use = 0) {
  const std::size_t n = use == 0 ? c.size() : use;
  std::atomic<bool> go{false}, stop{false}, failed{false};
  std::vector<std::uint64_t> calls(n, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      pinCurrentThread(cpus[i % cpus.size()]);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      std::uint64_t count = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!c.call(i)) {
          failed = true;
          break;
        }
        ++count;
      }
      calls[i] = count;
    });
  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  if (failed) return 0;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::uint64_t total = 0;
  for (auto v : calls) total += v;
  return static_cast<double>(total) / elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s RACK_PORTS HISLIP_PORT SERVER_CPU CLIENT_CPUS [seconds] [rounds]\n",
                 argv[0]);
    return 2;
  }
  const std::vector<int> rackPorts = numberList(argv[1]);
  const auto hislipPort = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const int serverCpu = std::atoi(argv[3]);
  const std::vector<int> clientCpus = numberList(argv[4]);
  const double seconds = argc > 5 ? std::atof(argv[5]) : 0.5;
  const int rounds = argc > 6 ? std::atoi(argv[6]) : 9;
  const int n = static_cast<int>(rackPorts.size());

  EpollResponder responderA(serverCpu), responderB(serverCpu);
  SocketClients toA(std::vector<int>(rackPorts.size(), responderA.port()));
  SocketClients toB(std::vector<int>(rackPorts.size(), responderB.port()));
  SocketClients rack(rackPorts);
  HislipClients hislip(hislipPort, n);
  if (!hislip.ok) {
    std::fprintf(stderr, "bench_server_capacity: the HiSLIP sessions did not open\n");
    return 1;
  }
  Clients* all[] = {&toA, &rack, &hislip, &toB};
  std::vector<double> rackRatio, hislipRatio, control, oneClient;
  std::vector<double> rateA, rateRack, rateHislip, rateOne;
  for (int r = 0; r < rounds; ++r) {
    double rate[4];
    for (int k = 0; k < 4; ++k) {
      const int which = (k + r) % 4;
      rate[which] = rateOf(*all[which], seconds, clientCpus);
    }
    const double one = rateOf(rack, seconds / 2, clientCpus, 1);
    if (rate[0] > 0 && rate[1] > 0 && rate[2] > 0 && rate[3] > 0 && one > 0) {
      rackRatio.push_back(rate[1] / rate[0]);
      hislipRatio.push_back(rate[2] / rate[1]);
      control.push_back(rate[3] / rate[0]);
      oneClient.push_back(rate[1] / one);
      rateA.push_back(rate[0]);
      rateRack.push_back(rate[1]);
      rateHislip.push_back(rate[2]);
      rateOne.push_back(one);
    }
    std::printf(
        "# round %d: responder %.0f, rack %.0f, hislip %.0f, second responder %.0f, one client "
        "%.0f\n",
        r, rate[0], rate[1], rate[2], rate[3], one);
  }
  const std::string who = std::to_string(n) + " clients";
  // Rates: medians over the rounds; ratios: medians of the same-round ratios.
  const double rr = median(rackRatio), hr = median(hislipRatio);
  const double lastA = median(rateA), lastRack = median(rateRack), lastHislip = median(rateHislip),
               lastOne = median(rateOne);
  printRow({"kelox-sim --count " + std::to_string(n) + " on one core, UOUT? from " + who +
                ", one per supply",
            rate(lastRack, "queries/s"), "single-threaded epoll responder on that core, " + who,
            rate(lastA, "queries/s"), fixed(rr, 2), ">= 0.8", rr >= 0.8 ? "met" : "not met"});
  printRow({"  the same rack, " + who + " against 1 client", rate(lastRack, "queries/s"),
            "1 client", rate(lastOne, "queries/s"), fixed(median(oneClient), 2), "", ""});
  printRow({"  control: second responder, " + who, "", "the first responder", "",
            fixed(median(control), 2), "", ""});
  printRow({"kelox-sim --hislip --count " + std::to_string(n) + " on one core, " +
                std::to_string(n) + " HiSLIP sessions, one per sub-address",
            rate(lastHislip, "queries/s"), "the rack's " + who + " over SOCKET",
            rate(lastRack, "queries/s"), fixed(hr, 2), ">= 0.8", hr >= 0.8 ? "met" : "not met"});
  return 0;
}
