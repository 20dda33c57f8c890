#include "serve/servers.hpp"

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "serve/announce.hpp"
#include "server/hislip/hislip_server.hpp"
#include "server/locks.hpp"
#include "server/loop/event_loop.hpp"
#include "server/lxi/http_server.hpp"
#include "server/mdns/responder.hpp"
#include "server/net/bind.hpp"
#include "server/secure/identity.hpp"
#include "server/secure/users.hpp"
#include "server/socket/socket_server.hpp"
#include "server/vxi11/vxi11_server.hpp"

namespace kelox::tool::serve {

namespace {

class Servers final : public RunningServers {
 public:
  Servers(const ServePlan& plan, const std::vector<server::Device*>& devices, server::Log& log) {
    limits_.maxConnections = plan.maxClients;
    limits_.maxSessionsPerDevice = plan.maxClients;
    limits_.idleTimeout = plan.idleTimeout;
    limits_.admit = [admission = plan.admission](const sockaddr* peer, socklen_t) {
      return admission.admits(peer);
    };
    std::vector<server::ServedDevice*> all;
    for (server::Device* d : devices) {
      served_.push_back(std::make_unique<server::ServedDevice>(*d, loop_));
      all.push_back(served_.back().get());
    }
    std::string error;
    if (plan.hislip) {
      server::hislip::Config config;
      config.listen = plan.listen;
      config.port = plan.hislipPort;
      if (plan.tls) secure(plan, config, log);
      hislip_ = server::hislip::Server::start(loop_, all, config, limits_, log, error);
      if (!hislip_) throw std::runtime_error("HiSLIP: " + error);
      ports_.hislip = hislip_->port();
    }
    if (plan.vxi11) {
      server::vxi11::Config config;
      config.listen = plan.listen;
      vxi11_ = server::vxi11::Server::start(loop_, all, config, limits_, log, error);
      if (!vxi11_) throw std::runtime_error("VXI-11: " + error);
      ports_.portMapper = vxi11_->portMapperPort();
      ports_.vxi11Host = vxi11_->host();
    }
    for (std::size_t i = 0; i < plan.socketPorts.size() && i < all.size(); ++i) {
      const server::Listener l = server::openListener(plan.listen, plan.socketPorts[i], error);
      if (l.fd < 0)
        throw std::runtime_error("raw socket of instrument " + std::to_string(i) + ": " + error);
      const std::string name = devices.size() == 1 ? "" : std::to_string(i) + ".";
      sockets_.push_back(
          std::make_unique<server::SocketServer>(loop_, *all[i], l.fd, limits_, log, name));
      ports_.sockets.push_back(l.port);
    }
    std::vector<server::Identity> identities;
    for (server::Device* d : devices) identities.push_back(d->identity());
    const std::string pid = std::to_string(::getpid());
    const std::string hostLabel = "kelox-serve-" + pid;
    if (plan.httpPort >= 0) {
      const server::Listener l = server::openListener(plan.listen, plan.httpPort, error);
      if (l.fd < 0) throw std::runtime_error("--http: " + error);
      ports_.http = l.port;
      char machine[256] = "";
      ::gethostname(machine, sizeof machine - 1);
      const server::lxi::Description d =
          description(plan, ports_, identities, plan.mdns ? hostLabel + ".local" : machine);
      ports_.identificationUrl = d.identificationUrl;
      server::lxi::Site site;
      site.identification = server::lxi::identificationDocument(d);
      site.welcome = server::lxi::welcomePage(d);
      web_ = std::make_unique<server::lxi::HttpServer>(loop_, l.fd, std::move(site), limits_,
                                                       server::lxi::HttpLimits{}, log);
    }
    if (plan.mdns) {
      announcer_ = server::mdns::Responder::start(
          loop_, plan.listen, hostLabel,
          announcements(plan, ports_, identities, "kelox serve " + pid), error);
      if (!announcer_) throw std::runtime_error(error);
    }
    thread_ = std::thread([this] {
      loop_.run();
      running_ = false;
    });
  }

  ~Servers() override {
    loop_.stop();
    if (thread_.joinable()) thread_.join();
    // The servers (and with them the clients' device sessions) before the
    // locks and the loop they use.
    announcer_.reset();
    web_.reset();
    sockets_.clear();
    vxi11_.reset();
    hislip_.reset();
  }

  BoundPorts ports() const override { return ports_; }
  bool running() const override { return running_; }

 private:
  // HiSLIP's secure connection: the users file, then the certificate (the
  // user's, or the one kept as kelox-sim keeps its own), its fingerprint in
  // the log for clients to pin.
  void secure(const ServePlan& plan, server::hislip::Config& config, server::Log& log) {
    std::string error;
    if (!plan.usersFile.empty()) {
      config.sasl.users = server::secure::Users::load(plan.usersFile, error);
      if (!config.sasl.users) throw std::runtime_error(error);
    }
    config.sasl.anonymous = plan.anonymous;
    config.requireEncryption = plan.requireEncryption;
    identity_ = server::secure::TlsIdentity::load(
        server::secure::hislipIdentityRequest(plan.certFile, plan.keyFile, plan.listen), error);
    if (!identity_) throw std::runtime_error(error);
    config.tls = identity_->context();
    log.line("HiSLIP TLS certificate " + identity_->certificateFile() +
             (identity_->madeNow() ? " (made now)" : "") + ", fingerprint " +
             identity_->fingerprint());
  }

  server::EventLoop loop_;
  server::Limits limits_;
  std::vector<std::unique_ptr<server::ServedDevice>> served_;
  std::unique_ptr<server::secure::TlsIdentity> identity_;  // outlives the HiSLIP server
  std::unique_ptr<server::hislip::Server> hislip_;
  std::unique_ptr<server::vxi11::Server> vxi11_;
  std::vector<std::unique_ptr<server::SocketServer>> sockets_;
  std::unique_ptr<server::lxi::HttpServer> web_;
  std::unique_ptr<server::mdns::Responder> announcer_;
  BoundPorts ports_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<RunningServers> startServers(const ServePlan& plan,
                                             const std::vector<server::Device*>& devices,
                                             server::Log& log) {
  return std::make_unique<Servers>(plan, devices, log);
}

}  // namespace kelox::tool::serve
