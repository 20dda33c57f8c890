#include "transport/usbtmc/driver_thread.hpp"

#include <unistd.h>

namespace kelox::visa::usbtmc {

DeviceFile::~DeviceFile() {
  if (fd >= 0) ::close(fd);
}

// Calls are numbered as they are handed over; at most one is out at a time.
struct DriverThread::State {
  explicit State(int fd) : file(std::make_shared<DeviceFile>(fd)) {}
  const std::shared_ptr<DeviceFile> file;
  std::mutex m;
  std::condition_variable work;      // the thread waits for a call
  std::condition_variable progress;  // callers wait for a report or an end
  std::function<void(Call&)> next;   // handed over, not yet taken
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
      s->work.wait(lock, [&] { return s->next || s->released; });
      if (!s->next) return;
      std::function<void(Call&)> call = std::move(s->next);
      s->next = nullptr;
      const std::uint64_t number = s->handed;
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

DriverThread::Outcome DriverThread::run(std::function<void(Call&)> call, const Deadline& deadline,
                                        const std::function<bool()>& stopped) {
  std::unique_lock lock(s_->m);
  const auto limit =
      deadline.infinite() ? Deadline::Clock::time_point::max() : deadline.at() + grace;
  const auto waitFor = [&](auto done) {
    while (!done()) {
      if (stopped && stopped()) return Outcome::interrupted;
      if (deadline.infinite()) {
        s_->progress.wait(lock);
      } else if (s_->progress.wait_until(lock, limit) == std::cv_status::timeout) {
        return done() ? Outcome::reported : Outcome::timedOut;
      }
    }
    return Outcome::reported;
  };
  // A call given up on before is still in the driver: it goes first.
  if (Outcome o = waitFor([&] { return s_->ended == s_->handed; }); o != Outcome::reported)
    return o;
  if (stopped && stopped()) return Outcome::interrupted;
  const std::uint64_t number = ++s_->handed;
  s_->next = std::move(call);
  s_->work.notify_one();
  return waitFor([&] { return s_->reported >= number || s_->ended >= number; });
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
