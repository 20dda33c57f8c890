// A USB488 device of the tests' own, served by the test process itself
// through the FunctionFS that tools/usb-vm.sh --no-sim mounts, to show what
// the bundled VISA does when a device misbehaves in ways kelox-sim does not:
// it leaves control requests unanswered, takes data slowly or not at all,
// stalls its bulk endpoints, fails a clear or never ends one.
//
// Left alone it is a plain echo instrument: a message (the data up to EOM)
// with a '?' in it is queued as its own reply, and replies are kept until
// read (a new message does not drop them). Its status byte has bit 4 while
// a reply waits. The knobs may be turned at any time from the test.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct usb_ctrlrequest;

namespace kelox::test {

class HostileDevice {
 public:
  enum class ClearAnswer { success, failed, pendingForEver };

  // Opens the FunctionFS at dir and writes the descriptors; the device
  // serves once plugged. ok() says whether that worked (else error()).
  explicit HostileDevice(std::string dir);
  ~HostileDevice();
  HostileDevice(const HostileDevice&) = delete;
  HostileDevice& operator=(const HostileDevice&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Binds the gadget to the dummy controller and waits (bounded) until the
  // kernel's driver has made /dev/usbtmc0; unplug() undoes it.
  bool plug();
  void unplug();

  // The knobs.
  std::atomic<bool> answerControl{true};  // false: class requests stay unanswered
  std::atomic<bool> silent{false};        // true: no request for a reply is answered
  std::atomic<bool> takeData{true};       // false: bulk-out is not read at all
  std::atomic<int> bytesPerSecond{0};     // how fast bulk-out is read (0: at once)
  std::atomic<int> stallIn{0};            // the next N answers halt bulk-in (the reply stays)
  std::atomic<int> stallOut{0};           // the next N packets halt bulk-out (the message is lost)
  std::atomic<ClearAnswer> clearAnswer{ClearAnswer::success};
  // Asks for service: the SRQ notification on the interrupt endpoint.
  void requestService();

  // What it saw.
  std::vector<std::string> messages();  // whole messages, in order
  std::size_t dataTaken();              // message bytes read from bulk-out, whole or not
  int clears();                         // INITIATE_CLEAR requests answered
  int unansweredRequests();             // class requests left unanswered

 private:
  struct Request {  // REQUEST_DEV_DEP_MSG_IN waiting for its answer
    std::uint8_t tag;
    std::uint32_t maxSize;
  };

  void controlLoop();
  void setup(const usb_ctrlrequest& r);
  void outLoop();
  void received(const unsigned char* packet, std::size_t n);  // m_ held
  void inLoop();
  void interruptLoop();
  void halt(int fd);
  bool gadgetPlug(bool in);

  std::string dir_, error_;
  int ep0_ = -1, bulkOut_ = -1, bulkIn_ = -1, interrupt_ = -1;
  std::vector<std::thread> threads_;
  std::atomic<int> running_{0};
  std::atomic<bool> stopping_{false};
  bool plugged_ = false;

  std::mutex m_;
  std::condition_variable changed_;
  std::string stream_;       // bulk-out bytes not yet a whole transfer
  std::size_t counted_ = 0;  // of the transfer under way, the data bytes counted in taken_
  std::string message_;      // data of the message under way (before EOM)
  std::vector<std::string> messages_;
  std::deque<std::string> replies_;
  std::size_t replyTaken_ = 0;  // of the first reply, the bytes sent
  std::optional<Request> pending_;
  bool zeroLengthWanted_ = false;
  std::size_t taken_ = 0;
  int clears_ = 0, unanswered_ = 0;
  bool clearPending_ = false;
  std::deque<std::array<std::uint8_t, 2>> notifications_;
};

}  // namespace kelox::test
