// What kelox serve makes of its options: the options, the plan they make (protocols, ports,
// who is admitted, HiSLIP's secure connection), the safety rules (loopback unless --listen;
// off loopback an admission list is required and the protocols without authentication
// are named: HiSLIP is not with --require-encryption), and the names printed, one a line,
// as kelox-sim prints its own.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "serve/admission.hpp"

namespace kelox::tool::serve {

struct ServeOptions {
  std::vector<std::string> resources;  // -r, repeatable
  bool hislip = false, vxi11 = false, socket = false, mdns = false;
  std::string listen = "127.0.0.1";
  int port = -1;  // -1: HiSLIP 4880 when it can be bound, the rest free
  std::vector<std::string> allow;
  bool offWhenAbandoned = false;
  std::string record;
  int maxClients = 64;
  double idleTimeout = 0;  // seconds; 0: never
  int httpPort = -1;       // --http; -1: not given
  // HiSLIP's secure connection, as kelox-sim's options say it.
  bool tls = false, requireEncryption = false, anonymous = false;
  std::string certFile, keyFile, usersFile;
  std::string addUser, clientCert;  // --add-user NAME [--client-cert FILE]: write, then exit
};

CLI::App* addServeCommand(CLI::App& app, ServeOptions& options);

// A port the servers choose: a free one, or HiSLIP's 4880 when it can be bound.
inline constexpr int kFreePort = 0;
inline constexpr int kWellKnownElseFree = -1;

struct ServePlan {
  std::vector<std::string> resources;
  bool hislip = false, vxi11 = false, socket = false, mdns = false;
  std::string listen;
  bool loopback = true;
  int hislipPort = kWellKnownElseFree;  // one port for every hislip<i>
  std::vector<int> socketPorts;         // one per resource
  AdmissionList admission;
  bool offWhenAbandoned = false;
  std::string record;
  int timeoutMs = -1;                        // the upstream sessions' time-out (--timeout)
  int maxClients = 64;                       // connections per listener, sessions per instrument
  std::chrono::milliseconds idleTimeout{0};  // 0: an idle client is never cut off
  // The web pages (the LXI identification document): -1 none, 0 a free
  // port; --http, else a free port with --mdns, which announces them.
  int httpPort = -1;
  // HiSLIP's secure connection (server/hislip, server/secure): offered with
  // tls, the certificate the user's or the one kept ("hislip"); with
  // requireEncryption HiSLIP serves only encrypted, authenticated sessions.
  bool tls = false, requireEncryption = false, anonymous = false;
  std::string certFile, keyFile, usersFile;
};

// --add-user's checks: the users file named; a UsageError otherwise.
void checkAddUser(const ServeOptions& options);

// The plan, or a UsageError naming what is wrong. `fallback` is the common
// -r, --sim or KELOX_RESOURCE, served when serve has no -r of its own.
ServePlan planServe(const ServeOptions& options, const std::string& fallback, int timeoutMs);

// What standard error says before serving: off loopback, who is admitted and
// which enabled protocols have no authentication.
std::vector<std::string> safetyWarnings(const ServePlan& plan);

// The ports the servers bound.
struct BoundPorts {
  int hislip = 0;
  int portMapper = 0;
  std::vector<int> sockets;
  int http = 0;                   // the web pages' port; 0: none
  std::string identificationUrl;  // where the document is, printed after the names
  // How VXI-11 clients name the host, when not as the listen address: the
  // port mapper may have gone to another loopback address (127.0.0.2).
  std::string vxi11Host;
};

// The names clients open, one a line: every hislip<i>, then every inst<i>,
// then every raw socket, and KELOX_VXI11_PORTMAPPER_PORT=<port> last when
// the port mapper is not on 111.
std::vector<std::string> servedNames(const ServePlan& plan, const BoundPorts& ports);

}  // namespace kelox::tool::serve
