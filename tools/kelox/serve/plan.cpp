#include "serve/plan.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "errors.hpp"

namespace kelox::tool::serve {

namespace {

constexpr std::size_t kMaxResources = 64;
constexpr int kHislipPort = 4880;
constexpr int kPortMapperPort = 111;

// The protocols and what makes a client prove who it is on them (null:
// nothing does). HiSLIP does with --require-encryption: TLS, then SASL
// against the users file.
struct ProtocolRow {
  const char* name;
  bool ServePlan::*enabled;
  bool ServePlan::*authenticates;
};
constexpr ProtocolRow protocols[] = {
    {"HiSLIP", &ServePlan::hislip, &ServePlan::requireEncryption},
    {"VXI-11", &ServePlan::vxi11, nullptr},
    {"the raw socket", &ServePlan::socket, nullptr},
};

bool sameResource(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The host part of the names: the listen address, a wildcard as loopback
// (as kelox-sim prints it), IPv6 in brackets.
std::string nameHost(const std::string& listen) {
  std::string host = listen;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

CLI::App* addServeCommand(CLI::App& app, ServeOptions& o) {
  auto* serve = app.add_subcommand(
      "serve",
      "share instruments on the network: each becomes a HiSLIP, VXI-11 and raw socket instrument");
  serve->add_option(
      "-r,--resource", o.resources,
      "an instrument to serve, any resource the VISA opens (repeatable; default: the common -r, "
      "--sim or $KELOX_RESOURCE); the i-th is hislip<i> and inst<i>");
  serve->add_flag("--hislip", o.hislip, "serve HiSLIP (hislip0, hislip1 ... on one port)");
  serve->add_flag("--vxi11", o.vxi11, "serve VXI-11 (inst0, inst1 ... behind one port mapper)");
  serve->add_flag("--socket", o.socket, "serve a raw socket port for each instrument");
  serve->add_flag("--mdns", o.mdns,
                  "announce the services by multicast DNS, with each instrument's identity");
  serve->add_option("--listen", o.listen,
                    "numeric address to listen on (default 127.0.0.1); any other needs --allow");
  serve
      ->add_option(
          "--port", o.port,
          "the first port: HiSLIP's, then one raw socket port per instrument (default: HiSLIP 4880 "
          "when free, the rest free ones; 0: free ones)")
      ->check(CLI::Range(0, 65535));
  serve->add_option(
      "--allow", o.allow,
      "off loopback: clients from ADDR/PREFIX are admitted (repeatable; loopback always is)");
  serve->add_flag("--off-when-abandoned", o.offWhenAbandoned,
                  "when the client that switched the output on goes without closing its session "
                  "(its connection lost), switch the output off");
  serve->add_option("--record", o.record,
                    "record every client's exchanges with the instruments into FILE");
  serve
      ->add_option("--max-clients", o.maxClients,
                   "connections of each port, and clients of each instrument, at once (default 64)")
      ->check(CLI::Range(1, 1024));
  serve
      ->add_option("--idle-timeout", o.idleTimeout,
                   "close a client connection idle this many seconds (default 0: never, since a "
                   "driver session may rightly sit idle for hours)")
      ->check(CLI::Range(0.0, 604800.0));
  serve
      ->add_option("--http", o.httpPort,
                   "serve the LXI web pages (the identification document describing every "
                   "instrument, and a welcome page) on this port (0: a free one; with --mdns a "
                   "free one by default); prints the document's URL after the names")
      ->check(CLI::Range(0, 65535))
      ->option_text("PORT");
  serve->add_flag("--tls", o.tls,
                  "offer HiSLIP's secure connection: TLS with --cert/--key, or a self-signed "
                  "certificate made at first use and kept (its fingerprint printed)");
  serve->add_option("--cert", o.certFile, "HiSLIP's TLS certificate (PEM), with --key")
      ->option_text("FILE");
  serve->add_option("--key", o.keyFile, "the TLS certificate's private key (PEM)")
      ->option_text("FILE");
  serve->add_flag("--require-encryption", o.requireEncryption,
                  "HiSLIP serves only encrypted, authenticated sessions (implies --tls); 1.x "
                  "clients are refused");
  serve
      ->add_option("--users", o.usersFile,
                   "who may authenticate over HiSLIP: SCRAM-SHA-256 verifiers and client "
                   "certificates, never a password (written by --add-user)")
      ->option_text("FILE");
  serve->add_flag("--anonymous", o.anonymous, "let anyone in with SASL ANONYMOUS too");
  serve
      ->add_option("--add-user", o.addUser,
                   "write NAME's SCRAM verifier into --users FILE and exit (the secret asked "
                   "without echo, or one line of standard input)")
      ->option_text("NAME");
  serve
      ->add_option("--client-cert", o.clientCert,
                   "with --add-user, let NAME in with this client certificate instead")
      ->option_text("FILE");
  serve->footer(
      "Without --hislip, --vxi11 or --socket all three are served. The names print one a line,\n"
      "as kelox-sim prints its own; Ctrl-C ends it. Many clients share an instrument: each\n"
      "client's exchange (a query and its reply) is whole before the next client's begins.\n"
      "Off loopback the raw socket and VXI-11 have no authentication: any admitted client may\n"
      "change settings and switch the output. HiSLIP has with --require-encryption (TLS, then\n"
      "SASL against --users FILE).\n\n"
      "Examples:\n"
      "  kelox serve -r USB0::0x1234::0x5678::0001::INSTR\n"
      "  kelox serve -r GPIB0::5::INSTR -r ASRL/dev/ttyUSB0::INSTR --hislip\n"
      "  kelox serve -r GPIB0::5::INSTR --listen 0.0.0.0 --allow 192.168.7.0/24 "
      "--off-when-abandoned");
  return serve;
}

ServePlan planServe(const ServeOptions& o, const std::string& fallback, int timeoutMs) {
  ServePlan plan;
  plan.resources = o.resources;
  if (plan.resources.empty()) {
    if (fallback.empty())
      throw UsageError("no instrument: give -r RESOURCE, set KELOX_RESOURCE, or use --sim");
    plan.resources.push_back(fallback);
  }
  if (plan.resources.size() > kMaxResources)
    throw UsageError("at most " + std::to_string(kMaxResources) + " instruments (-r) at once");
  for (std::size_t i = 0; i < plan.resources.size(); ++i) {
    if (plan.resources[i].empty()) throw UsageError("-r: an empty resource name");
    for (std::size_t j = 0; j < i; ++j)
      if (sameResource(plan.resources[i], plan.resources[j]))
        throw UsageError("-r " + plan.resources[i] +
                         " is given twice: one instrument is served once");
  }

  plan.hislip = o.hislip;
  plan.vxi11 = o.vxi11;
  plan.socket = o.socket;
  if (!plan.hislip && !plan.vxi11 && !plan.socket) plan.hislip = plan.vxi11 = plan.socket = true;
  plan.mdns = o.mdns;

  unsigned char probe[16];
  if (inet_pton(AF_INET, o.listen.c_str(), probe) != 1 &&
      inet_pton(AF_INET6, o.listen.c_str(), probe) != 1)
    throw UsageError("--listen " + o.listen + ": not a numeric IPv4 or IPv6 address");
  plan.listen = o.listen;
  plan.loopback = isLoopback(o.listen);

  std::vector<Network> networks;
  for (const std::string& text : o.allow) networks.push_back(parseNetwork(text));
  if (!plan.loopback && networks.empty())
    throw UsageError(
        "--listen " + o.listen +
        ": say which clients may use the instruments with --allow ADDR/PREFIX "
        "(e.g. --allow 192.168.7.0/24; --allow 0.0.0.0/0 --allow ::/0 admits everyone)");
  plan.admission = AdmissionList(std::move(networks));

  // Ports in order: HiSLIP's, then each instrument's raw socket.
  const std::size_t count = plan.resources.size();
  int next = o.port;
  if (o.port < 0) {
    plan.hislipPort = kWellKnownElseFree;
  } else {
    plan.hislipPort = o.port;
    if (plan.hislip && o.port > 0) ++next;
    if (o.port > 0 && plan.socket && next + static_cast<int>(count) - 1 > 65535)
      throw UsageError("--port " + std::to_string(o.port) +
                       ": the raw socket ports would pass 65535");
  }
  if (plan.socket)
    for (std::size_t i = 0; i < count; ++i)
      plan.socketPorts.push_back(next > 0 ? next + static_cast<int>(i) : kFreePort);

  plan.offWhenAbandoned = o.offWhenAbandoned;
  plan.record = o.record;
  plan.timeoutMs = timeoutMs;
  plan.maxClients = o.maxClients;
  plan.idleTimeout =
      std::chrono::milliseconds(static_cast<long long>(std::ceil(o.idleTimeout * 1000.0)));
  // What is announced is described: --mdns serves the pages it announces.
  plan.httpPort = o.httpPort >= 0 ? o.httpPort : plan.mdns ? kFreePort : -1;

  // HiSLIP's secure connection: its options need one another, and HiSLIP.
  plan.requireEncryption = o.requireEncryption;
  plan.tls = o.tls || o.requireEncryption;
  plan.anonymous = o.anonymous;
  plan.certFile = o.certFile;
  plan.keyFile = o.keyFile;
  plan.usersFile = o.usersFile;
  const std::pair<bool, const char*> needs[] = {
      {plan.tls && !plan.hislip, "--tls and --require-encryption are HiSLIP's: serve --hislip"},
      {o.certFile.empty() != o.keyFile.empty(), "--cert and --key go together"},
      {!o.certFile.empty() && !plan.tls, "--cert and --key need --tls or --require-encryption"},
      {(!o.usersFile.empty() || o.anonymous) && !plan.tls,
       "--users and --anonymous need --tls or --require-encryption"},
      {plan.requireEncryption && o.usersFile.empty() && !o.anonymous,
       "--require-encryption: say who may authenticate with --users FILE or --anonymous"},
      {!o.clientCert.empty(), "--client-cert goes with --add-user"},
  };
  for (const auto& [wrong, why] : needs)
    if (wrong) throw UsageError(why);
  return plan;
}

void checkAddUser(const ServeOptions& o) {
  if (o.usersFile.empty()) throw UsageError("--add-user needs --users FILE");
}

std::vector<std::string> safetyWarnings(const ServePlan& plan) {
  std::vector<std::string> warnings;
  if (plan.loopback) {
    if (!plan.admission.networks().empty())
      warnings.push_back("--allow has no effect on loopback: only this machine can connect");
    return warnings;
  }
  std::string admitted;
  for (const Network& n : plan.admission.networks())
    admitted += (admitted.empty() ? "" : ", ") + n.text;
  warnings.push_back("listening on " + plan.listen + ": clients from " + admitted +
                     " (and this machine) may use the instruments");
  std::string open;
  int openCount = 0;
  for (const ProtocolRow& p : protocols) {
    if (!(plan.*p.enabled) || (p.authenticates && plan.*p.authenticates)) continue;
    open += (open.empty() ? "" : ", ") + std::string(p.name);
    ++openCount;
  }
  if (openCount > 0)
    warnings.push_back(
        open + (openCount == 1 ? " has" : " have") +
        " no authentication: any client admitted may change the settings and switch the output");
  return warnings;
}

std::vector<std::string> servedNames(const ServePlan& plan, const BoundPorts& ports) {
  const std::string host = nameHost(plan.listen);
  const std::size_t count = plan.resources.size();
  std::vector<std::string> names;
  if (plan.hislip) {
    const std::string port = ports.hislip == kHislipPort ? "" : "," + std::to_string(ports.hislip);
    for (std::size_t i = 0; i < count; ++i)
      names.push_back("TCPIP0::" + host + "::hislip" + std::to_string(i) + port + "::INSTR");
  }
  if (plan.vxi11) {
    const std::string& vxi11Host = ports.vxi11Host.empty() ? host : ports.vxi11Host;
    for (std::size_t i = 0; i < count; ++i)
      names.push_back("TCPIP0::" + vxi11Host + "::inst" + std::to_string(i) + "::INSTR");
  }
  if (plan.socket)
    for (const int port : ports.sockets)
      names.push_back("TCPIP0::" + host + "::" + std::to_string(port) + "::SOCKET");
  if (plan.vxi11 && ports.portMapper != kPortMapperPort)
    names.push_back("KELOX_VXI11_PORTMAPPER_PORT=" + std::to_string(ports.portMapper));
  return names;
}

}  // namespace kelox::tool::serve
