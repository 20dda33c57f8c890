// One query round trip ("UOUT?" answered by "UOUT 12.500") through the
// bundled VISA (viWrite + viRead, termination character on) against the same
// bytes over a plain socket, both to one loopback responder in one run. The
// ratio shows what the VISA layer costs on top of the kernel's round trip.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <visa.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "alloc_counter.hpp"
#include "loopback_responder.hpp"

namespace {

using kelox::bench::LoopbackResponder;
using Clock = std::chrono::steady_clock;

constexpr char kQuery[] = "UOUT?\n";
constexpr char kReply[] = "UOUT 12.500\n";

LoopbackResponder* responder = nullptr;

// Nanoseconds per round trip of the last (final) run of each benchmark.
double visaNs = 0;
double rawNs = 0;

// Time and allocations of the measured loop only.
struct LoopMeter {
  Clock::time_point start = Clock::now();
  std::uint64_t allocStart = kelox::bench::threadAllocations();

  void finish(benchmark::State& state, double& nsPerTrip) {
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    const auto n = static_cast<double>(state.iterations());
    nsPerTrip = ns / n;
    state.counters["trips/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    if (kelox::bench::allocationCounting())
      state.counters["allocs/trip"] =
          static_cast<double>(kelox::bench::threadAllocations() - allocStart) / n;
  }
};

void visaRoundTrip(benchmark::State& state) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  const std::string resource = responder->resource();
  if (viOpenDefaultRM(&rm) < VI_SUCCESS ||
      viOpen(rm, resource.c_str(), VI_NULL, 2000, &vi) < VI_SUCCESS) {
    state.SkipWithError("cannot open the VISA session");
    if (rm != VI_NULL) viClose(rm);
    return;
  }
  viSetAttribute(vi, VI_ATTR_TERMCHAR, '\n');
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  viSetAttribute(vi, VI_ATTR_TCPIP_NODELAY, VI_TRUE);
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);

  ViByte reply[64];
  ViUInt32 count = 0;
  bool ok = true;
  LoopMeter meter;
  for (auto _ : state) {
    ok &=
        viWrite(vi, reinterpret_cast<ViConstBuf>(kQuery), sizeof kQuery - 1, &count) >= VI_SUCCESS;
    ok &= viRead(vi, reply, sizeof reply, &count) >= VI_SUCCESS;
  }
  meter.finish(state, visaNs);
  if (!ok || count != sizeof kReply - 1 || std::memcmp(reply, kReply, count) != 0)
    state.SkipWithError("a VISA round trip failed or gave the wrong reply");
  viClose(vi);
  viClose(rm);
}

// The same exchange with nothing but the socket calls.
void rawSocketRoundTrip(benchmark::State& state) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(responder->port());
  const int one = 1;
  timeval tmo{2, 0};
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("cannot connect");
    if (fd >= 0) ::close(fd);
    return;
  }
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof tmo);

  char reply[64];
  std::size_t have = 0;
  bool ok = true;
  LoopMeter meter;
  for (auto _ : state) {
    ok &= ::write(fd, kQuery, sizeof kQuery - 1) == static_cast<ssize_t>(sizeof kQuery - 1);
    have = 0;
    while (have == 0 || reply[have - 1] != '\n') {
      const ssize_t n = ::read(fd, reply + have, sizeof reply - have);
      if (n <= 0 || have + static_cast<std::size_t>(n) == sizeof reply) {
        ok = false;
        break;
      }
      have += static_cast<std::size_t>(n);
    }
  }
  meter.finish(state, rawNs);
  if (!ok || have != sizeof kReply - 1 || std::memcmp(reply, kReply, have) != 0)
    state.SkipWithError("a socket round trip failed or gave the wrong reply");
  ::close(fd);
}

BENCHMARK(visaRoundTrip)->Name("query_roundtrip/visa")->UseRealTime();
BENCHMARK(rawSocketRoundTrip)->Name("query_roundtrip/raw_socket")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto server = std::make_unique<LoopbackResponder>();
  responder = server.get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (visaNs > 0 && rawNs > 0)
    std::printf("summary: visa %.0f trips/s, raw socket %.0f trips/s, visa/raw time ratio %.2f\n",
                1e9 / visaNs, 1e9 / rawNs, visaNs / rawNs);
  return 0;
}
