// kelox panel: the soft front panel, served to a browser on this machine.
#pragma once

#include <string>

#include "session.hpp"

namespace kelox::tool {

struct PanelOptions {
  SessionOptions session;
  std::string listen = "127.0.0.1";
  int port = 0;
  bool json = false;  // print the URL as {"url": ..., "token": ...}
};

int runPanel(const PanelOptions& options);

}  // namespace kelox::tool
