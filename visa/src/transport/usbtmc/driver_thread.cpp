#include "transport/usbtmc/driver_thread.hpp"

#include <unistd.h>

#include <deque>

namespace kelox::visa::usbtmc {

DeviceFile::~DeviceFile() {
  if (fd >= 0) ::close(fd);
}

// Calls are numbered as they are handed over and end in that order.
struct DriverThread::State {
  explicit State(int fd) : file(std::make_shared<DeviceFile>(fd)) {}
  const std::shared_ptr<DeviceFile> file;
  std::mutex m;
  std::condition_variable work;                  // the thread waits for a call
  std::condition_variable progress;              // callers wait for a report or an end
  std::deque<std::function<void(Call&)>> calls;  // handed over, not yet taken
  std::uint64_t handed = 0, reported = 0, ended = 0;
  bool released = false;
};

int DriverThread::Call::fd() const { return s_.file->fd; }

void DriverThread::Call::report() {
  std::lock_guard lock(s_.m);
  if (s_.reported < number_) s_.reported = number_;
  s_.progress.notify_all();
}

DriverThread::DriverThread(int fd) : s_(std::make_shared<State>(fd)) {
  thread_ = std::thread([s = s_] {
    std::unique_lock lock(s->m);
    while (true) {
      s->work.wait(lock, [&] { return !s->calls.empty() || s->released; });
      if (s->calls.empty()) return;
      std::function<void(Call&)> call = std::move(s->calls.front());
      s->calls.pop_front();
      const std::uint64_t number = s->ended + 1;
      lock.unlock();
      {
        Call c(*s, number);
        call(c);
        call = nullptr;  // what the call holds goes before its end is told
      }
      lock.lock();
      s->ended = number;
      s->progress.notify_all();
    }
  });
}

namespace {

// Waits on progress (lock held) until done(), the deadline plus grace, or stopped().
template <class Done>
DriverThread::Outcome waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& progress,
                              const Deadline& deadline, const std::function<bool()>& stopped,
                              Done done) {
  using Outcome = DriverThread::Outcome;
  const auto limit = deadline.infinite() ? Deadline::Clock::time_point::max()
                                         : deadline.at() + DriverThread::grace;
  while (!done()) {
    if (stopped && stopped()) return Outcome::interrupted;
    if (deadline.infinite()) {
      progress.wait(lock);
    } else if (progress.wait_until(lock, limit) == std::cv_status::timeout) {
      return done() ? Outcome::reported : Outcome::timedOut;
    }
  }
  return Outcome::reported;
}

}  // namespace

DriverThread::Outcome DriverThread::run(std::function<void(Call&)> call, const Deadline& deadline,
                                        const std::function<bool()>& stopped) {
  std::unique_lock lock(s_->m);
  // Calls given up on before, or posted, are still in the driver: they go first.
  const Outcome o =
      waitFor(lock, s_->progress, deadline, stopped, [&] { return s_->ended == s_->handed; });
  if (o != Outcome::reported) return o;
  if (stopped && stopped()) return Outcome::interrupted;
  const std::uint64_t number = ++s_->handed;
  s_->calls.push_back(std::move(call));
  s_->work.notify_one();
  return waitFor(lock, s_->progress, deadline, stopped,
                 [&] { return s_->reported >= number || s_->ended >= number; });
}

void DriverThread::post(std::function<void(Call&)> call) {
  std::lock_guard lock(s_->m);
  ++s_->handed;
  s_->calls.push_back(std::move(call));
  s_->work.notify_one();
}

DriverThread::Outcome DriverThread::idle(const Deadline& deadline,
                                         const std::function<bool()>& stopped) {
  std::unique_lock lock(s_->m);
  if (s_->ended == s_->handed) return Outcome::reported;  // the usual case: no wait, no clock
  return waitFor(lock, s_->progress, deadline, stopped, [&] { return s_->ended == s_->handed; });
}

void DriverThread::wake() {
  std::lock_guard lock(s_->m);
  s_->progress.notify_all();
}

std::shared_ptr<DeviceFile> DriverThread::file() const { return s_->file; }

void DriverThread::release() {
  if (!thread_.joinable()) return;
  bool busy = false;
  {
    std::lock_guard lock(s_->m);
    s_->released = true;
    busy = s_->ended != s_->handed;
    s_->work.notify_all();
  }
  // A call still in the driver may take seconds: the thread ends by itself.
  if (busy) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace kelox::visa::usbtmc
