#include "options.hpp"

#include <string_view>

#include "core/number_text.hpp"

namespace kelox::sim {

namespace {

bool readInt(std::string_view text, long min, long max, long& out) {
  const auto v = parseInteger(text);
  if (!v || *v < min || *v > max) return false;
  out = *v;
  return true;
}

bool readReal(std::string_view text, double min, double max, double& out) {
  const auto v = parseReal(text);
  if (!v || *v < min || *v > max) return false;
  out = *v;
  return true;
}

}  // namespace

std::string helpText() {
  return "Usage: kelox-sim [options]\n"
         "A simulated programmable DC power supply (TARVELL-OSTRANIK PSU 60-180) that speaks the\n"
         "instrument's command language. The first line on standard output is the VISA resource\n"
         "name to open; see sim/README.md for the commands and the SIM: control lines.\n"
         "\n"
         "Transport:\n"
         "  --listen ADDR      listen on this numeric address (default 127.0.0.1)\n"
         "  --port N           TCP port, 0 picks a free one (default 0); with --count, the\n"
         "                     first of consecutive ports\n"
         "  --pty              serve a pseudo-terminal instead of TCP; prints ASRL<path>::INSTR\n"
         "  --vxi11            serve VXI-11 (TCPIP INSTR) instead of a raw socket: a port mapper\n"
         "                     (TCP and UDP), core and abort channels; --port is the core\n"
         "                     channel's; prints TCPIP0::<address>::inst<i>::INSTR for each\n"
         "                     supply, all behind one port mapper\n"
         "  --portmapper-port N  the port mapper's port with --vxi11 (default 111 when it can\n"
         "                     be bound, else a free one); when not 111 a second line says\n"
         "                     KELOX_VXI11_PORTMAPPER_PORT=<port>\n"
         "  --count N          serve N independent supplies, 1 to 256 (default 1), each on its\n"
         "                     own port or pseudo-terminal; one resource name per line\n"
         "  --max-clients N    connections served at once per supply, 1 to 1024 (default 64),\n"
         "                     at most what the descriptor limit allows; more are closed\n"
         "  --idle-timeout S   close a connection that sent nothing for S seconds, 0 to 86400\n"
         "                     (default 0: never)\n"
         "  --max-line N       longest line in bytes, 16 to 1048576 (default 4096)\n"
         "\n"
         "Model:\n"
         "  --load OHMS        load resistor, 0.001 to 1e9 ohms (default 10)\n"
         "  --time-scale X     simulated seconds per real second, 0 to 1e6 (default 1);\n"
         "                     0 stops the clock, so only SIM:ADVANCE moves it\n"
         "\n"
         "Faults from the start (switchable later with SIM: lines):\n"
         "  --delay MS         send every reply MS milliseconds late (0 to 600000)\n"
         "  --silent           run queries but send no replies\n"
         "  --garbage          answer every query with a garbage line\n"
         "  --drop-after N     close each new connection after its Nth line (0: at once)\n"
         "  --error BITS       put these event status bits (1 to 255) on with the first command\n"
         "\n"
         "Other:\n"
         "  --verbose          log connections, every line received, every reply and refused\n"
         "                     SIM: lines on standard error (nothing is logged without it)\n"
         "  --version          print the version and exit\n"
         "  --help             print this help and exit\n"
         "\n"
         "SIGINT and SIGTERM stop it cleanly (exit status 0).\n";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string_view v;
    long n = 0;
    bool ok = true;
    if (arg == "--help" || arg == "-h")
      o.help = true;
    else if (arg == "--version")
      o.version = true;
    else if (arg == "--pty")
      o.pty = true;
    else if (arg == "--vxi11")
      o.vxi11 = true;
    else if (arg == "--portmapper-port")
      ok = value(v) && readInt(v, 0, 65535, n) && (o.portMapperPort = static_cast<int>(n), true);
    else if (arg == "--silent")
      o.faults.silent = true;
    else if (arg == "--garbage")
      o.faults.garbage = true;
    else if (arg == "--verbose")
      o.verbose = true;
    else if (arg == "--listen")
      ok = value(v) && !v.empty() && (o.listen = std::string(v), true);
    else if (arg == "--port")
      ok = value(v) && readInt(v, 0, 65535, n) && (o.port = static_cast<int>(n), true);
    else if (arg == "--count")
      ok = value(v) && readInt(v, 1, 256, n) && (o.count = static_cast<int>(n), true);
    else if (arg == "--idle-timeout")
      ok = value(v) && readReal(v, 0.0, 86400.0, o.idleTimeout);
    else if (arg == "--max-clients")
      ok = value(v) && readInt(v, 1, 1024, n) && (o.maxClients = static_cast<int>(n), true);
    else if (arg == "--max-line")
      ok = value(v) && readInt(v, 16, 1048576, n) && (o.maxLine = static_cast<int>(n), true);
    else if (arg == "--load")
      ok = value(v) && readReal(v, 0.001, 1e9, o.loadOhms);
    else if (arg == "--time-scale")
      ok = value(v) && readReal(v, 0.0, 1e6, o.timeScale);
    else if (arg == "--delay")
      ok = value(v) && readInt(v, 0, 600000, n) && (o.faults.delayMs = static_cast<int>(n), true);
    else if (arg == "--drop-after")
      ok = value(v) && readInt(v, 0, 1'000'000'000, o.faults.dropAfter);
    else if (arg == "--error")
      ok = value(v) && readInt(v, 1, 255, n) &&
           (o.faults.errorBits = static_cast<std::uint8_t>(n), true);
    else {
      error = "unknown option: " + std::string(arg);
      return std::nullopt;
    }
    if (!ok) {
      error = "bad or missing value for " + std::string(arg);
      return std::nullopt;
    }
  }
  if (o.vxi11 && o.pty) {
    error = "--vxi11 and --pty exclude each other";
    return std::nullopt;
  }
  if (o.port != 0 && o.port + o.count - 1 > 65535) {
    error = "--port " + std::to_string(o.port) + " leaves no room for " + std::to_string(o.count) +
            " consecutive ports";
    return std::nullopt;
  }
  return o;
}

}  // namespace kelox::sim
