// The thread of a USB session that makes its calls into the kernel's usbtmc
// driver which may wait on a control request, so that no operation of the
// session waits on the driver past its own deadline.
//
// Why a thread: the driver bounds a bulk transfer by the file's time-out,
// but its control requests (the aborts, the clear's requests, the status
// byte, REN, a halt's clear) wait up to 5 s for the device whatever that
// time-out (the kernel's fixed USB_CTRL_GET_TIMEOUT), its abort of a read
// checks up to a hundred times, and while one call is in the driver every
// other call on that interface waits for it (one mutex, not interruptible;
// closing the file waits too). None of that can be shortened from user
// space. So such a call is handed to this thread, and the operation waits
// for its result until the deadline (and a short grace: the driver waits
// 100 ms at the least), or until viClose or viTerminate end the wait. A
// call given up on runs on to its end in the driver, and so does one handed
// over with post() (the withdrawal of a request the device did not
// answer); before its next call into the driver, the session waits for
// them (idle()), within that operation's deadline, and the operation ends
// with VI_ERROR_TMO, having done nothing, when they are still there. The
// bulk transfers stay on the session's own thread: they cost no hand-over.
//
// A call reports its result as soon as it has one and may tidy up after;
// whatever it reads or writes lives in the call itself (the caller may be
// gone when it ends). The device file belongs to the thread: released while
// a call is still in the driver, the thread closes the file when the call
// ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/deadline.hpp"

namespace kelox::visa::usbtmc {

// An open device file, closed with its last owner (the thread, the
// service-request watcher).
struct DeviceFile {
  explicit DeviceFile(int f) : fd(f) {}
  ~DeviceFile();
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;
  const int fd;
};

class DriverThread {
 public:
  struct State;

  // What a call is handed.
  class Call {
   public:
    int fd() const;
    // The waiter may take the result and go; what follows is tidying up.
    void report();

   private:
    friend class DriverThread;
    Call(State& s, std::uint64_t n) : s_(s), number_(n) {}
    State& s_;
    const std::uint64_t number_;
  };

  enum class Outcome {
    reported,     // the call has its result
    timedOut,     // the deadline came first (the call may not even have started)
    interrupted,  // stopped() said so
  };

  // The grace beyond the deadline for a call the driver ends by its own
  // time-out, set to what is left of the deadline but 100 ms at the least.
  static constexpr std::chrono::milliseconds grace{250};

  explicit DriverThread(int fd);
  ~DriverThread() { release(); }
  DriverThread(const DriverThread&) = delete;
  DriverThread& operator=(const DriverThread&) = delete;

  // Runs call on the thread, once every call before it has ended, and
  // waits until it reports (or ends), until the deadline (plus grace) or
  // until stopped() is true (wake() has the waiter look again).
  Outcome run(std::function<void(Call&)> call, const Deadline& deadline,
              const std::function<bool()>& stopped);
  // Hands call over and does not wait for it.
  void post(std::function<void(Call&)> call);
  // Waits as run() does until no call is left on the thread.
  Outcome idle(const Deadline& deadline, const std::function<bool()>& stopped);
  void wake();

  std::shared_ptr<DeviceFile> file() const;

  // The session closes: the thread ends once no call is left, and the file
  // is closed when its last owner lets it go.
  void release();

 private:
  std::shared_ptr<State> s_;
  std::thread thread_;
};

}  // namespace kelox::visa::usbtmc
