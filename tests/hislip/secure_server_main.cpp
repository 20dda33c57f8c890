// The independent secure HiSLIP server (tests/support/secure_hislip) as a
// program: makes a certificate in the folder given, writes a credential
// store "credentials" there (entry "bench", its certificate pinned), prints
// the resource name, and serves until its standard input closes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/secure_hislip.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: secure_hislip_server FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const kelox::test::TestCertificate cert = kelox::test::TestCertificate::make(dir, "instrument");
  const std::string store = dir + "/credentials";
  std::ofstream(store) << "[bench]\nuser = alice\nsecret = wonderland\nfingerprint = " << cert.fingerprint << "\n";
  ::chmod(store.c_str(), 0600);
  kelox::test::SecureHislipServer::Settings settings;
  settings.idn = "*IDN TARVELL-OSTRANIK,PSU 60-180,SIM000001,1.00-SIM\n";  // what the driver expects
  settings.replies = {{"*ESR?", "0\n"}, {"ERROR?", "ERROR 0\n"}};
  kelox::test::SecureHislipServer server(cert, settings);
  std::printf("%s\n", server.resource("bench").c_str());
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}
