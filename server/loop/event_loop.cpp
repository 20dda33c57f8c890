#include "server/loop/event_loop.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace kelox::server {

namespace {

constexpr int maxEvents = 256;
// The longest single wait, so that a clock change or a lost wake-up can
// never park the loop for long.
constexpr int longestWaitMs = 1000;

}  // namespace

EventLoop::EventLoop() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ < 0 || wakeFd_ < 0) throw std::runtime_error("event loop: no epoll or eventfd");
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = ~std::uint64_t{0};  // the wake-up descriptor
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &e);
  thread_ = std::this_thread::get_id();
}

EventLoop::~EventLoop() {
  close(wakeFd_);
  close(epoll_);
}

void EventLoop::post(std::function<void()> fn) {
  if (running_.load(std::memory_order_acquire) && inLoopThread()) {
    local_.push_back(std::move(fn));
    return;
  }
  bool wakeUp;
  {
    std::lock_guard lock(mutex_);
    remote_.push_back(std::move(fn));
    wakeUp = waiting_;
  }
  if (wakeUp) wake();
}

void EventLoop::postAt(Deadline when, std::function<void()> fn) {
  if (running_.load(std::memory_order_acquire) && inLoopThread()) {
    addTimer(when, std::move(fn));
    return;
  }
  post([this, when, fn = std::move(fn)]() mutable { addTimer(when, std::move(fn)); });
}

EventLoop::TimerId EventLoop::addTimer(Deadline when, std::function<void()> fn) {
  if (when == Deadline::max()) return {};
  const TimerId id{when, nextTimer_++};
  timers_.emplace(id, std::move(fn));
  return id;
}

void EventLoop::cancelTimer(TimerId& id) {
  if (!noTimer(id)) timers_.erase(id);
  id = {};
}

bool EventLoop::watch(int fd, std::uint32_t events, FdHandler* handler) {
  const std::uint32_t generation = ++generation_;
  epoll_event e{};
  e.events = events;
  e.data.u64 = std::uint64_t{generation} << 32 | static_cast<std::uint32_t>(fd);
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) return false;
  watches_[fd] = {generation, handler};
  return true;
}

void EventLoop::modify(int fd, std::uint32_t events) {
  const auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  epoll_event e{};
  e.events = events;
  e.data.u64 = std::uint64_t{it->second.generation} << 32 | static_cast<std::uint32_t>(fd);
  epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e);
}

void EventLoop::unwatch(int fd) {
  if (watches_.erase(fd) != 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::atEndOfTurn(const void* key, std::function<void()> fn) {
  for (const auto& [k, f] : endOfTurn_)
    if (k == key) return;
  endOfTurn_.emplace_back(key, std::move(fn));
}

void EventLoop::cancelEndOfTurn(const void* key) {
  std::erase_if(endOfTurn_, [key](const auto& entry) { return entry.first == key; });
}

void EventLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopAsked_ = true;
  }
  wake();
}

void EventLoop::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

int EventLoop::timeoutMs() const {
  if (!local_.empty() || !endOfTurn_.empty()) return 0;
  if (timers_.empty()) return longestWaitMs;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first.first - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, longestWaitMs));
}

void EventLoop::runTimers() {
  const Deadline now = Clock::now();
  // Only those due now: a timer added by one of them runs in a later turn.
  std::vector<std::function<void()>> due;
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    due.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
  for (auto& fn : due) fn();
}

void EventLoop::runPosted() {
  std::vector<std::function<void()>> batch;
  batch.swap(local_);
  {
    std::lock_guard lock(mutex_);
    for (auto& fn : remote_) batch.push_back(std::move(fn));
    remote_.clear();
  }
  for (auto& fn : batch) fn();
}

void EventLoop::runEndOfTurn() {
  // A flush may ask for another (a connection closed by its send): run
  // until none is left.
  while (!endOfTurn_.empty()) {
    // One at a time, so that a flush that ends another owner's entries
    // (cancelEndOfTurn) is heard at once.
    auto [key, fn] = std::move(endOfTurn_.front());
    endOfTurn_.erase(endOfTurn_.begin());
    fn();
  }
}

int EventLoop::run(int stopFd) {
  thread_ = std::this_thread::get_id();
  running_.store(true, std::memory_order_release);
  if (stopFd >= 0) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = ~std::uint64_t{0} - 1;  // the stop descriptor
    epoll_ctl(epoll_, EPOLL_CTL_ADD, stopFd, &e);
  }
  epoll_event events[maxEvents];
  int status = 0;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopAsked_) break;
      waiting_ = true;
      if (!remote_.empty()) waiting_ = false;
    }
    const int n = epoll_wait(epoll_, events, maxEvents, waiting_ ? timeoutMs() : 0);
    {
      std::lock_guard lock(mutex_);
      waiting_ = false;
    }
    if (n < 0 && errno != EINTR) {
      status = 1;
      break;
    }
    bool stopNow = false;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t data = events[i].data.u64;
      if (data == ~std::uint64_t{0}) {
        std::uint64_t count;
        while (read(wakeFd_, &count, sizeof count) > 0) {
        }
        continue;
      }
      if (data == ~std::uint64_t{0} - 1) {
        stopNow = true;
        continue;
      }
      const int fd = static_cast<int>(data & 0xFFFFFFFFu);
      const auto it = watches_.find(fd);
      // A descriptor unwatched (or reused) by an earlier handler of this batch.
      if (it == watches_.end() || it->second.generation != data >> 32) continue;
      it->second.handler->onReady(events[i].events);
    }
    if (stopNow) break;
    runTimers();
    runPosted();
    runEndOfTurn();
  }
  if (stopFd >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, stopFd, nullptr);
  running_.store(false, std::memory_order_release);
  return status;
}

}  // namespace kelox::server
