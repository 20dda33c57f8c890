// The test instrument PyVISA's own suite expects (the echo language of
// pyvisa_suite.py), served by the server layer's HiSLIP server with its
// secure connection required: what pyvisa_suite_hislip.py runs the suite
// against over an encrypted, authenticated session.
//
// Usage: secure_echo_server FOLDER. Makes a certificate and a users file
// (alice) in FOLDER and a credential store "credentials" there (entry
// "suite", the certificate pinned), prints the resource name and serves
// until its standard input closes.
//
// The language: RECEIVE ... SEND hands back the messages in between, as
// they came; RCVSLOWSRQ ... SENDSLOWSRQ the same, 0.2 s later, followed by
// a service request; "*IDN?" answers the identity.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "server/hislip/hislip_server.hpp"
#include "server/locks.hpp"
#include "server/loop/event_loop.hpp"
#include "server/secure/identity.hpp"
#include "server/secure/users.hpp"
#include "support/secure_hislip.hpp"

namespace {

namespace server = kelox::server;
using namespace std::chrono_literals;

constexpr const char* idn = "KELOX,VIRTUAL TEST INSTRUMENT,0,1.0\n";
constexpr auto slowReplyDelay = 200ms;

class EchoSession final : public server::DeviceSession {
 public:
  EchoSession(server::Executor& loop, std::function<void(std::uint8_t)> serviceRequest)
      : loop_(loop), serviceRequest_(std::move(serviceRequest)) {}
  ~EchoSession() override { *alive_ = false; }

  void write(std::string bytes, bool end, server::Deadline,
             std::function<void(server::Outcome)> done) override {
    partial_ += bytes;
    if (end) message(std::exchange(partial_, {}));
    post([done = std::move(done)] { done(server::Outcome::ok); });
  }
  void read(std::size_t max, int, server::Deadline,
            std::function<void(server::ReadResult)> done) override {
    read_ = Read{max, std::move(done)};
    serve();
  }
  void readStatusByte(server::Deadline,
                      std::function<void(server::Outcome, std::uint8_t)> done) override {
    post([done = std::move(done)] { done(server::Outcome::ok, 0); });
  }
  void clear(server::Deadline, std::function<void(server::Outcome)> done) override {
    collecting_.reset();
    partial_.clear();
    replies_.clear();
    ++generation_;  // a slow reply on its way is dropped
    slow_ = false;
    end(server::Outcome::cleared);
    post([done = std::move(done)] { done(server::Outcome::ok); });
  }
  void trigger(server::Deadline, std::function<void(server::Outcome)> done) override {
    post([done = std::move(done)] { done(server::Outcome::ok); });
  }
  void remoteLocal(int, server::Deadline, std::function<void(server::Outcome)> done) override {
    post([done = std::move(done)] { done(server::Outcome::ok); });
  }
  void cancel() override { end(server::Outcome::cancelled); }
  bool awaitingReply() const override { return slow_ || !replies_.empty(); }

 private:
  struct Read {
    std::size_t max;
    std::function<void(server::ReadResult)> done;
  };
  void post(std::function<void()> fn) {
    loop_.post([alive = alive_, fn = std::move(fn)] {
      if (*alive) fn();
    });
  }
  void message(const std::string& text) {
    std::string command = text;
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
      command.pop_back();
    if (collecting_ && command != "SEND" && command != "SENDSLOWSRQ") {
      *collecting_ += text;
    } else if (command == "RECEIVE" || command == "RCVSLOWSRQ") {
      collecting_ = "";
    } else if (command == "SEND") {
      reply(collecting_.value_or(""));
      collecting_.reset();
    } else if (command == "SENDSLOWSRQ") {
      const std::string data = collecting_.value_or("");
      collecting_.reset();
      slow_ = true;
      loop_.postAt(server::Clock::now() + slowReplyDelay,
                   [this, alive = alive_, data, g = generation_] {
                     if (!*alive || g != generation_) return;
                     slow_ = false;
                     reply(data);
                     serviceRequest_(0x40);
                   });
    } else if (command == "*IDN?") {
      reply(idn);
    }
  }
  void reply(std::string data) {
    replies_.push_back(std::move(data));
    serve();
  }
  void serve() {
    if (!read_ || replies_.empty()) return;
    server::ReadResult r;
    std::string& front = replies_.front();
    r.bytes = front.substr(0, read_->max);
    front.erase(0, r.bytes.size());
    r.end = front.empty();
    if (r.end) replies_.pop_front();
    auto done = std::move(read_->done);
    read_.reset();
    post([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  }
  void end(server::Outcome o) {
    if (!read_) return;
    auto done = std::move(read_->done);
    read_.reset();
    server::ReadResult r;
    r.outcome = o;
    post([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  }

  server::Executor& loop_;
  std::function<void(std::uint8_t)> serviceRequest_;
  std::string partial_;
  std::optional<std::string> collecting_;
  std::deque<std::string> replies_;
  std::optional<Read> read_;
  bool slow_ = false;
  std::uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class EchoDevice final : public server::Device {
 public:
  server::Identity identity() const override {
    return {"KELOX", "VIRTUAL TEST INSTRUMENT", "0", "1.0"};
  }
  std::unique_ptr<server::DeviceSession> open(
      server::Executor& loop, std::function<void(std::uint8_t)> serviceRequest) override {
    return std::make_unique<EchoSession>(loop, std::move(serviceRequest));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: secure_echo_server FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const auto cert = kelox::test::TestCertificate::make(dir, "instrument");
  const std::string users = dir + "/users", store = dir + "/credentials";
  std::string what, error;
  if (!server::secure::addUser(users, "alice", "wonderland", "", &what, error)) {
    std::fprintf(stderr, "secure_echo_server: %s\n", error.c_str());
    return 1;
  }
  std::ofstream(store) << "[suite]\nuser = alice\nsecret = wonderland\nfingerprint = "
                       << cert.fingerprint << "\n";
  ::chmod(store.c_str(), 0600);

  auto identity =
      server::secure::TlsIdentity::load({cert.certFile, cert.keyFile, "", "", {}}, error);
  if (!identity) {
    std::fprintf(stderr, "secure_echo_server: %s\n", error.c_str());
    return 1;
  }
  server::Log log(false);
  server::Limits limits;
  server::EventLoop loop;
  EchoDevice device;
  server::ServedDevice served(device, loop);
  server::hislip::Config config;
  config.port = 0;
  config.tls = identity->context();
  config.requireEncryption = true;
  config.sasl.users = server::secure::Users::load(users, error);
  auto hislip = server::hislip::Server::start(loop, {&served}, config, limits, log, error);
  if (!hislip || !config.sasl.users) {
    std::fprintf(stderr, "secure_echo_server: %s\n", error.c_str());
    return 1;
  }
  std::printf("TCPIP0::suite@127.0.0.1::hislip0,%u::INSTR\n", hislip->port());
  std::fflush(stdout);
  std::thread serving([&] { loop.run(); });
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  loop.stop();
  serving.join();
  return 0;
}
