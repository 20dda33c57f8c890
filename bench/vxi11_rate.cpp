// The driver over VXI-11 against kelox-sim --vxi11: typed get and checked set
// beside a raw RPC client doing the same exchanges on its own link (the
// control: what VXI-11 itself costs against the same server), and beside
// the driver over the simulator's raw socket. Paired ABBA bursts, the
// figure the median of the iterations' ratios (see driver_vs_raw.cpp).
//   get: kelox_measOutVolt, state checking off  vs  device_write "UOUT?\n",
//        device_read
//   set: kelox_SetVoltageValue, state checking on  vs  device_write of the
//        set line, device_write "*ESR?\n", device_read
// Usage: bench_vxi11_rate <kelox-sim> [pairs]
#include <kelox_32.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "paired_bursts.hpp"
#include "result_row.hpp"
#include "vxi11_raw_link.hpp"

namespace {

using namespace kelox::bench;
using namespace kelox::rpc;
using Clock = std::chrono::steady_clock;

constexpr int kBurst = 50;

// kelox-sim with these options: its pid and its output lines.
struct Sim {
  pid_t pid = -1;
  std::vector<std::string> lines;
};

Sim startSim(const char* path, std::vector<std::string> options, std::size_t lines) {
  int out[2];
  Sim sim;
  if (pipe(out) != 0) return sim;
  options.insert(options.begin(), path);
  std::vector<char*> argv;
  for (auto& o : options) argv.push_back(o.data());
  argv.push_back(nullptr);
  sim.pid = fork();
  if (sim.pid == 0) {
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

// ---- paired bursts ----

using Figures = kelox::bench::PairedFigures;

Figures paired(const std::function<bool()>& a, const std::function<bool()>& b, int pairs) {
  return kelox::bench::paired(a, b, pairs, kBurst);
}

void report(const char* figure, const char* reference, const Figures& f, const char* target,
            double goal) {
  if (!f.ok) {
    printRow({figure, "not run: a call failed", reference, "", "", target, ""});
    return;
  }
  const std::string outcome =
      goal > 0 ? verdict(f.ratio >= goal, "the driver's work per call beyond the raw RPC client's (no control here)") : "";
  printRow({figure, rate(f.rateA), reference, rate(f.rateB), fixed(f.ratio, 3), target, outcome});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <kelox-sim> [pairs]\n", argv[0]);
    return 2;
  }
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 100;
  Sim vxi = startSim(argv[1], {"--vxi11", "--portmapper-port", "0", "--time-scale", "0"}, 2);
  Sim raw = startSim(argv[1], {"--port", "0", "--time-scale", "0"}, 1);
  if (vxi.lines.size() < 2 || raw.lines.empty()) {
    std::fprintf(stderr, "kelox-sim did not start\n");
    stopSim(vxi);
    stopSim(raw);
    return 1;
  }
  const std::string pmLine = vxi.lines[1];
  const std::string pmPort = pmLine.substr(pmLine.find('=') + 1);
  setenv("KELOX_VXI11_PORTMAPPER_PORT", pmPort.c_str(), 1);

  ViSession overVxi = VI_NULL, overSocket = VI_NULL;
  RawLink link;
  int status = 1;
  if (kelox_init(vxi.lines[0].c_str(), VI_FALSE, VI_FALSE, &overVxi) >= VI_SUCCESS &&
      kelox_init(raw.lines[0].c_str(), VI_FALSE, VI_FALSE, &overSocket) >= VI_SUCCESS &&
      link.open(static_cast<std::uint16_t>(std::stoi(pmPort)))) {
    ViReal64 volts = 0;
    const auto getOver = [&](ViSession vi) {
      return [vi, &volts] { return kelox_measOutVolt(vi, &volts) == VI_SUCCESS; };
    };
    const auto setOver = [&](ViSession vi) {
      return [vi] { return kelox_SetVoltageValue(vi, 12.5) == VI_SUCCESS; };
    };
    const auto rawGet = [&] { return link.write("UOUT?\n") && link.read(); };
    const auto rawSet = [&] {
      return link.write("USET 12.500000\n") && link.write("*ESR?\n") && link.read();
    };

    kelox_errorCheckState(overVxi, VI_FALSE);
    report("VXI-11 typed get, driver", "raw RPC client", paired(getOver(overVxi), rawGet, pairs),
           ">= 0.9", 0.9);
    report("VXI-11 typed get, driver", "driver over the raw socket",
           paired(getOver(overVxi), getOver(overSocket), pairs), "", 0);
    kelox_errorCheckState(overVxi, VI_TRUE);
    kelox_errorCheckState(overSocket, VI_TRUE);
    report("VXI-11 checked set, driver", "raw RPC client", paired(setOver(overVxi), rawSet, pairs),
           ">= 0.9", 0.9);
    report("VXI-11 checked set, driver", "driver over the raw socket",
           paired(setOver(overVxi), setOver(overSocket), pairs), "", 0);
    status = 0;
  } else {
    std::fprintf(stderr, "could not open the sessions\n");
  }
  if (overVxi != VI_NULL) kelox_close(overVxi);
  if (overSocket != VI_NULL) kelox_close(overSocket);
  stopSim(vxi);
  stopSim(raw);
  return status;
}
