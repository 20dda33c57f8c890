// A small driver program for instruction counts under callgrind: one
// exchange to warm up, then count exchanges of one kind against a responder
// that runs in another process (so its instructions are not counted).
// bench/run.sh runs it for two counts and divides the difference of the
// totals by the difference of the counts, so start-up and exit cancel.
//   bench_call_cost get|raw|set|rawset COUNT PORT
//     get     kelox_measOutVolt, state checking off
//     raw     "UOUT?\n" and its reply over a plain socket
//     set     kelox_SetVoltageValue, state checking on
//     rawset  "USET 12.500000\n", then "*ESR?\n" and its reply
//     recget  get on a session that records (KELOX_ATTR_RECORD into
//             $TMPDIR/kelox_call_cost_PID.jsonl, removed after)
#include <kelox_32.h>
#include <kelox_visa_io.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "raw_client.hpp"

namespace {

bool driverLoop(bool set, long count, int port, const std::string& record = "") {
  const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(port) + "::SOCKET";
  ViSession rm = VI_NULL;
  if (!record.empty() &&
      (viOpenDefaultRM(&rm) < VI_SUCCESS ||
       viSetAttribute(rm, KELOX_ATTR_RECORD, reinterpret_cast<ViAttrState>(record.c_str())) < VI_SUCCESS)) {
    return false;
  }
  ViSession vi = VI_NULL;
  const ViStatus opened = kelox_init(resource.c_str(), VI_FALSE, VI_FALSE, &vi);
  if (rm != VI_NULL) viClose(rm);
  if (opened < VI_SUCCESS) return false;
  kelox_errorCheckState(vi, set ? VI_TRUE : VI_FALSE);
  bool ok = true;
  ViReal64 volts = 0;
  for (long i = 0; i <= count && ok; ++i)
    ok = (set ? kelox_SetVoltageValue(vi, 12.5) : kelox_measOutVolt(vi, &volts)) == VI_SUCCESS;
  kelox_close(vi);
  return ok;
}

bool rawLoop(bool set, long count, int port) {
  kelox::bench::RawClient client(static_cast<std::uint16_t>(port));
  if (!client.ok()) return false;
  char reply[64];
  bool ok = true;
  for (long i = 0; i <= count && ok; ++i) {
    if (set) {
      ok = client.write("USET 12.500000\n") && client.query("*ESR?\n", reply, sizeof reply) == 2;
    } else {
      ok = client.query("UOUT?\n", reply, sizeof reply) == 12;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s get|raw|set|rawset|recget COUNT PORT\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const long count = std::atol(argv[2]);
  const int port = std::atoi(argv[3]);
  if (count < 0 || count > 10000000 || port <= 0 || port > 65535) return 2;
  bool ok = false;
  if (mode == "get" || mode == "set") {
    ok = driverLoop(mode == "set", count, port);
  } else if (mode == "recget") {
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                             "/kelox_call_cost_" + std::to_string(getpid()) + ".jsonl";
    ok = driverLoop(false, count, port, path);
    ::unlink(path.c_str());
  } else if (mode == "raw" || mode == "rawset") {
    ok = rawLoop(mode == "rawset", count, port);
  } else {
    return 2;
  }
  if (!ok) std::fprintf(stderr, "%s: an exchange failed\n", argv[0]);
  return ok ? 0 : 1;
}
