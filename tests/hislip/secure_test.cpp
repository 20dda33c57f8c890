// HiSLIP 2.0's secure connection against an independent server
// (tests/support/secure_hislip): TLS on both channels, SASL, then *IDN?;
// the mechanisms chosen; the refusals, each with its status (a wrong
// secret, a changed certificate, a server that requires encryption and no
// credential named, a store that cannot be used); and hostile peers: the
// handshake's bytes one at a time, a handshake that stops, a StartTLS
// never followed by its handshake. Traced in a child process: the trace
// names the cause and never shows a secret.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <visa.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/fake_hislip.hpp"
#include "support/secure_hislip.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

extern char** environ;

namespace kelox::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* childFlag = "KELOX_SECURE_TEST_CHILD";

// A private folder with the credential store the VISA reads (named by
// KELOX_VISA_CREDENTIALS) and the server's certificate.
class SecureHislip : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelox_secure_XXXXXX";
    dir_ = mkdtemp(pattern);
    store_ = dir_ + "/credentials";
    ::setenv("KELOX_VISA_CREDENTIALS", store_.c_str(), 1);
    cert_ = TestCertificate::make(dir_, "instrument");
  }
  void TearDown() override {
    ::unsetenv("KELOX_VISA_CREDENTIALS");
    std::system(("rm -rf " + dir_).c_str());
  }
  void writeStore(const std::string& text, mode_t mode = 0600) const {
    std::ofstream(store_) << text;
    ::chmod(store_.c_str(), mode);
  }
  // The entry "lab": alice's secret, the certificate pinned.
  std::string labEntry(const std::string& secret = "wonderland",
                       const std::string& extra = "") const {
    return "[lab]\nuser = alice\nsecret = " + secret + "\nfingerprint = " + cert_.fingerprint +
           "\n" + extra;
  }

  std::string dir_, store_;
  TestCertificate cert_;
};

TEST_F(SecureHislip, AuthenticatedQueriesOverTlsWithTheBestMechanismBothHave) {
  struct Row {
    const char* name;
    std::string mechanisms;  // the server's list
    int maxTls;
    std::string entryExtra;
    const char* chosen;
  };
  const Row rows[] = {
      {"TLS 1.3, tls-exporter", "SCRAM-SHA-256-PLUS SCRAM-SHA-256 PLAIN", 0, "",
       "SCRAM-SHA-256-PLUS"},
      {"TLS 1.2, tls-unique", "SCRAM-SHA-256-PLUS SCRAM-SHA-256 PLAIN", TLS1_2_VERSION, "",
       "SCRAM-SHA-256-PLUS"},
      {"no channel binding offered", "PLAIN SCRAM-SHA-256", 0, "", "SCRAM-SHA-256"},
      {"PLAIN, over TLS only", "PLAIN", 0, "", "PLAIN"},
      {"ANONYMOUS when the entry names it", "SCRAM-SHA-256 ANONYMOUS", 0, "mechanism = ANONYMOUS\n",
       "ANONYMOUS"},
  };
  // The secret from a command (a keyring's), not the store.
  writeStore("[lab]\nuser = alice\nsecret-command = printf 'wonder%s\\n' land\nfingerprint = " +
             cert_.fingerprint + "\n");
  {
    SecureHislipServer server(cert_, {});
    VisaSession s(server.resource("lab"));
    EXPECT_STATUS(VI_SUCCESS, s.openStatus);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeStore(labEntry("wonderland", row.entryExtra));
    SecureHislipServer::Settings settings;
    settings.mechanisms = row.mechanisms;
    settings.maxTlsVersion = row.maxTls;
    SecureHislipServer server(cert_, settings);
    VisaSession s(server.resource("lab"));
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
    const auto r = s.read();
    EXPECT_STATUS(VI_SUCCESS, r.status);
    EXPECT_EQ(r.bytes, settings.idn);
    EXPECT_EQ(server.lastMechanism(), row.chosen);
    EXPECT_TRUE(server.lastAuthenticated());
    EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN), VI_TRUE);
    EXPECT_EQ(s.get<ViVersion>(VI_ATTR_TCPIP_HISLIP_VERSION), 0x00200000u);
    EXPECT_EQ(s.getText(VI_ATTR_TCPIP_SASL_MECHANISM), row.chosen);
    EXPECT_EQ(s.getText(VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME), "/CN=instrument");
    EXPECT_EQ(s.getText(VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME), "/CN=instrument");
    EXPECT_EQ(s.getText(VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE).size(), 20u);
    EXPECT_EQ(s.get<ViBoolean>(VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL), VI_FALSE);
    EXPECT_FALSE(s.getText(VI_ATTR_TCPIP_TLS_CIPHER_SUITE).empty());
    // The certificate itself, DER, as big as its size says.
    const ViUInt32 size = s.get<ViUInt32>(VI_ATTR_TCPIP_SERVER_CERT_SIZE);
    std::string der(size, '\0');
    ASSERT_STATUS(VI_SUCCESS, viGetAttribute(s.vi, VI_ATTR_TCPIP_SERVER_CERT, der.data()));
    EXPECT_GT(size, 100u);
    EXPECT_EQ(der[0], '\x30');
    // Chosen at open: asked, not changed.
    EXPECT_STATUS(VI_SUCCESS, s.set(VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN, VI_TRUE));
    EXPECT_STATUS(VI_ERROR_NSUP_ATTR_STATE, s.set(VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN, VI_FALSE));
  }
}

// EXTERNAL: the client's certificate is the credential (no user, no secret).
TEST_F(SecureHislip, AClientCertificateAuthenticatesWithExternal) {
  const TestCertificate client = TestCertificate::make(dir_, "client");
  writeStore("[lab]\ncert = " + client.certFile + "\nkey = " + client.keyFile +
             "\nfingerprint = " + cert_.fingerprint + "\n");
  SecureHislipServer::Settings settings;
  settings.mechanisms = "SCRAM-SHA-256 EXTERNAL";
  settings.clientFingerprint = client.fingerprint;
  SecureHislipServer server(cert_, settings);
  {
    VisaSession s(server.resource("lab"));
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    EXPECT_EQ(s.getText(VI_ATTR_TCPIP_SASL_MECHANISM), "EXTERNAL");
    ASSERT_STATUS(VI_SUCCESS, s.write("*IDN?\n"));
    EXPECT_STATUS(VI_SUCCESS, s.read().status);
  }
  // Another client certificate: the server refuses it.
  const TestCertificate stranger = TestCertificate::make(dir_, "stranger");
  writeStore("[lab]\ncert = " + stranger.certFile + "\nkey = " + stranger.keyFile +
             "\nfingerprint = " + cert_.fingerprint + "\n");
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  EXPECT_STATUS(VI_ERROR_NPERMISSION,
                viOpen(rm, server.resource("lab").c_str(), VI_NULL, 2000, &vi));
  viClose(rm);
}

TEST_F(SecureHislip, RefusalsNameTheirCause) {
  struct Row {
    const char* name;
    std::string store;
    mode_t mode;
    const char* credential;
    ViStatus status;
  };
  const std::string otherPin = "SHA256:" + std::string(64, 'a');
  const Row rows[] = {
      {"wrong secret", labEntry("looking-glass"), 0600, "lab", VI_ERROR_NPERMISSION},
      {"changed certificate",
       "[lab]\nuser = alice\nsecret = wonderland\nfingerprint = " + otherPin + "\n", 0600, "lab",
       VI_ERROR_SERVER_CERT_UNTRUSTED},
      {"encryption required, no credential named", labEntry(), 0600, "", VI_ERROR_NPERMISSION},
      {"no such entry", labEntry(), 0600, "bench", VI_ERROR_INV_SETUP},
      {"a store others may read", labEntry(), 0644, "lab", VI_ERROR_INV_SETUP},
      {"a malformed store", "[lab]\nuser alice\n", 0600, "lab", VI_ERROR_INV_SETUP},
      {"a certificate no one trusts", "[lab]\nuser = alice\nsecret = wonderland\n", 0600, "lab",
       VI_ERROR_SERVER_CERT_UNTRUSTED},
      {"a secret command that fails", "[lab]\nuser = alice\nsecret-command = exit 3\n", 0600, "lab",
       VI_ERROR_INV_SETUP},
      {"a secret command that does not finish", "[lab]\nuser = alice\nsecret-command = sleep 30\n",
       0600, "lab", VI_ERROR_TMO},
  };
  SecureHislipServer server(cert_, {});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeStore(row.store, row.mode);
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_STATUS(row.status,
                  viOpen(rm, server.resource(row.credential).c_str(), VI_NULL, 2000, &vi));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    viClose(rm);
  }
  // A credential named for a server without secure connections (HiSLIP 1.1).
  writeStore(labEntry());
  FakeHislip plain(nullptr);
  const std::string name =
      "TCPIP0::lab@127.0.0.1::hislip0," + std::to_string(plain.port()) + "::INSTR";
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  EXPECT_STATUS(VI_ERROR_NSUP_OPER, viOpen(rm, name.c_str(), VI_NULL, 2000, &vi));
  viClose(rm);
}

// trust = first-use: the first certificate is kept in the known-hosts file
// beside the store; a different one later is refused, as ssh does.
TEST_F(SecureHislip, AChangedCertificateIsRefusedOnceOneIsKnown) {
  writeStore("[lab]\nuser = alice\nsecret = wonderland\ntrust = first-use\n");
  std::uint16_t port = 0;
  {
    SecureHislipServer server(cert_, {});
    port = server.port();
    VisaSession s(server.resource("lab"));
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
  }
  std::stringstream known;
  known << std::ifstream(dir_ + "/known_hosts").rdbuf();
  EXPECT_EQ(known.str(), "127.0.0.1:" + std::to_string(port) + " " + cert_.fingerprint + "\n");
  {
    SecureHislipServer again(cert_, {});
    // A port of its own: the known one is another host:port.
    std::ofstream(dir_ + "/known_hosts", std::ios::app)
        << "127.0.0.1:" << again.port() << " " << cert_.fingerprint << "\n";
    VisaSession s(again.resource("lab"));
    EXPECT_STATUS(VI_SUCCESS, s.openStatus);
  }
  const TestCertificate other = TestCertificate::make(dir_, "impostor");
  SecureHislipServer impostor(other, {});
  std::ofstream(dir_ + "/known_hosts", std::ios::app)
      << "127.0.0.1:" << impostor.port() << " " << cert_.fingerprint << "\n";
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  EXPECT_STATUS(VI_ERROR_SERVER_CERT_UNTRUSTED,
                viOpen(rm, impostor.resource("lab").c_str(), VI_NULL, 2000, &vi));
  viClose(rm);
}

TEST_F(SecureHislip, ACaFileVerifiesTheCertificateAndItsName) {
  // The self-signed certificate is its own authority; it names 127.0.0.1.
  writeStore("[lab]\nuser = alice\nsecret = wonderland\nca = " + cert_.certFile + "\n");
  SecureHislipServer server(cert_, {});
  {
    VisaSession s(server.resource("lab"));
    EXPECT_STATUS(VI_SUCCESS, s.openStatus);
  }
  const TestCertificate other = TestCertificate::make(dir_, "other");
  writeStore("[lab]\nuser = alice\nsecret = wonderland\nca = " + other.certFile + "\n");
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  EXPECT_STATUS(VI_ERROR_SERVER_CERT_UNTRUSTED,
                viOpen(rm, server.resource("lab").c_str(), VI_NULL, 2000, &vi));
  viClose(rm);
}

// The handshakes' bytes one at a time go through; a handshake that stops,
// or a StartTLS answered and never followed by the handshake, ends the
// open at its time-out.
TEST_F(SecureHislip, HostileHandshakesEndWithinTheTimeOut) {
  writeStore(labEntry());
  SecureHislipServer server(cert_, {});
  struct Row {
    const char* name;
    long serverBytes;  // what the relay lets through from the server, per connection
    ViStatus status;
  };
  // Before TLS the server sends 16 bytes on the sync channel and 32 on the
  // async one (AsyncInitializeResponse, AsyncStartTLSResponse).
  const Row rows[] = {
      {"every byte on its own", -1, VI_SUCCESS},
      {"StartTLS answered, no handshake", 32, VI_ERROR_TMO},
      {"the handshake stops half-way", 32 + 60, VI_ERROR_TMO},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ByteRelay relay(server.port(), row.serverBytes);
    const std::string name =
        "TCPIP0::lab@127.0.0.1::hislip0," + std::to_string(relay.port()) + "::INSTR";
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_STATUS(row.status, viOpen(rm, name.c_str(), VI_NULL, 1000, &vi));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    if (vi != VI_NULL) {
      viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);
      ViUInt32 n = 0;
      EXPECT_STATUS(VI_SUCCESS, viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n));
      char reply[64];
      EXPECT_STATUS(VI_SUCCESS, viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &n));
    }
    viClose(rm);
  }
}

// ---- the trace: the cause named, no secret shown --------------------------------

// Runs in a child with KELOX_VISA_TRACE set (the variable is read at load).
TEST_F(SecureHislip, TraceChildOpens) {
  if (std::getenv(childFlag) == nullptr)
    GTEST_SKIP() << "runs as the child of TheTraceNamesTheCause";
  SecureHislipServer server(cert_, {});
  const char* trace = std::getenv("KELOX_SECURE_TRACE_STORE");
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_STATUS(VI_SUCCESS, viOpenDefaultRM(&rm));
  const std::string otherPin = "SHA256:" + std::string(64, 'a');
  writeStore("[lab]\nuser = alice\nsecret = looking-glass\nfingerprint = " + cert_.fingerprint +
             "\n");
  EXPECT_STATUS(VI_ERROR_NPERMISSION,
                viOpen(rm, server.resource("lab").c_str(), VI_NULL, 2000, &vi));
  writeStore("[lab]\nuser = alice\nsecret = looking-glass\nfingerprint = " + otherPin + "\n");
  EXPECT_STATUS(VI_ERROR_SERVER_CERT_UNTRUSTED,
                viOpen(rm, server.resource("lab").c_str(), VI_NULL, 2000, &vi));
  writeStore(labEntry());
  ASSERT_STATUS(VI_SUCCESS, viOpen(rm, server.resource("lab").c_str(), VI_NULL, 2000, &vi));
  ViUInt32 n = 0;
  viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n);
  char reply[64];
  viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &n);
  std::ofstream(trace) << cert_.fingerprint;  // for the parent's check
  viClose(rm);
}

TEST_F(SecureHislip, TheTraceNamesTheCauseAndNeverASecret) {
  const std::string tracePath = dir_ + "/trace.log", pinPath = dir_ + "/pin";
  std::string self(4096, '\0');
  self.resize(static_cast<std::size_t>(readlink("/proc/self/exe", self.data(), self.size() - 1)));
  std::string filter = "--gtest_filter=SecureHislip.TraceChildOpens";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> vars = {"KELOX_VISA_TRACE=" + tracePath, std::string(childFlag) + "=1",
                                   "KELOX_SECURE_TRACE_STORE=" + pinPath};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("KELOX_VISA_TRACE=", 0) != 0) env.push_back(*e);
  }
  for (std::string& v : vars) env.push_back(v.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::stringstream trace, pin;
  trace << std::ifstream(tracePath).rdbuf();
  pin << std::ifstream(pinPath).rdbuf();
  const std::string text = trace.str();
  EXPECT_NE(
      text.find("VI_ERROR_NPERMISSION (authentication failed as 'alice' with SCRAM-SHA-256-PLUS)"),
      std::string::npos)
      << text;
  // Both fingerprints, the one presented and the one pinned.
  EXPECT_NE(
      text.find("presented " + pin.str() + ", entry 'lab' pins SHA256:" + std::string(64, 'a')),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("viRead \"TEST,SECURE-HISLIP,0,2.0\\n\""), std::string::npos) << text;
  for (const char* secret : {"wonderland", "looking-glass"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace kelox::test
