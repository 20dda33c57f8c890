/*
 * Opens a pseudo-terminal pair in raw mode and returns its non-blocking master with the slave held
 * open; on failure the master stays -1 and `error` says why.
 */
#include "pty_port.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace kelox::sim {

PtyPort openPty(std::string& error) {
  PtyPort p;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    // errno is read before close, which may overwrite it.
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return p;
  }
  const char* name = ptsname(master);
  const std::string path = name ? name : "";
  const int slave = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error = std::string("cannot open the pseudo-terminal's slave: ") + std::strerror(errno);
    close(master);
    return p;
  }
  // Raw bytes both ways: no echo, no line editing, no CR/LF translation.
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  // Server::writeTo relies on EAGAIN when nobody reads the terminal; a blocking write would stall
  // its poll loop.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  p.master = master;
  p.heldSlave = slave;
  p.resource = "ASRL" + path + "::INSTR";
  return p;
}

}  // namespace kelox::sim
