// One HiSLIP connection, from its first message on: Initialize makes it a
// session's sync channel, AsyncInitialize that session's async channel.
#pragma once

#include "hislip/sessions.hpp"

namespace kelox::sim::hislip {

struct ServerSettings {
  bool preferOverlap = false;  // the mode offered in InitializeResponse
  bool dropAsync = false;      // the fault: the async channel closes once set up
};

// Serves fd until the peer, the session or the server ends; closes fd.
void serveConnection(int fd, Sessions& sessions, const ServerSettings& settings, int stopFd);

}  // namespace kelox::sim::hislip
