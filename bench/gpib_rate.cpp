// The driver over GPIB against kelox-sim --prologix: typed get through the
// emulated adapter on a pseudo-terminal and on TCP, and through the double
// of linux-gpib's library in front of the same bus, each as a ratio against
// the driver over the simulator's raw socket; and the control, a raw client
// of the adapter on the pseudo-terminal against a raw client of the socket
// (what the adapter's protocol itself costs, without the driver or the VISA),
// and the client's processor time per call over the adapter against that
// raw client's.
// Paired ABBA bursts, the figure the median of the iterations' ratios; the
// client on one fixed CPU and the simulators on another (cpu_pin.hpp).
//   get: kelox_measOutVolt, state checking off
// Usage: bench_gpib_rate <kelox-sim> <libgpib double> [pairs]
#include <fcntl.h>
#include <kelox_32.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cpu_pin.hpp"
#include "paired_bursts.hpp"
#include "result_row.hpp"

namespace {

using namespace kelox::bench;
using Clock = std::chrono::steady_clock;

constexpr int kBurst = 50;

struct Sim {
  pid_t pid = -1;
  std::vector<std::string> lines;
};

Sim startSim(const char* path, std::vector<std::string> options, std::size_t lines, int cpu) {
  int out[2];
  Sim sim;
  if (pipe(out) != 0) return sim;
  options.insert(options.begin(), path);
  std::vector<char*> argv;
  for (auto& o : options) argv.push_back(o.data());
  argv.push_back(nullptr);
  sim.pid = fork();
  if (sim.pid == 0) {
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512];
  while (sim.lines.size() < lines && f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    sim.lines.push_back(text);
  }
  if (f != nullptr) std::fclose(f);
  return sim;
}

void stopSim(Sim& sim) {
  if (sim.pid <= 0) return;
  kill(sim.pid, SIGTERM);
  waitpid(sim.pid, nullptr, 0);
}

// A raw client: sends a request, reads until the reply's last byte.
struct RawClient {
  int fd = -1;
  bool exchange(const std::string& request, char last) {
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    char b[256];
    while (true) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return false;
      const ssize_t n = read(fd, b, sizeof b);
      if (n <= 0) return false;
      if (b[n - 1] == last) return true;
    }
  }
};

int tcpTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

using Figures = kelox::bench::PairedFigures;

Figures paired(const std::function<bool()>& a, const std::function<bool()>& b, int pairs) {
  return kelox::bench::paired(a, b, pairs, kBurst);
}

// The process's processor time per call of a and of b (the client's: every
// simulator is a process of its own), as ABBA bursts; the ratio is the
// median over the pairs of a's time over b's.
struct CpuFigures {
  double usA = 0, usB = 0, ratio = 0;
  bool ok = true;
};

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

CpuFigures pairedCpu(const std::function<bool()>& a, const std::function<bool()>& b, int pairs) {
  CpuFigures f;
  const auto cpuOf = [&](const std::function<bool()>& call) {
    const double start = processCpuSeconds();
    for (int i = 0; i < kBurst; ++i) f.ok = call() && f.ok;
    return processCpuSeconds() - start;
  };
  std::vector<double> ratios;
  double cpuA = 0, cpuB = 0;
  for (int i = 0; i < pairs; ++i) {
    const double a1 = cpuOf(a), b1 = cpuOf(b), b2 = cpuOf(b), a2 = cpuOf(a);
    cpuA += a1 + a2;
    cpuB += b1 + b2;
    if (b1 + b2 > 0) ratios.push_back((a1 + a2) / (b1 + b2));
  }
  const double calls = 2.0 * kBurst * pairs;
  f.usA = cpuA / calls * 1e6;
  f.usB = cpuB / calls * 1e6;
  if (!ratios.empty()) {
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    f.ratio = ratios[ratios.size() / 2];
  }
  return f;
}

void report(const char* figure, const char* reference, const Figures& f) {
  if (!f.ok) {
    printRow({figure, "not run: a call failed", reference, "", "", "", ""});
    return;
  }
  printRow({figure, rate(f.rateA), reference, rate(f.rateB), fixed(f.ratio, 3), "", ""});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <kelox-sim> <libgpib double> [pairs]\n", argv[0]);
    return 2;
  }
  const int pairs = argc > 3 ? std::atoi(argv[3]) : 100;
  const CpuPair cpus = benchCpus();
  pinCurrentThread(cpus.client);
  Sim pty = startSim(argv[1], {"--prologix", "--pty", "--time-scale", "0"}, 2, cpus.responder);
  Sim tcp = startSim(argv[1], {"--prologix", "--port", "0", "--time-scale", "0"}, 2, cpus.responder);
  Sim bus = startSim(argv[1], {"--prologix", "--port", "0", "--time-scale", "0"}, 2, cpus.responder);
  Sim raw = startSim(argv[1], {"--port", "0", "--time-scale", "0"}, 1, cpus.responder);
  Sim rawPty = startSim(argv[1], {"--prologix", "--pty", "--time-scale", "0"}, 2, cpus.responder);
  Sim* all[] = {&pty, &tcp, &bus, &raw, &rawPty};
  int status = 1;
  if (pty.lines.size() == 2 && tcp.lines.size() == 2 && bus.lines.size() == 2 && !raw.lines.empty() &&
      rawPty.lines.size() == 2) {
    const auto portOf = [](const std::string& decl) { return decl.substr(decl.rfind(':') + 1); };
    ViSession overPty = VI_NULL, overTcp = VI_NULL, overLib = VI_NULL, overSocket = VI_NULL;
    // Each session opens with its own board declaration (read at each open).
    setenv("KELOX_VISA_GPIB_BOARDS", pty.lines[0].substr(pty.lines[0].find('=') + 1).c_str(), 1);
    kelox_init("GPIB0::1::INSTR", VI_FALSE, VI_FALSE, &overPty);
    setenv("KELOX_VISA_GPIB_BOARDS", ("1=" + tcp.lines[0].substr(tcp.lines[0].find('=') + 3)).c_str(), 1);
    kelox_init("GPIB1::1::INSTR", VI_FALSE, VI_FALSE, &overTcp);
    setenv("KELOX_VISA_GPIB_BOARDS", "2=linux-gpib:0", 1);
    setenv("KELOX_VISA_LIBGPIB", argv[2], 1);
    setenv("KELOX_GPIB_DOUBLE_PORT", portOf(bus.lines[0]).c_str(), 1);
    kelox_init("GPIB2::1::INSTR", VI_FALSE, VI_FALSE, &overLib);
    kelox_init(raw.lines[0].c_str(), VI_FALSE, VI_FALSE, &overSocket);

    // The control: the adapter's own exchange on its pseudo-terminal, and
    // the raw socket's.
    RawClient adapterClient, socketClient;
    const std::string ptyPath = rawPty.lines[0].substr(rawPty.lines[0].find("serial:") + 7);
    adapterClient.fd = open(ptyPath.c_str(), O_RDWR | O_NOCTTY);
    if (adapterClient.fd >= 0) {
      termios t{};
      tcgetattr(adapterClient.fd, &t);
      cfmakeraw(&t);
      tcsetattr(adapterClient.fd, TCSANOW, &t);
      const std::string setup = "++mode 1\n++auto 0\n++eos 3\n++eot_enable 1\n++eot_char 4\n++addr 1\n";
      (void)!write(adapterClient.fd, setup.data(), setup.size());
    }
    const std::string& rawName = raw.lines[0];  // TCPIP0::127.0.0.1::PORT::SOCKET
    const std::size_t portEnd = rawName.rfind("::SOCKET");
    const std::size_t portStart = rawName.rfind("::", portEnd - 1) + 2;
    socketClient.fd = tcpTo(std::stoi(rawName.substr(portStart, portEnd - portStart)));

    if (overPty != VI_NULL && overTcp != VI_NULL && overLib != VI_NULL && overSocket != VI_NULL &&
        adapterClient.fd >= 0 && socketClient.fd >= 0) {
      ViReal64 volts = 0;
      const auto getOver = [&](ViSession vi) {
        return [vi, &volts] { return kelox_measOutVolt(vi, &volts) == VI_SUCCESS; };
      };
      const std::string adapterGet = std::string("UOUT?\x1b\n\n") + "++read eoi\n";
      report("GPIB typed get, driver over Prologix (pty)", "driver over the raw socket",
             paired(getOver(overPty), getOver(overSocket), pairs));
      report("GPIB typed get, driver over Prologix (TCP)", "driver over the raw socket",
             paired(getOver(overTcp), getOver(overSocket), pairs));
      report("GPIB typed get, driver over the libgpib double", "driver over the raw socket",
             paired(getOver(overLib), getOver(overSocket), pairs));
      report("GPIB control: raw client of the adapter (pty)", "raw client of the socket",
             paired([&] { return adapterClient.exchange(adapterGet, '\x04'); },
                    [&] { return socketClient.exchange("UOUT?\n", '\n'); }, pairs));
      // What a call costs the client's processor over the adapter's own
      // exchange (the ratio: the driver's time over the raw client's).
      const CpuFigures cpu = pairedCpu(getOver(overPty),
                                       [&] { return adapterClient.exchange(adapterGet, '\x04'); }, pairs);
      if (cpu.ok) {
        printRow({"GPIB client CPU per typed get, driver over Prologix (pty)", fixed(cpu.usA, 1) + " us",
                  "raw client of the adapter (pty)", fixed(cpu.usB, 1) + " us", fixed(cpu.ratio, 3), "", ""});
      } else {
        printRow({"GPIB client CPU per typed get, driver over Prologix (pty)", "not run: a call failed",
                  "raw client of the adapter (pty)", "", "", "", ""});
      }
      status = 0;
    } else {
      std::fprintf(stderr, "could not open the sessions\n");
    }
    for (ViSession vi : {overPty, overTcp, overLib, overSocket}) {
      if (vi != VI_NULL) kelox_close(vi);
    }
    if (adapterClient.fd >= 0) close(adapterClient.fd);
    if (socketClient.fd >= 0) close(socketClient.fd);
  } else {
    std::fprintf(stderr, "kelox-sim did not start\n");
  }
  for (Sim* s : all) stopSim(*s);
  return status;
}
