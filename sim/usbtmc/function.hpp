// One USB488 function served through a FunctionFS mount: its descriptors
// go to ep0, then four threads serve it: control requests on ep0, commands
// from bulk-out (ep1), replies to bulk-in (ep2), notifications to
// interrupt-in (ep3). A function is a client of its supply like a VXI-11
// link: its Client is used only under the supply's lease; its own state is
// guarded by its mutex, which is taken before a lease, never while one is
// held. Its unread output is bounded: a new command message drops the
// replies the host never read, as USB488 devices do, and a message whose
// replies pass 64 KiB unread loses the rest, each with a log line.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/log.hpp"
#include "app/options.hpp"
#include "core/line_splitter.hpp"
#include "core/rack.hpp"

struct usb_ctrlrequest;

namespace kelox::sim::usbtmc {

class Function {
 public:
  Function(std::string dir, std::string name, Supply& supply, const Options& o, Log& log);
  ~Function();
  Function(const Function&) = delete;
  Function& operator=(const Function&) = delete;

  // Writes the descriptors and strings and opens the endpoints; false with
  // a message in error when dir is no FunctionFS mount that takes them.
  bool open(std::string& error);
  // Starts the threads.
  void start();
  // Ends the threads (their blocking endpoint I/O is interrupted) and joins them.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Reply {
    Clock::time_point due;
    std::string bytes;
    std::size_t taken = 0;
  };
  struct InRequest {  // REQUEST_DEV_DEP_MSG_IN waiting for its answer
    std::uint8_t bTag;
    std::uint32_t maxSize;
    bool termCharEnabled;
    char termChar;
  };

  void controlLoop();
  void setup(const ::usb_ctrlrequest& r);
  void outLoop();
  void message(const unsigned char* m, std::size_t size);
  void feed(std::string_view data, bool eom);
  void inLoop();
  void interruptLoop();
  std::uint8_t statusByte();         // m_ held
  void dropUnread(const char* why);  // m_ held
  void clearState();                 // m_ held

  const std::string dir_, name_;
  Supply& supply_;
  const Options& options_;
  Log& log_;
  int ep0_ = -1, bulkOut_ = -1, bulkIn_ = -1, interrupt_ = -1;
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<std::atomic<bool>>> finished_;
  std::atomic<bool> stopping_{false};

  std::mutex m_;
  std::condition_variable changed_;
  Client client_;  // used under the supply's lease
  LineSplitter lines_;
  bool partialLine_ = false;
  std::deque<Reply> output_;
  std::size_t unreadBytes_ = 0;  // of the replies in output_ (at most maxOutput)
  bool messageOpen_ = false;     // the last bulk-out message had no EOM yet
  std::optional<InRequest> pending_;
  bool writing_ = false;        // a bulk-in transfer is under way
  bool zeroLengthWanted_ = false;  // an abort ends the host's bulk-in read with a short packet
  bool serviceRequest_ = false;    // RQS until the status byte is read
  bool remote_ = false, lockout_ = false;
  std::string stream_;  // bulk-out bytes not yet a whole message
  std::uint32_t bytesReceived_ = 0;  // of the bulk-out message under way, for aborts
  std::deque<std::array<std::uint8_t, 2>> notifications_;
};

}  // namespace kelox::sim::usbtmc
