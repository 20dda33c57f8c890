// kelox: look at and nudge a supply from the shell, or from a browser with
// `kelox panel`. Every command is its own driver session.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <CLI/CLI.hpp>

#include "aliases.hpp"
#include "commands.hpp"
#include "credentials.hpp"
#include "errors.hpp"
#include "json_output.hpp"
#include "panel/panel.hpp"
#include "rack.hpp"
#include "sequence.hpp"
#include "serve/serve.hpp"
#include "sim_launch.hpp"
#include "terminal.hpp"
#include "trace.hpp"
#include "units.hpp"

namespace kt = kelox::tool;

namespace {

// --timeout: milliseconds, or with a unit ("2s", "500ms").
int parseTimeout(const std::string& text) {
  double ms = 0;
  if (kt::parseNumber(text, ms)) {
  } else {
    ms = kt::parseQuantity(text, kt::Unit::Second) * 1000.0;
  }
  if (ms < 0 || ms > 3.6e6) throw kt::UsageError("--timeout: 0 to 3600000 ms");
  return static_cast<int>(ms + 0.5);
}

double parseSeconds(const std::string& what, const std::string& text) {
  try {
    return kt::parseQuantity(text, kt::Unit::Second);
  } catch (const kt::UsageError& e) {
    throw kt::UsageError(what + ": " + e.what());
  }
}

void reportError(bool json, const std::string& message, ViStatus status, ViInt32 instrumentError) {
  std::fprintf(stderr, "kelox: %s\n", message.c_str());
  if (json) {
    nlohmann::json error = {{"error", message}};
    if (status != 0) {
      error["status"] = status;
      error["status_name"] = kt::statusName(status);
    }
    if (instrumentError != 0) error["instrument_error"] = instrumentError;
    std::printf("%s\n", kt::jsonLine(error).c_str());
  }
}

// The first word where a command belongs when it names none of them
// ("bogus"), or "" when the command line has a known command or none.
std::string unknownCommand(int argc, char** argv, CLI::App& app) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return {};
    if (!word.empty() && word[0] == '-') {
      for (const char* takesValue : {"-r", "--resource", "--timeout", "--check", "--bench", "--record"})
        if (word == takesValue) ++i;
      continue;
    }
    for (const CLI::App* sub : app.get_subcommands({}))
      if (sub->check_name(word)) return {};
    return word;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kelox: command line and front panel for kelox_32 power supplies"};
  app.set_version_flag("--version", "kelox " + kt::toolVersion());
  app.require_subcommand(1);
  app.footer("Examples:\n  kelox --sim measure\n  kelox -r TCPIP0::127.0.0.1::5025::SOCKET set voltage 12V\n\n"
             "See kelox <command> --help, and man kelox.");

  std::vector<std::string> resources;
  std::string timeout, benchFile;
  bool json = false, verbose = false, reset = false, privateSim = false;
  app.add_option("-r,--resource", resources,
                 "VISA resource name or alias (default: $KELOX_RESOURCE); repeat it for several supplies "
                 "(set, measure --log, sequence load/run/stop, serve)")
      ->allow_extra_args(false);
  app.add_option("--bench", benchFile, "the supplies named in a file, one resource name or alias a line");
  app.add_option("--timeout", timeout, "I/O time-out of the session, ms or with a unit (2s)");
  app.add_flag("--reset", reset, "reset the instrument when opening (turns the output off)");
  app.add_flag("--json", json, "print the result as one JSON object");
  app.add_flag("-v,--verbose", verbose, "trace the instrument I/O on standard error");
  app.add_flag("--sim", privateSim, "run this command on a private simulator");
  std::string recordFile;
  app.add_option("--record", recordFile,
                 "append every exchange of the instrument sessions to FILE (JSON Lines; see kelox trace)");
  std::string checkMode = "sets";
  app.add_option("--check", checkMode,
                 "event-status check after: sets (default: a set is checked, a read is one round trip), "
                 "all (every exchange: a read is three round trips), off");

  auto* identify = app.add_subcommand("identify", "manufacturer, model, serial, firmware and driver revision");
  identify->footer("Example:\n  kelox identify");
  auto* reset_ = app.add_subcommand("reset", "reset the instrument (output off, default settings)");
  reset_->footer("Example:\n  kelox reset");
  auto* selfTest = app.add_subcommand("self-test", "run the instrument's self-test");
  selfTest->footer("Example:\n  kelox self-test");
  auto* errors = app.add_subcommand("errors", "the instrument's last error number (reading clears it)");
  errors->footer("Example:\n  kelox errors");

  std::vector<std::string> getNames;
  bool list = false, markdown = false;
  auto* get = app.add_subcommand("get", "read settings (all of them without a name)");
  get->add_option("setting", getNames, "setting names, see --list");
  get->add_flag("--list", list, "list the setting names, their values and meaning");
  get->add_flag("--markdown", markdown, "with --list: as a Markdown table")->needs("--list");
  get->footer("Examples:\n  kelox get voltage\n  kelox get ovp.level ovp.tripped\n  kelox get --list");

  std::string setName;
  std::vector<std::string> setValues;
  auto* set = app.add_subcommand("set", "change a setting, then read it back");
  set->add_option("setting", setName, "setting name, see kelox get --list")->required();
  set->add_option("value", setValues, "value or values, with units where they apply")->required();
  std::string settle;
  set->add_option("--settle", settle, "wait this long (s, or with a unit: 200ms) before reading the setting back");
  set->footer("Examples:\n  kelox set voltage 12V\n  kelox set current 500mA\n  kelox set voltage_limits 0 30V\n"
              "  kelox set output on\n  kelox set display UOUT IOUT");

  std::string watch;
  std::string logFile, interval = "1", duration = "0";
  auto* measure = app.add_subcommand("measure", "measured voltage, current, power and output mode");
  auto* watchOption =
      measure->add_option("--watch", watch, "repeat in place every INTERVAL seconds (default 0.5) until Ctrl-C")
          ->expected(0, 1);
  measure->add_option("--log", logFile, "write a timestamped CSV file");
  measure->add_option("--interval", interval, "with --log: seconds between samples (default 1)")->needs("--log");
  measure->add_option("--duration", duration, "with --log: seconds to log (default: until Ctrl-C)")->needs("--log");
  measure->add_option("--settle", settle, "wait this long (s, or with a unit) before the first reading");
  std::string reconnect;
  measure->add_option("--reconnect", reconnect,
                      "with --log: through a lost connection write a gap row and try again, giving up "
                      "after this many seconds without the instrument (default: give up at once)")
      ->needs("--log");
  bool overwrite = false;
  measure->add_flag("--overwrite", overwrite, "with --log: replace an existing file")->needs("--log");
  measure->footer("Examples:\n  kelox measure\n  kelox measure --watch 0.2\n"
                  "  kelox measure --log run.csv --interval 1 --duration 3600");

  auto* sequence = app.add_subcommand("sequence", "load, run, stop and follow the sequencer");
  sequence->require_subcommand(1);
  sequence->footer("Examples:\n  kelox sequence load ramp.csv\n  kelox sequence run --wait\n"
                   "  kelox sequence status\n\nSee kelox sequence <command> --help.");
  std::string seqFile;
  bool seqWait = false;
  auto* seqLoad = sequence->add_subcommand("load", "store the steps of a CSV file");
  seqLoad->add_option("file", seqFile,
                      "CSV with columns step, voltage, current, time and (optional, NF without it) "
                      "function; quotes, ';' and a BOM as spreadsheets save them; a regular file or a "
                      "pipe, at most " + std::to_string(kt::kSequenceFileMax >> 20) + " MiB")
      ->required();
  seqLoad->footer("The run range becomes the file's first to last step. The instrument's steps cannot be read\n"
                  "back, so a file must hold every step of that range: one with a gap is refused, naming\n"
                  "the missing steps, and nothing is sent.\n\n"
                  "Example:\n  kelox sequence load ramp.csv\n\nramp.csv:\n  step,voltage,current,time,function\n"
                  "  1,0V,1A,0.5,NF\n  2,12V,1A,2s,RU\n  3,12V,1A,1,NF");
  auto* seqRun = sequence->add_subcommand("run", "run the range from its first step");
  seqRun->add_flag("--wait", seqWait, "wait for the end, with progress; Ctrl-C stops the run");
  seqRun->footer("Example:\n  kelox sequence run --wait");
  auto* seqStop = sequence->add_subcommand("stop", "stop a run");
  seqStop->footer("Example:\n  kelox sequence stop");
  auto* seqStatus = sequence->add_subcommand("status", "state, step, pass and progress of the run");
  seqStatus->footer("Example:\n  kelox sequence status");

  std::string rawLine;
  auto* raw = app.add_subcommand("raw", "send one line of the command language (a query when it ends in ?)");
  bool rawInteractive = false;
  auto* rawLineOption = raw->add_option("line", rawLine, "the line");
  raw->add_flag("-i,--interactive", rawInteractive,
                "a session: one line at a time from the terminal (editing, history) or a pipe, "
                "a reply per query; Ctrl-D ends")
      ->excludes(rawLineOption);
  raw->footer("Examples:\n  kelox raw \"USET?\"\n  kelox raw \"USET 5\"\n  kelox raw -i");

  auto* list_ = app.add_subcommand("list", "the instruments the VISA finds (serial, USB, network, GPIB boards)");
  bool listAliases = false, listDetails = false;
  list_->add_flag("--aliases", listAliases, "name each instrument that has an alias by its alias");
  list_->add_flag("--details", listDetails,
                  "each LAN instrument once, with all its names, manufacturer, model, serial and firmware "
                  "(announced, or from its identification document)");
  list_->footer("KELOX_VISA_DISCOVERY=off keeps the search off the network.\nExamples:\n  kelox list\n"
                "  kelox list --details\n  kelox --json list");

  auto* alias = app.add_subcommand("alias", "names for resources (psu1 for TCPIP0::192.0.2.10::5025::SOCKET), "
                                             "kept in the VISA's configuration file");
  alias->require_subcommand(1);
  alias->footer("Examples:\n  kelox alias add psu1 TCPIP0::192.0.2.10::5025::SOCKET\n  kelox -r psu1 measure\n"
                "  kelox alias list\n  kelox alias remove psu1\n\n"
                "A name begins with a letter and holds letters, digits, '_' and '-' (at most 64); an interface\n"
                "keyword with a number (ASRL1, GPIB0) is a resource name's beginning and cannot be one.\n"
                "The file is $XDG_CONFIG_HOME/kelox/visa.conf (else ~/.config/kelox/visa.conf).");
  std::string aliasName, aliasResource;
  bool aliasReplace = false;
  auto* aliasAddCmd = alias->add_subcommand("add", "give a resource a name");
  aliasAddCmd->add_option("name", aliasName, "the alias")->required();
  aliasAddCmd->add_option("resource", aliasResource, "its VISA resource name")->required();
  aliasAddCmd->add_flag("--replace", aliasReplace, "change an alias that exists");
  auto* aliasRemoveCmd = alias->add_subcommand("remove", "take an alias out of your file");
  aliasRemoveCmd->add_option("name", aliasName, "the alias")->required();
  auto* aliasListCmd = alias->add_subcommand("list", "the aliases in force, each with where it is declared");

  auto* sim = app.add_subcommand("sim", "run the bundled simulator in the foreground; it prints its resource name");
  sim->prefix_command();
  sim->footer("Options after sim go to kelox-sim; its own help follows.\nExample:\n"
              "  kelox sim                    # prints e.g. TCPIP0::127.0.0.1::40591::SOCKET; Ctrl-C ends it\n"
              "  export KELOX_RESOURCE=TCPIP0::127.0.0.1::40591::SOCKET   # in another shell");

  kt::CredentialOptions credential;
  std::string removeName;
  auto* credentials = app.add_subcommand("credentials", "the credential store of secure HiSLIP connections");
  credentials->require_subcommand(1);
  auto* credAdd = credentials->add_subcommand("add", "add an entry; its secret is asked (without echo) or read from standard input");
  credAdd->add_option("name", credential.name, "the entry's name, as in TCPIP0::NAME@host::hislip0::INSTR")->required();
  credAdd->add_option("--user", credential.user, "the user to authenticate as");
  credAdd->add_option("--mechanism", credential.mechanism,
                      "the one SASL mechanism to use (default: the best both sides have)");
  credAdd->add_option("--ca", credential.ca, "trust certificates signed by this CA file (PEM)");
  credAdd->add_option("--fingerprint", credential.fingerprint, "trust exactly this certificate (SHA256:...)");
  credAdd->add_flag("--trust-first-use", credential.trustFirstUse,
                    "keep the certificate met at the first connection in the known-hosts file, refuse another later");
  credAdd->add_option("--cert", credential.cert, "a client certificate (PEM), for EXTERNAL");
  credAdd->add_option("--key", credential.key, "its private key (PEM)");
  credAdd->add_option("--secret-command", credential.secretCommand,
                      "a command that prints the secret (a keyring's), run at each connection, instead of a stored secret");
  auto* credList = credentials->add_subcommand("list", "the entries, without their secrets");
  auto* credRemove = credentials->add_subcommand("remove", "remove an entry");
  credRemove->add_option("name", removeName, "the entry's name")->required();
  credentials->footer("The store is $XDG_CONFIG_HOME/kelox/credentials (else ~/.config/kelox/credentials),\n"
                      "or the file KELOX_VISA_CREDENTIALS names; it must stay private (mode 0600).\nExamples:\n"
                      "  kelox credentials add lab --user alice --fingerprint SHA256:9f86d081...\n"
                      "  kelox -r TCPIP0::lab@192.0.2.10::hislip0::INSTR identify\n"
                      "  kelox credentials list");

  auto* trace = app.add_subcommand("trace", "show and compare recorded sessions (--record, KELOX_VISA_RECORD)");
  trace->require_subcommand(1);
  trace->footer("Examples:\n  kelox --record run.jsonl measure\n  kelox trace show run.jsonl\n"
                "  kelox trace diff golden.jsonl run.jsonl\n  kelox trace pcap run.jsonl run.pcapng\n\n"
                "See kelox trace <command> --help.");
  std::string traceFile, traceOther, pcapOut;
  bool traceTiming = false;
  auto* traceShow = trace->add_subcommand("show", "the recording as a transcript (--json: its records)");
  traceShow->add_option("file", traceFile, "a recording")->required();
  traceShow->footer("Each line: time of day, session, exchange number, operation, -> what was sent or\n"
                    "<- what came (escaped: \\n, \\xNN), END where the interface marked it, the status in\n"
                    "words and the duration.\n\nExample:\n  kelox trace show run.jsonl");
  auto* traceDiff = trace->add_subcommand("diff", "the first exchange where two recordings differ, and a summary");
  traceDiff->add_option("a", traceFile, "a recording")->required();
  traceDiff->add_option("b", traceOther, "the recording to compare it with")->required();
  traceDiff->add_flag("--timing", traceTiming,
                      "compare durations too: differ by more than 1 ms and more than half the longer");
  traceDiff->footer("Sessions are paired in the order they opened; resources and times are not compared.\n"
                    "Exit status 0: the same, 1: different, 2: a file unreadable or damaged.\n\n"
                    "Example:\n  kelox trace diff golden.jsonl run.jsonl");
  auto* tracePcap = trace->add_subcommand("pcap", "the SOCKET sessions as TCP packets in a pcapng file (Wireshark)");
  tracePcap->add_option("file", traceFile, "a recording")->required();
  tracePcap->add_option("out", pcapOut, "the pcapng file to write")->required();
  tracePcap->footer("Synthesised: a handshake at the open, a segment for each call's bytes each way, FINs at\n"
                    "the close. VXI-11 and HiSLIP sessions are left out (a recording keeps their messages,\n"
                    "not the protocol's calls).\n\nExample:\n  kelox trace pcap run.jsonl run.pcapng");

  kt::PanelOptions panelOptions;
  auto* panel = app.add_subcommand("panel", "serve the front panel in the browser");
  panel->add_option("--port", panelOptions.port, "TCP port (default 0: a free one)");
  panel->add_option("--listen", panelOptions.listen,
                    "address to listen on (default 127.0.0.1); any other than loopback is served over HTTPS");
  panel->add_option("--cert", panelOptions.certFile,
                    "certificate (PEM) for HTTPS, also on loopback (default off loopback: a self-signed one "
                    "made at first use and kept in $XDG_CONFIG_HOME/kelox or ~/.config/kelox)");
  panel->add_option("--key", panelOptions.keyFile, "with --cert: its private key (PEM)");
  panel->add_option("--allow-host", panelOptions.allowHosts,
                    "a name the browser may use for this machine (repeatable; off loopback the host name, "
                    "its addresses and the listen address are allowed already)");
  panel->add_flag("--insecure-http", panelOptions.insecureHttp,
                  "with --listen: serve plain HTTP, so that the token and the settings cross the network in the clear");
  panel->footer("Examples:\n  kelox panel -r TCPIP0::127.0.0.1::5025::SOCKET\n"
                "  kelox panel --listen 0.0.0.0 --port 8443 --allow-host bench.example.org\n"
                "Open the URL it prints; it carries the access token, which the page keeps in a cookie\n"
                "after the first load (the URL works once). Off loopback it also prints the SHA-256\n"
                "fingerprint of the certificate: compare it with what the browser shows.");

  kt::serve::ServeOptions serveOptions;
  auto* serve = kt::serve::addServeCommand(app, serveOptions);

  // The common options also work after the command.
  for (CLI::App* sub : app.get_subcommands({})) {
    sub->fallthrough();
    for (CLI::App* inner : sub->get_subcommands({})) inner->fallthrough();
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // kelox sim --help shows kelox-sim's options after its own.
    if (sim->parsed() && dynamic_cast<const CLI::CallForHelp*>(&e)) {
      std::fputs((app.help() + "\n").c_str(), stdout);
      std::fflush(stdout);
      return kt::execSimulator({"--help"});
    }
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    const std::string unknown = unknownCommand(argc, argv, app);
    bool jsonWanted = false;
    for (int i = 1; i < argc; ++i) jsonWanted = jsonWanted || std::string(argv[i]) == "--json";
    if (unknown.empty() && !jsonWanted) {
      app.exit(e);
      return kt::kExitUsage;
    }
    reportError(jsonWanted, unknown.empty() ? std::string(e.what())
                                            : "unknown command '" + unknown + "' (see kelox --help)",
                0, 0);
    return kt::kExitUsage;
  }
  if (sim->parsed() && !json) return kt::execSimulator(sim->remaining());
  if (verbose && !std::getenv("KELOX_VISA_TRACE")) return kt::execWithTrace(argv);

  kt::Context ctx;
  ctx.json = json;
  ctx.session.reset = reset;
  try {
    ctx.resources = resources;
    if (!benchFile.empty())
      for (const std::string& name : kt::readBenchFile(benchFile)) ctx.resources.push_back(name);
    if (ctx.resources.size() == 1) ctx.session.resource = ctx.resources[0];
    const bool takesSeveral = set->parsed() || (measure->parsed() && !logFile.empty()) || seqLoad->parsed() ||
                              seqRun->parsed() || seqStop->parsed() || serve->parsed() || panel->parsed();
    if (ctx.several() && !takesSeveral)
      throw kt::UsageError("several supplies go with set, measure --log, sequence load, run and stop, serve and panel; "
                           "give one -r for this command");
    // The common -r (or --bench) names serve's instruments when it names none itself.
    if (serve->parsed() && serveOptions.resources.empty() && ctx.several()) serveOptions.resources = ctx.resources;
    if (ctx.several() && privateSim) throw kt::UsageError("--sim is one private supply: leave out -r and --bench");
    if (!timeout.empty()) ctx.session.timeoutMs = parseTimeout(timeout);
    ctx.session.check = kt::parseCheckMode(checkMode);
    if (!settle.empty()) {
      ctx.settle = parseSeconds("--settle", settle);
      if (!(ctx.settle >= 0) || ctx.settle > 3600) throw kt::UsageError("--settle: 0 to 3600 s");
    }
    if (list || (get->parsed() && markdown)) return kt::listSettings(ctx, markdown);
    if (traceShow->parsed()) return kt::traceShow(ctx, traceFile);
    if (traceDiff->parsed()) return kt::traceDiff(ctx, traceFile, traceOther, traceTiming);
    if (tracePcap->parsed()) return kt::tracePcap(ctx, traceFile, pcapOut);
    if (!recordFile.empty()) kt::recordSessions(recordFile);

    if (sim->parsed()) {
      // With --json the resource name comes as an object, so the simulator
      // runs as a child until Ctrl-C.
      kt::PrivateSimulator simulator(sim->remaining());
      kt::printResult(ctx, {{"resource", simulator.resource()}}, "");
      kt::catchStopSignals();
      while (!kt::stopRequested() && simulator.running()) kt::sleepUnlessStopped(std::chrono::milliseconds(100));
      return kt::kExitOk;
    }
    std::unique_ptr<kt::PrivateSimulator> privateSimulator;
    if (privateSim) {
      privateSimulator = std::make_unique<kt::PrivateSimulator>();
      ctx.session.resource = privateSimulator->resource();
      if (!json) std::fprintf(stderr, "kelox: private simulator at %s\n", ctx.session.resource.c_str());
    }
    if (identify->parsed()) return kt::identify(ctx);
    if (reset_->parsed()) return kt::reset(ctx);
    if (selfTest->parsed()) return kt::selfTest(ctx);
    if (errors->parsed()) return kt::errors(ctx);
    if (get->parsed()) return kt::getSettings(ctx, getNames);
    if (set->parsed()) return kt::setSetting(ctx, setName, setValues);
    if (measure->parsed()) {
      kt::LogOptions log;
      log.file = logFile;
      log.overwrite = overwrite;
      log.interval = parseSeconds("--interval", interval);
      log.duration = parseSeconds("--duration", duration);
      if (!reconnect.empty()) log.reconnect = parseSeconds("--reconnect", reconnect);
      const bool watching = watchOption->count() > 0;
      const double watchInterval = watching ? parseSeconds("--watch", watch.empty() ? "0.5" : watch) : 0;
      return kt::measure(ctx, watching, watchInterval, log);
    }
    if (seqLoad->parsed()) return kt::sequenceLoad(ctx, seqFile);
    if (seqRun->parsed()) return kt::sequenceRun(ctx, seqWait);
    if (seqStop->parsed()) return kt::sequenceStop(ctx);
    if (seqStatus->parsed()) return kt::sequenceStatus(ctx);
    if (list_->parsed()) return kt::listInstruments(ctx, listAliases, listDetails);
    if (aliasAddCmd->parsed()) return kt::aliasAdd(ctx, aliasName, aliasResource, aliasReplace);
    if (aliasRemoveCmd->parsed()) return kt::aliasRemove(ctx, aliasName);
    if (aliasListCmd->parsed()) return kt::aliasList(ctx);
    if (credAdd->parsed()) return kt::credentialsAdd(ctx, credential);
    if (credList->parsed()) return kt::credentialsList(ctx);
    if (credRemove->parsed()) return kt::credentialsRemove(ctx, removeName);
    if (raw->parsed()) return rawInteractive ? kt::rawInteractive(ctx) : kt::raw(ctx, rawLine);
    if (serve->parsed()) return kt::serve::runServe(serveOptions, ctx);
    if (panel->parsed()) {
      panelOptions.session = ctx.session;
      panelOptions.resources = ctx.resources;
      panelOptions.json = json;
      return kt::runPanel(panelOptions);
    }
  } catch (const kt::UsageError& e) {
    reportError(json, e.what(), 0, 0);
    return kt::kExitUsage;
  } catch (const kt::DriverError& e) {
    reportError(json, e.what(), e.status, e.instrumentError);
    return kt::kExitDriver;
  } catch (const std::exception& e) {
    reportError(json, e.what(), 0, 0);
    return kt::kExitDriver;
  }
  return kt::kExitUsage;
}
