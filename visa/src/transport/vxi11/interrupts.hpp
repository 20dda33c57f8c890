// The interrupt channel a VXI-11 client serves: the device calls
// device_intr_srq on it when it asks for service. One listening socket on
// the link's own local address, and a thread that answers the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace kelox::visa {

class InterruptChannel {
 public:
  // Listens on the IPv4 local address of the connected socket coreFd (the
  // address the device reaches this host by); null when that is not IPv4
  // or the socket cannot be made. onServiceRequest runs on the channel's
  // thread for each device_intr_srq.
  static std::unique_ptr<InterruptChannel> open(int coreFd, std::function<void()> onServiceRequest);
  ~InterruptChannel();  // stops the thread and waits for it
  InterruptChannel(const InterruptChannel&) = delete;
  InterruptChannel& operator=(const InterruptChannel&) = delete;

  std::uint32_t address() const { return address_; }  // host order
  std::uint16_t port() const { return port_; }

 private:
  InterruptChannel(int listenFd, int stopRead, int stopWrite, std::uint32_t address,
                   std::uint16_t port, std::function<void()> onServiceRequest);
  void run();
  void serve(int fd);

  const int listenFd_, stopRead_, stopWrite_;
  const std::uint32_t address_;
  const std::uint16_t port_;
  const std::function<void()> onServiceRequest_;
  std::thread thread_;
};

}  // namespace kelox::visa
