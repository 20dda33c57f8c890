// The interrupt channel a VXI-11 client serves: the device calls
// device_intr_srq on it when it asks for service. One listening socket on
// the link's own local address, and a thread that answers the calls on
// every connection at once, each under its own deadline, so no peer can
// keep the device's requests out. Only the device's own address may call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace kelox::visa {

class InterruptChannel {
 public:
  // Why open() gave no channel: the link is not over IPv4 (create_intr_chan
  // carries an IPv4 address only), or a system call failed with err.
  struct Failure {
    bool notIpv4 = false;
    int err = 0;
  };

  // Listens on the IPv4 local address of the connected socket coreFd (the
  // address the device reaches this host by) and takes calls from its
  // peer's address only; null, with *failure, when it cannot.
  // onServiceRequest runs on the channel's thread for each device_intr_srq.
  static std::unique_ptr<InterruptChannel> open(int coreFd, std::function<void()> onServiceRequest,
                                                Failure* failure);
  ~InterruptChannel();  // stops the thread and waits for it
  InterruptChannel(const InterruptChannel&) = delete;
  InterruptChannel& operator=(const InterruptChannel&) = delete;

  std::uint32_t address() const { return address_; }  // host order
  std::uint16_t port() const { return port_; }

 private:
  InterruptChannel(int listenFd, int stopRead, int stopWrite, std::uint32_t address,
                   std::uint16_t port, std::uint32_t device, std::function<void()> onServiceRequest);
  void run();

  const int listenFd_, stopRead_, stopWrite_;
  const std::uint32_t address_;
  const std::uint16_t port_;
  const std::uint32_t device_;  // the peer's IPv4 address, network order
  const std::function<void()> onServiceRequest_;
  std::thread thread_;
};

}  // namespace kelox::visa
