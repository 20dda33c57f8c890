#include "serve/serve.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "errors.hpp"
#include "serve/servers.hpp"
#include "serve/visa_device.hpp"
#include "server/secure/users.hpp"
#include "terminal.hpp"

namespace kelox::tool::serve {

namespace {

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm = {};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// One line on standard error, whole, with the time: the log of a server.
void logLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "%s kelox serve: %s\n", utcNow().c_str(), line.c_str());
  std::fflush(stderr);
}

}  // namespace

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

  std::vector<std::unique_ptr<VisaDevice>> devices;
  for (std::size_t i = 0; i < plan.resources.size(); ++i) {
    VisaDeviceOptions device;
    device.resource = plan.resources[i];
    device.timeoutMs = plan.timeoutMs;
    device.offWhenAbandoned = plan.offWhenAbandoned;
    const std::string tag = "instrument " + std::to_string(i);
    device.log = [tag](const std::string& line) { logLine(tag + ": " + line); };
    try {
      devices.push_back(std::make_unique<VisaDevice>(std::move(device)));
    } catch (const OpenError& e) {
      throw DriverError(e.what(), e.status, 0);
    }
    const server::Identity id = devices.back()->identity();
    logLine(tag + ": " + plan.resources[i] + ": " + id.manufacturer + " " + id.model + ", serial " +
            id.serialNumber + ", firmware " + id.firmwareRevision);
  }

  std::vector<server::Device*> served;
  for (const auto& d : devices) served.push_back(d.get());
  const std::unique_ptr<RunningServers> servers = startServers(plan, served, logLine);

  const std::vector<std::string> names = servedNames(plan, servers->ports());
  if (ctx.json) {
    std::printf("%s\n", nlohmann::json{{"names", names}}.dump().c_str());
  } else {
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
  }
  std::fflush(stdout);
  while (!stopRequested()) sleepUnlessStopped(std::chrono::milliseconds(200));
  logLine("stopping");
  return kExitOk;
}

}  // namespace kelox::tool::serve
