// The raw-socket server (what VISA opens as TCPIP::host::port::SOCKET): a
// byte stream each way between a client and a device, on one port per
// device. The stream has no END: the client's bytes go to the device as
// they come, and whatever the device answers goes back as it comes.
//
// Per connection: one device session. A read of the device is under way
// whenever nothing is being written, so a reply (a late one too) goes out
// as soon as the device has it; new input ends that read (cancel) and is
// written, and reading the client stops while a write is under way (TCP
// pushes back on a client that sends faster than the device takes). A
// connection with a reply still to come is not idle. A line begun and not
// finished within the half-open time-out closes the connection.
//
// Locks: the raw socket has none of its own, but its clients keep to the
// device's (ServedDevice::locks): while a VXI-11 link or HiSLIP session
// holds a lock, a raw client's input waits in its connection's buffer,
// without a time-out (a raw client has no lock time-out to give), and is
// written once the lock is given back.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "server/device.hpp"
#include "server/limits.hpp"
#include "server/locks.hpp"
#include "server/log.hpp"
#include "server/loop/event_loop.hpp"
#include "server/net/listener.hpp"

namespace kelox::server {

class SocketServer {
 public:
  // Serves `served` on the listening socket listenFd (taken over; -1: none,
  // for a terminal only), on the loop its locks live on. `name` prefixes
  // the connections' log lines ("" for one device, "2." for the third of
  // several).
  SocketServer(EventLoop& loop, ServedDevice& served, int listenFd, const Limits& limits, Log& log,
               std::string name);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Serves a pseudo-terminal's master (taken over) as one more client that
  // never goes: its end of stream, a drop fault and output over the cap
  // lose nothing but replies.
  bool serveTerminal(int fd);
  int clients() const { return static_cast<int>(clients_.size()); }

 private:
  class Client;
  void accept(int fd, bool terminal);
  void closed(Client* c);

  EventLoop& loop_;
  ServedDevice& served_;
  const Limits& limits_;
  Log& log_;
  const std::string name_;
  std::unique_ptr<TcpListener> listener_;
  std::map<Client*, std::unique_ptr<Client>> clients_;
  int nextId_ = 1;
};

}  // namespace kelox::server
