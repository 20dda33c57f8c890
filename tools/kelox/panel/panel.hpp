// kelox panel: the soft front panel, served to a browser on this machine.
#pragma once

#include <string>
#include <vector>

#include "session.hpp"

namespace kelox::tool {

struct PanelOptions {
  SessionOptions session;  // session.resource: the one supply (empty: KELOX_RESOURCE)
  std::vector<std::string> resources;  // -r repeated, --bench: more than one makes a rack
  std::string listen = "127.0.0.1";
  int port = 0;
  bool json = false;  // print the URL as {"url": ..., "token": ...}
  // Off loopback the panel serves HTTPS only, unless insecureHttp.
  std::string certFile, keyFile;  // none: the self-signed pair kept for the user
  bool insecureHttp = false;
  std::vector<std::string> allowHosts;  // more names for the Host header
};

int runPanel(const PanelOptions& options);

}  // namespace kelox::tool
