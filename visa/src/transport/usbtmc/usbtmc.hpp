// USB INSTR (USBTMC / USB488) over the Linux kernel's usbtmc driver: the
// driver does the USB framing, the abort sequences and the interrupt
// endpoint; this transport drives its character device (/dev/usbtmcN)
// through read, write and the ioctls of linux/usb/tmc.h, and makes the
// clear's class requests itself. The folder: the name grammar and the entry
// (usbtmc.cpp), the device look-up in sysfs (sysfs.cpp), the session's
// device (device.cpp) and the thread that makes its calls that wait on a
// control request, so that no operation waits on the driver past its
// deadline (driver_thread.cpp).
#pragma once

#include <string>
#include <vector>

#include "transport/resource_name.hpp"
#include "transport/transport.hpp"

namespace kelox::visa {

// What a USB name says: the device's ids and serial number, and which of
// its interfaces (-1: the lowest-numbered USBTMC one).
struct UsbtmcAddress final : TransportAddress {
  unsigned vendorId = 0;
  unsigned productId = 0;
  std::string serial;
  int interface = -1;
};

extern const TransportEntry usbtmcTransport;

namespace usbtmc {

// A USBTMC interface the kernel driver has bound, as sysfs describes it.
struct Present {
  std::string node;  // "/dev/usbtmc0"
  unsigned vendorId = 0, productId = 0;
  std::string serial, manufacturer, product;
  int interface = 0;
  int protocol = 0;      // bInterfaceProtocol: 1 for USB488
  bool lowest = false;   // the lowest-numbered USBTMC interface of its device
};

// The interfaces under /sys/class/usbmisc, at most a few hundred, in the
// order of their device numbers.
std::vector<Present> presentInterfaces();

std::unique_ptr<Transport> openDevice(const ResourceName& name, const Deadline& deadline,
                                      OpenFailure* why);

}  // namespace usbtmc
}  // namespace kelox::visa
