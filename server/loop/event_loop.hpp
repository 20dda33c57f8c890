// The event loop every server of a process runs on: one thread, epoll for
// the descriptors, timers, and work posted from any thread (an eventfd wakes
// the loop). It is the Executor that devices post their completions to.
//
// Nothing on the loop blocks: sockets are non-blocking, a wait is a timer,
// and a device's slow work happens on its own threads and comes back as a
// posted completion.
//
// Order within one turn: the descriptors epoll reported ready, then the
// timers that are due, then the work posted before the turn began (work
// posted meanwhile runs in the next turn, without waiting), then the
// flushes asked for with atEndOfTurn (so replies made in one turn leave in
// one send per connection).
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/device.hpp"

namespace kelox::server {

// Told when its descriptor is ready (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR).
class FdHandler {
 public:
  virtual ~FdHandler() = default;
  virtual void onReady(std::uint32_t events) = 0;
};

class EventLoop final : public Executor {
 public:
  using TimerId = std::pair<Deadline, std::uint64_t>;

  EventLoop();
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Executor; thread-safe.
  void post(std::function<void()> fn) override;
  void postAt(Deadline when, std::function<void()> fn) override;

  // Loop thread only (or before run): the rest.

  // A timer that runs fn at `when` unless cancelled first. Deadline::max()
  // never runs (and costs nothing).
  TimerId addTimer(Deadline when, std::function<void()> fn);
  // Cancels a timer that has not run; a run or cancelled one is ignored.
  void cancelTimer(TimerId& id);
  static bool noTimer(const TimerId& id) { return id.second == 0; }

  // Watches fd for events (EPOLLIN | EPOLLOUT ...), level-triggered.
  // The handler must outlive the watch; unwatch before closing fd.
  bool watch(int fd, std::uint32_t events, FdHandler* handler);
  void modify(int fd, std::uint32_t events);
  void unwatch(int fd);

  // Runs fn at the end of the current turn, once per key per turn.
  void atEndOfTurn(const void* key, std::function<void()> fn);
  // Forgets what atEndOfTurn was given for key (its owner is going).
  void cancelEndOfTurn(const void* key);

  // Runs until stopFd becomes readable (-1: none) or stop() is called:
  // 0, or 1 when epoll fails.
  int run(int stopFd = -1);
  // Thread-safe: the loop ends after its current turn.
  void stop();
  bool inLoopThread() const { return std::this_thread::get_id() == thread_; }

 private:
  class Wake;
  void wake();
  int timeoutMs() const;
  void runTimers();
  void runPosted();
  void runEndOfTurn();

  int epoll_ = -1;
  int wakeFd_ = -1;
  std::thread::id thread_;
  std::atomic<bool> running_{false};

  struct Watch {
    std::uint32_t generation;
    FdHandler* handler;
  };
  std::unordered_map<int, Watch> watches_;
  std::uint32_t generation_ = 0;

  std::map<TimerId, std::function<void()>> timers_;
  std::uint64_t nextTimer_ = 1;

  std::vector<std::function<void()>> local_;  // posted from the loop thread
  std::mutex mutex_;                          // guards remote_, waiting_, stopAsked_
  std::vector<std::function<void()>> remote_;
  bool waiting_ = false;  // in epoll_wait: a remote post must wake it
  bool stopAsked_ = false;

  std::vector<std::pair<const void*, std::function<void()>>> endOfTurn_;
};

}  // namespace kelox::server
