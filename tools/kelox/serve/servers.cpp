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
#include "server/mdns/responder.hpp"
#include "server/net/bind.hpp"
#include "server/secure/identity.hpp"
#include "server/secure/users.hpp"
#include "server/socket/socket_server.hpp"
#include "server/vxi11/vxi11_server.hpp"

namespace kelox::tool::serve {

namespace {

using server::Deadline;
using server::Outcome;

// A raw-socket client's session that keeps to the locks of VXI-11 and HiSLIP
// clients: the raw socket has no locks of its own, so its writes wait (as
// long as it takes: a raw client has no lock time-out to give) while another
// client holds a lock. Reads, the status byte and the rest pass through.
class LockKeepingSession : public server::DeviceSession {
 public:
  LockKeepingSession(std::unique_ptr<server::DeviceSession> inner, server::DeviceLocks& locks,
                     server::Executor& loop)
      : inner_(std::move(inner)), locks_(locks), loop_(loop) {}
  ~LockKeepingSession() override {
    *alive_ = false;
    locks_.releaseAll(owner_);  // a write still waiting for the lock
  }

  void write(std::string bytes, bool end, Deadline deadline,
             std::function<void(Outcome)> done) override {
    if (locks_.mayUse(owner_))
      return inner_->write(std::move(bytes), end, deadline, std::move(done));
    pending_ = std::move(done);
    wait_ = locks_.wait(
        owner_, [this] { return locks_.mayUse(owner_); }, deadline,
        [this, alive = alive_, bytes = std::move(bytes), end, deadline](bool granted) mutable {
          if (!*alive) return;
          wait_ = 0;
          auto done = std::move(pending_);
          if (!granted) return done(Outcome::timedOut);
          inner_->write(std::move(bytes), end, deadline, std::move(done));
        });
  }
  void read(std::size_t max, int termChar, Deadline deadline,
            std::function<void(server::ReadResult)> done) override {
    inner_->read(max, termChar, deadline, std::move(done));
  }
  void readStatusByte(Deadline deadline, std::function<void(Outcome, std::uint8_t)> done) override {
    inner_->readStatusByte(deadline, std::move(done));
  }
  void clear(Deadline deadline, std::function<void(Outcome)> done) override {
    inner_->clear(deadline, std::move(done));
  }
  void trigger(Deadline deadline, std::function<void(Outcome)> done) override {
    inner_->trigger(deadline, std::move(done));
  }
  void remoteLocal(int renMode, Deadline deadline, std::function<void(Outcome)> done) override {
    inner_->remoteLocal(renMode, deadline, std::move(done));
  }
  void cancel() override {
    if (wait_ != 0) {
      locks_.cancelWait(wait_);
      wait_ = 0;
      loop_.post([alive = alive_, done = std::move(pending_)] {
        if (*alive) done(Outcome::cancelled);
      });
    }
    inner_->cancel();
  }
  bool awaitingReply() const override { return inner_->awaitingReply(); }
  bool hangUp() const override { return inner_->hangUp(); }
  void abandoned() override { inner_->abandoned(); }

 private:
  std::unique_ptr<server::DeviceSession> inner_;
  server::DeviceLocks& locks_;
  server::Executor& loop_;
  const server::DeviceLocks::Owner owner_ = server::DeviceLocks::newOwner();
  server::DeviceLocks::WaitId wait_ = 0;
  std::function<void(Outcome)> pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class LockKeepingDevice : public server::Device {
 public:
  explicit LockKeepingDevice(server::ServedDevice& served) : served_(served) {}
  server::Identity identity() const override { return served_.device.identity(); }
  std::unique_ptr<server::DeviceSession> open(
      server::Executor& loop, std::function<void(std::uint8_t)> serviceRequest) override {
    auto inner = served_.device.open(loop, std::move(serviceRequest));
    if (!inner) return nullptr;
    return std::make_unique<LockKeepingSession>(std::move(inner), served_.locks, loop);
  }

 private:
  server::ServedDevice& served_;
};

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
      lockKeeping_.push_back(std::make_unique<LockKeepingDevice>(*all[i]));
      const std::string name = devices.size() == 1 ? "" : std::to_string(i) + ".";
      sockets_.push_back(std::make_unique<server::SocketServer>(loop_, *lockKeeping_.back(), l.fd,
                                                                limits_, log, name));
      ports_.sockets.push_back(l.port);
    }
    if (plan.mdns) {
      std::vector<server::Identity> identities;
      for (server::Device* d : devices) identities.push_back(d->identity());
      const std::string pid = std::to_string(::getpid());
      announcer_ = server::mdns::Responder::start(
          loop_, plan.listen, "kelox-serve-" + pid,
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
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    server::secure::IdentityRequest request;
    request.certFile = plan.certFile;
    request.keyFile = plan.keyFile;
    request.kept = "hislip";
    request.commonName = std::string("kelox HiSLIP on ") + host;
    request.names = {host, "localhost", "127.0.0.1", "::1"};
    if (plan.listen != "0.0.0.0" && plan.listen != "::" && !plan.loopback)
      request.names.push_back(plan.listen);
    identity_ = server::secure::TlsIdentity::load(request, error);
    if (!identity_) throw std::runtime_error(error);
    config.tls = identity_->context();
    log.line("HiSLIP TLS certificate " + identity_->certificateFile() +
             (identity_->madeNow() ? " (made now)" : "") + ", fingerprint " +
             identity_->fingerprint());
  }

  server::EventLoop loop_;
  server::Limits limits_;
  std::vector<std::unique_ptr<server::ServedDevice>> served_;
  std::vector<std::unique_ptr<LockKeepingDevice>> lockKeeping_;
  std::unique_ptr<server::secure::TlsIdentity> identity_;  // outlives the HiSLIP server
  std::unique_ptr<server::hislip::Server> hislip_;
  std::unique_ptr<server::vxi11::Server> vxi11_;
  std::vector<std::unique_ptr<server::SocketServer>> sockets_;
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
