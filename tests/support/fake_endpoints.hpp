// The two ends the fake can serve: a loopback TCP listener and a
// pseudo-terminal. All descriptors are non-blocking and close-on-exec.
#pragma once

#include <cstdint>
#include <string>

namespace kelox::test {

struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};

// Listens on 127.0.0.1 at a free port; throws std::system_error on failure.
Listener listenOnLoopback();
// Accepts one waiting connection (TCP_NODELAY set); -1 when none is waiting.
int acceptWaiting(int listenFd);

struct Pty {
  int master = -1;
  int slaveHold = -1;  // kept open so the master never sees a hang-up between client sessions
  std::string slavePath;
};

// Opens a raw-mode pseudo-terminal pair; throws std::system_error on failure.
Pty openRawPty();

void closeFd(int& fd);

}  // namespace kelox::test
