// The independent secure HiSLIP server (tests/support/secure_hislip) as a
// program: makes a certificate in the folder given, writes a credential
// store "credentials" there (entry "bench", its certificate pinned), prints
// the resource name, and serves until its standard input closes (a pipe)
// or SIGTERM. With
// --plain it requires no encryption: the name without a credential is plain
// HiSLIP to the same server code (the benchmark's reference).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/secure_hislip.hpp"

int main(int argc, char** argv) {
  const bool plain = argc == 3 && std::string(argv[2]) == "--plain";
  if (argc != 2 && !plain) {
    std::fprintf(stderr, "usage: secure_hislip_server FOLDER [--plain]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const kelox::test::TestCertificate cert = kelox::test::TestCertificate::make(dir, "instrument");
  const std::string store = dir + "/credentials";
  std::ofstream(store) << "[bench]\nuser = alice\nsecret = wonderland\nfingerprint = "
                       << cert.fingerprint << "\n";
  ::chmod(store.c_str(), 0600);
  kelox::test::SecureHislipServer::Settings settings;
  settings.idn =
      "*IDN TARVELL-OSTRANIK,PSU 60-180,SIM000001,1.00-SIM\n";  // what the driver expects
  settings.replies = {{"*ESR?", "0\n"}, {"ERROR?", "ERROR 0\n"}, {"UOUT?", "UOUT 12.000\n"}};
  settings.requireEncryption = !plain;
  kelox::test::SecureHislipServer server(cert, settings);
  std::printf("%s\n", server.resource(plain ? "" : "bench").c_str());
  std::fflush(stdout);
  // Until standard input closes when it is a pipe, else until SIGTERM or SIGINT.
  struct stat in {};
  if (::fstat(STDIN_FILENO, &in) == 0 && S_ISFIFO(in.st_mode)) {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
