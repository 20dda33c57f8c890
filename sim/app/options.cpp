// kelox-sim's command line, parsed with CLI11 like the kelox tool's, so both
// print one help style and refuse bad values the same way.
#include "options.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <utility>
#include <string_view>

namespace kelox::sim {

namespace {

constexpr const char* description =
    "A simulated programmable DC power supply (TARVELL-OSTRANIK PSU 60-180) that speaks the\n"
    "instrument's command language. The first line on standard output is the VISA resource\n"
    "name to open; see sim/README.md (or kelox-sim(1)) for the commands and the SIM: control\n"
    "lines.";

constexpr const char* footer = "SIGINT and SIGTERM stop it cleanly (exit status 0).";

// Every option once: its name, its range and its help; the parser and the
// help text both come from here.
std::unique_ptr<CLI::App> makeApp(Options& o) {
  auto app = std::make_unique<CLI::App>(description, "kelox-sim");
  app->set_help_flag("-h,--help", "print this help and exit");
  app->add_flag("--version", o.version, "print the version and exit");
  app->footer(footer);
  app->get_formatter()->column_width(28);

  const char* transport = "Transport";
  app->add_option("--listen", o.listen, "listen on this numeric address (default 127.0.0.1)")
      ->option_text("ADDR")
      ->group(transport);
  app->add_option("--port", o.port,
                  "TCP port, 0 picks a free one (default 0); with --count, the first of "
                  "consecutive ports")
      ->check(CLI::Range(0, 65535))
      ->option_text("N")
      ->group(transport);
  app->add_flag("--pty", o.pty, "serve a pseudo-terminal instead of TCP; prints ASRL<path>::INSTR")
      ->group(transport);
  app->add_flag("--vxi11", o.vxi11,
                "serve VXI-11 (TCPIP INSTR) instead of a raw socket: a port mapper (TCP and UDP), "
                "core and abort channels; --port is the core channel's; prints "
                "TCPIP0::<address>::inst<i>::INSTR for each supply, all behind one port mapper; "
                "with --hislip too, both at once")
      ->group(transport);
  app->add_flag("--mdns", o.mdns,
                "announce the supplies by multicast DNS (DNS-SD: _scpi-raw._tcp, or _vxi-11._tcp "
                "with --vxi11, _hislip._tcp with --hislip) and answer queries for them on port "
                "5353; not with --pty")
      ->group(transport);
  app->add_option("--http", o.httpPort,
                  "serve the LXI web pages on this TCP port (0 picks a free one): the "
                  "identification document at /lxi/identification and a welcome page; with "
                  "--mdns announced as _lxi._tcp and _http._tcp; prints the document's URL "
                  "after the resource names")
      ->check(CLI::Range(0, 65535))
      ->option_text("PORT")
      ->group(transport);
  app->add_flag("--prologix", o.prologix,
                "serve the supplies on a GPIB bus at addresses 1..N behind an emulated Prologix "
                "adapter, on TCP (--port) or with --pty on a pseudo-terminal; prints "
                "KELOX_VISA_GPIB_BOARDS=0=prologix:... then GPIB0::<i>::INSTR for each supply")
      ->group(transport);
  app->add_flag("--hislip", o.hislip,
                "serve HiSLIP (TCPIP INSTR) instead of a raw socket: one port for the sync and "
                "async channels, --port when given, else 4880 when it can be bound, else a free "
                "one; prints TCPIP0::<address>::hislip<i>[,<port>]::INSTR for each supply")
      ->group(transport);
  app->add_flag("--hislip-overlap", o.hislipOverlap,
                "with --hislip, prefer overlapped mode (default: synchronized)")
      ->group(transport);
  app->add_option("--usbtmc", o.usbtmcDir,
                  "serve each supply as a USB488 function through the FunctionFS mounted at DIR "
                  "(with --count N: at DIR/0 .. DIR/N-1); prints "
                  "USB0::<vendor>::<product>::<serial>[::<interface>]::INSTR for each")
      ->option_text("DIR")
      ->group(transport);
  const auto usbId = [](int& target) {
    return [&target](const std::string& text) {
      std::size_t used = 0;
      long v = -1;
      try {
        v = std::stol(text, &used, 0);
      } catch (const std::exception&) {
      }
      if (used != text.size() || v < 0 || v > 0xFFFF)
        throw CLI::ValidationError(text + " is no 16-bit id (hex 0x... or decimal)");
      target = static_cast<int>(v);
    };
  };
  app->add_option_function<std::string>("--usb-vendor", usbId(o.usbVendor),
                                         "the USB vendor id in the resource names (default "
                                         "0x1234); the gadget's own descriptor must agree")
      ->option_text("ID")
      ->group(transport);
  app->add_option_function<std::string>("--usb-product", usbId(o.usbProduct),
                                         "the USB product id in the resource names (default "
                                         "0x5678)")
      ->option_text("ID")
      ->group(transport);
  app->add_option("--usb-serial", o.usbSerial,
                  "the USB serial number in the resource names (default 0001)")
      ->option_text("TEXT")
      ->group(transport);
  app->add_option("--portmapper-port", o.portMapperPort,
                  "the port mapper's port with --vxi11 (default 111 when it can be bound, else a "
                  "free one); when not 111 a second line says KELOX_VXI11_PORTMAPPER_PORT=<port>")
      ->check(CLI::Range(0, 65535))
      ->option_text("N")
      ->group(transport);
  app->add_option("--count", o.count,
                  "serve N independent supplies, 1 to 256 (default 1), each on its own port or "
                  "pseudo-terminal (--vxi11: inst<i>, --hislip: hislip<i>, on one port); one "
                  "resource name per line")
      ->check(CLI::Range(1, 256))
      ->option_text("N")
      ->group(transport);
  app->add_option("--max-clients", o.maxClients,
                  "connections served at once per supply, 1 to 1024 (default 64), at most what "
                  "the descriptor limit allows; more are closed")
      ->check(CLI::Range(1, 1024))
      ->option_text("N")
      ->group(transport);
  app->add_option("--idle-timeout", o.idleTimeout,
                  "close a connection of any server that sent and was sent nothing for S seconds, "
                  "0 to 86400 (default 0: never)")
      ->check(CLI::Range(0.0, 86400.0))
      ->option_text("S")
      ->group(transport);
  app->add_option("--max-line", o.maxLine, "longest line in bytes, 16 to 1048576 (default 4096)")
      ->check(CLI::Range(16, 1048576))
      ->option_text("N")
      ->group(transport);

  const char* secure = "Secure HiSLIP (2.0: TLS, then SASL authentication)";
  app->add_flag("--tls", o.tls,
                "with --hislip, offer the secure connection: TLS with the --cert/--key pair, or "
                "a self-signed one made at first use and kept (its fingerprint is printed on "
                "standard error)")
      ->group(secure);
  app->add_option("--cert", o.certFile, "the TLS certificate (PEM), with --key")
      ->option_text("FILE")
      ->group(secure);
  app->add_option("--key", o.keyFile, "the TLS certificate's private key (PEM)")
      ->option_text("FILE")
      ->group(secure);
  app->add_flag("--require-encryption", o.requireEncryption,
                "with --hislip, serve only encrypted, authenticated sessions (implies --tls): "
                "HiSLIP 1.x clients are refused, and nothing acts on a supply before a session "
                "has authenticated")
      ->group(secure);
  app->add_option("--users", o.usersFile,
                  "who may authenticate: SCRAM-SHA-256 verifiers and client certificates, one "
                  "user a line, never a password (written by --add-user)")
      ->option_text("FILE")
      ->group(secure);
  app->add_flag("--anonymous", o.anonymous, "let anyone in with SASL ANONYMOUS too")->group(secure);
  app->add_option("--add-user", o.addUser,
                  "write NAME's SCRAM verifier into --users FILE and exit; the secret is asked "
                  "without echo on a terminal, else read as one line of standard input")
      ->option_text("NAME")
      ->group(secure);
  app->add_option("--client-cert", o.clientCert,
                  "with --add-user, let NAME in with this client certificate (EXTERNAL) instead "
                  "of a secret")
      ->option_text("FILE")
      ->group(secure);

  const char* model = "Model";
  app->add_option("--load", o.loadOhms, "load resistor, 0.001 to 1e9 ohms (default 10)")
      ->check(CLI::Range(0.001, 1e9))
      ->option_text("OHMS")
      ->group(model);
  app->add_option("--time-scale", o.timeScale,
                  "simulated seconds per real second, 0 to 1e6 (default 1); 0 stops the clock, "
                  "so only SIM:ADVANCE moves it")
      ->check(CLI::Range(0.0, 1e6))
      ->option_text("X")
      ->group(model);

  const char* faults = "Faults from the start (switchable later with SIM: lines)";
  app->add_option("--delay", o.faults.delayMs,
                  "send every reply MS milliseconds late (0 to 600000)")
      ->check(CLI::Range(0, 600000))
      ->option_text("MS")
      ->group(faults);
  app->add_flag("--silent", o.faults.silent, "run queries but send no replies")->group(faults);
  app->add_flag("--garbage", o.faults.garbage, "answer every query with a garbage line")
      ->group(faults);
  app->add_flag("--hislip-drop-async", o.hislipDropAsync,
                "with --hislip, close each session's async channel once it is set up")
      ->group(faults);
  app->add_option("--drop-after", o.faults.dropAfter,
                  "close each new connection after its Nth line (0: at once)")
      ->check(CLI::Range(0L, 1'000'000'000L))
      ->option_text("N")
      ->group(faults);
  app->add_flag("--adapter-silent", o.adapterSilent,
                "with --prologix: the adapter takes every command and answers none")
      ->group(faults);
  app->add_option("--adapter-delay", o.adapterDelayMs,
                  "with --prologix: the adapter sends everything MS milliseconds late (0 to 600000)")
      ->check(CLI::Range(0, 600000))
      ->option_text("MS")
      ->group(faults);
  app->add_option_function<int>(
         "--error", [&o](const int& bits) { o.faults.errorBits = static_cast<std::uint8_t>(bits); },
         "put these event status bits (1 to 255) on with the first command")
      ->check(CLI::Range(1, 255))
      ->option_text("BITS")
      ->group(faults);
  app->add_flag("--no-short-packet", o.faults.noShortPacket,
                "USB: pad every reply to whole packets and send no short packet after it")
      ->group(faults);
  app->add_flag("--wrong-tag", o.faults.wrongTag, "USB: answer with a bTag other than the request's")
      ->group(faults);
  app->add_flag("--stall", o.faults.stall, "USB: stall the bulk-in endpoint instead of answering")
      ->group(faults);

  const char* replay = "Replaying a recording";
  app->add_option("--replay", o.replay,
                  "serve this recording as the instrument over TCP, --pty, --vxi11 or --hislip: "
                  "each client's lines must be the next ones of a recorded session and get its "
                  "recorded replies; a mismatch is reported on standard error and makes the exit "
                  "status 1; SIM: lines, and with --replay-lenient what the recording lacks, go "
                  "to the simulated supply behind it")
      ->option_text("FILE")
      ->group(replay);
  app->add_flag("--replay-timing", o.replayTiming,
                "with --replay, send each reply as late as the recorded one came")
      ->group(replay);
  app->add_flag("--replay-lenient", o.replayLenient,
                "with --replay, answer a query that matches any recorded one with its reply, "
                "and leave everything else to the simulated supply; no mismatches")
      ->group(replay);

  app->add_flag("--verbose", o.verbose,
                "log connections, every line received, every reply and refused SIM: lines on "
                "standard error (nothing is logged without it)")
      ->group("Other");
  return app;
}

}  // namespace

std::string helpText() {
  Options unused;
  return makeApp(unused)->help();
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
  Options o;
  auto app = makeApp(o);
  try {
    app->parse(argc, argv);
    o.portGiven = app->count("--port") > 0;
  } catch (const CLI::CallForHelp&) {
    o.help = true;
    return o;
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return std::nullopt;
  }
  // The ways of serving a supply; at most one is chosen (none: TCP). The
  // adapter of --prologix is on TCP or, with --pty, on a pseudo-terminal.
  // --vxi11 and --hislip serve the same devices side by side (one lock each).
  const std::pair<bool, const char*> modes[] = {{o.pty && !o.prologix, "--pty"},
                                               {o.vxi11 || o.hislip, o.vxi11 ? "--vxi11" : "--hislip"},
                                               {o.prologix, "--prologix"},
                                               {!o.usbtmcDir.empty(), "--usbtmc"}};
  std::string chosen;
  for (const auto& [on, name] : modes) {
    if (!on) continue;
    if (!chosen.empty()) {
      error = chosen + " and " + name + " exclude each other";
      return std::nullopt;
    }
    chosen = name;
  }
  if (o.mdns && o.pty) {
    error = "--mdns announces network services, and --pty serves none";
    return std::nullopt;
  }
  if (o.httpPort >= 0 && (o.pty || o.prologix || !o.usbtmcDir.empty())) {
    error = "--http serves a LAN instrument's pages: over TCP, --vxi11 or --hislip only";
    return std::nullopt;
  }
  if (o.prologix && o.count > 30) {
    error = "--prologix serves at most 30 supplies (GPIB addresses 1 to 30)";
    return std::nullopt;
  }
  if ((o.adapterSilent || o.adapterDelayMs != 0) && !o.prologix) {
    error = "--adapter-silent and --adapter-delay need --prologix";
    return std::nullopt;
  }
  // The secure connection: its options need one another, and --hislip.
  if (o.requireEncryption) o.tls = true;
  const std::pair<bool, const char*> needs[] = {
      {!o.addUser.empty() && o.usersFile.empty(), "--add-user needs --users FILE"},
      {!o.clientCert.empty() && o.addUser.empty(), "--client-cert goes with --add-user"},
      {o.tls && !o.hislip && o.addUser.empty(), "--tls and --require-encryption need --hislip"},
      {(!o.certFile.empty() || !o.keyFile.empty()) && !o.tls,
       "--cert and --key need --tls or --require-encryption"},
      {o.certFile.empty() != o.keyFile.empty(), "--cert and --key go together"},
      {(!o.usersFile.empty() || o.anonymous) && !o.tls && o.addUser.empty(),
       "--users and --anonymous need --tls or --require-encryption"},
      {o.requireEncryption && o.usersFile.empty() && !o.anonymous,
       "--require-encryption: say who may authenticate with --users FILE or --anonymous"},
  };
  for (const auto& [wrong, why] : needs) {
    if (wrong) {
      error = why;
      return std::nullopt;
    }
  }
  if ((o.replayTiming || o.replayLenient) && o.replay.empty()) {
    error = "--replay-timing and --replay-lenient need --replay";
    return std::nullopt;
  }
  if (!o.replay.empty() && (o.prologix || !o.usbtmcDir.empty())) {
    error = std::string("--replay serves over TCP, --pty, --vxi11 and --hislip, not ") +
            (o.prologix ? "--prologix" : "--usbtmc");
    return std::nullopt;
  }
  if (!o.replay.empty() && o.count != 1) {
    error = "--replay serves one recorded instrument; --count must be 1";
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
