// Command-line options of kelox-sim.
#pragma once

#include <optional>
#include <string>

#include "core/faults.hpp"

namespace kelox::sim {

struct Options {
  std::string listen = "127.0.0.1";
  int port = 0;
  bool pty = false;
  bool vxi11 = false;
  bool mdns = false;  // announce the TCP services by multicast DNS
  int httpPort = -1;  // the LXI web pages' port (0: a free one); -1: none
  bool prologix = false;     // a GPIB bus behind an emulated Prologix adapter
  bool adapterSilent = false;
  int adapterDelayMs = 0;
  bool hislip = false;
  bool hislipOverlap = false;    // the server prefers overlapped mode
  bool hislipDropAsync = false;  // the fault: each async channel closes once set up
  // HiSLIP 2.0's secure connection.
  bool tls = false;               // offered (also with requireEncryption)
  std::string certFile, keyFile;  // empty: the pair kept in the configuration folder
  bool requireEncryption = false;
  std::string usersFile;
  bool anonymous = false;
  std::string addUser;     // non-empty: write this user into usersFile and exit
  std::string clientCert;  // with addUser: that certificate rather than a secret
  bool portGiven = false;        // --port was on the command line
  std::string usbtmcDir;  // non-empty: serve USB488 through the FunctionFS mounted here
  int usbVendor = 0x1234, usbProduct = 0x5678;  // for the resource names (the gadget sets the device's)
  std::string usbSerial = "0001";
  int portMapperPort = -1;  // -1: 111 when it can be bound, else a free one
  int count = 1;  // supplies served, each on its own port or pseudo-terminal
  double timeScale = 1.0;
  double loadOhms = 10.0;
  int maxClients = 64;
  int maxLine = 4096;
  double idleTimeout = 0.0;  // seconds without a byte before a connection is closed; 0: never
  bool verbose = false;
  Faults faults;
  std::string replay;          // non-empty: serve this recording as the instrument
  bool replayTiming = false;   // replies as late as recorded
  bool replayLenient = false;  // what the recording lacks goes to the model
  bool help = false;
  bool version = false;
};

// The options, or nullopt with a message in `error`.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

std::string helpText();

}  // namespace kelox::sim
