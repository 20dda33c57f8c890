#include "serve/serve.hpp"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "errors.hpp"
#include "json_output.hpp"
#include "serve/servers.hpp"
#include "serve/visa_device.hpp"
#include "server/log.hpp"
#include "server/secure/users.hpp"
#include "terminal.hpp"
#include "trace.hpp"

namespace kelox::tool::serve {

int runServe(const ServeOptions& options, const Context& ctx) {
  // --add-user writes the users file and serves nothing.
  if (!options.addUser.empty()) {
    checkAddUser(options);
    const std::string secret =
        options.clientCert.empty()
            ? server::secure::askSecret("secret for " + options.addUser + ": ")
            : "";
    std::string what, error;
    if (!server::secure::addUser(options.usersFile, options.addUser, secret, options.clientCert,
                                 &what, error))
      throw UsageError(error);
    printResult(ctx, {{"users", options.usersFile}, {"user", options.addUser}}, what);
    return kExitOk;
  }
  const std::string fallback =
      options.resources.empty() ? resolveResource(ctx.session.resource) : "";
  const ServePlan plan = planServe(options, fallback, ctx.session.timeoutMs);
  for (const std::string& w : safetyWarnings(plan))
    std::fprintf(stderr, "kelox serve: warning: %s\n", w.c_str());
  catchStopSignals();
  // Every exchange of every client, as the instruments' sessions see them:
  // set before those sessions open.
  if (!plan.record.empty()) recordSessions(plan.record);

  // The server's log: stamped lines on standard error that never hold up
  // the servers or the upstream threads (a full pipe drops lines instead).
  server::Log log(true, "kelox serve", true);
  std::vector<std::unique_ptr<VisaDevice>> devices;
  for (std::size_t i = 0; i < plan.resources.size(); ++i) {
    VisaDeviceOptions device;
    device.resource = plan.resources[i];
    device.timeoutMs = plan.timeoutMs;
    device.offWhenAbandoned = plan.offWhenAbandoned;
    const std::string tag = "instrument " + std::to_string(i) + ": ";
    device.log = [tag, &log](const std::string& line) { log.line(tag + line); };
    try {
      devices.push_back(std::make_unique<VisaDevice>(std::move(device)));
    } catch (const OpenError& e) {
      throw DriverError(e.what(), e.status, 0);
    }
    const server::Identity id = devices.back()->identity();
    log.line(tag + plan.resources[i] + ": " + id.manufacturer + " " + id.model + ", serial " +
             id.serialNumber + ", firmware " + id.firmwareRevision);
  }

  std::vector<server::Device*> served;
  for (const auto& d : devices) served.push_back(d.get());
  std::unique_ptr<RunningServers> servers = startServers(plan, served, log);

  const BoundPorts ports = servers->ports();
  const std::vector<std::string> names = servedNames(plan, ports);
  if (ctx.json) {
    nlohmann::json printed{{"names", names}};
    if (!ports.identificationUrl.empty()) printed["identification"] = ports.identificationUrl;
    std::printf("%s\n", jsonLine(printed).c_str());
  } else {
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    if (!ports.identificationUrl.empty()) std::printf("%s\n", ports.identificationUrl.c_str());
  }
  std::fflush(stdout);
  log.line("serving " + std::to_string(devices.size()) +
           (devices.size() == 1 ? " instrument" : " instruments") + " on " + plan.listen);
  while (!stopRequested() && servers->running()) sleepUnlessStopped(std::chrono::milliseconds(200));
  if (!stopRequested()) {
    log.line("the servers' event loop failed: stopping");
    return kExitDriver;
  }
  log.line("stopping");
  // The servers (and their clients' sessions) before the instruments.
  servers.reset();
  devices.clear();
  return interruptedExit();
}

}  // namespace kelox::tool::serve
