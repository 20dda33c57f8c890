// An independent HiSLIP 2.0 server with secure connections, for the tests:
// written here from the protocol and the RFCs, separate from the bundled
// VISA and the simulator (its TLS is OpenSSL's own blocking engine, its
// SCRAM-SHA-256 server side is its own, from RFC 5802/7677, over OpenSSL's
// hash primitives). Sessions on a loopback port: TLS on
// both channels, SASL (SCRAM-SHA-256-PLUS with tls-exporter or tls-unique,
// SCRAM-SHA-256, PLAIN, ANONYMOUS, EXTERNAL), then queries answered by a fixed line.
// Several sessions may be open at once, each on threads of its own.
// Also a relay that cuts the bytes between two peers into single bytes, or
// stops forwarding one direction after so many, for the hostile cases.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelox::test {

// A self-signed certificate and its key (PEM), made at run time.
struct TestCertificate {
  std::string certPem, keyPem;
  std::string fingerprint;        // "SHA256:" and 64 lower-case hex digits
  std::string certFile, keyFile;  // written into dir
  static TestCertificate make(const std::string& dir, const std::string& name);
};

class SecureHislipServer {
 public:
  struct Settings {
    std::string user = "alice", password = "wonderland";
    std::string mechanisms = "SCRAM-SHA-256-PLUS SCRAM-SHA-256 PLAIN";
    bool requireEncryption = true;  // InitializeResponse's encryption-mandatory bit
    int maxTlsVersion = 0;          // 0: the library's highest; else e.g. TLS1_2_VERSION
    std::string idn = "TEST,SECURE-HISLIP,0,2.0\n";
    // Non-empty: a client certificate is asked for, and EXTERNAL takes the
    // one with this fingerprint.
    std::string clientFingerprint;
    // Further queries and their replies (any other query: "OK").
    std::vector<std::pair<std::string, std::string>> replies;
  };
  SecureHislipServer(TestCertificate cert, Settings settings);
  ~SecureHislipServer();

  std::uint16_t port() const { return port_; }
  // "TCPIP0::<credential>@127.0.0.1::hislip0,<port>::INSTR" (no credential: none)
  std::string resource(const std::string& credential) const;
  // What the last session authenticated with, and whether it did.
  std::string lastMechanism() const;
  bool lastAuthenticated() const { return authenticated_; }
  int sessions() const { return sessions_; }

 private:
  void serve();
  void session(int syncFd, int asyncFd);

  TestCertificate cert_;
  Settings settings_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> authenticated_{false};
  std::atomic<int> sessions_{0};
  mutable std::string lastMechanism_;
  mutable std::atomic_flag mechanismLock_ = ATOMIC_FLAG_INIT;
  std::thread thread_;
  std::mutex sessionsMutex_;
  std::vector<std::thread> sessionThreads_;
};

// Listens on a loopback port and relays each connection to target: every
// chunk is forwarded one byte at a time, and from the server's side at most
// serverBytes bytes (then that direction stalls; -1: no limit).
class ByteRelay {
 public:
  ByteRelay(std::uint16_t target, long serverBytes = -1);
  ~ByteRelay();
  std::uint16_t port() const { return port_; }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t target_;
  long serverBytes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> pumps_;
  std::vector<int> fds_;
};

}  // namespace kelox::test
