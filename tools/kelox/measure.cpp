#include "measure.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "errors.hpp"
#include "json_output.hpp"
#include "model/description.hpp"
#include "terminal.hpp"

namespace kelox::tool {

namespace {

using Clock = std::chrono::steady_clock;

std::string utcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm = {};
  gmtime_r(&seconds, &tm);
  char text[64];  // room for any int year, as the compiler counts
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// The log file, opened without blocking: a FIFO has a reader only when some
// program opens it, and waiting for one is bounded by the duration and
// Ctrl-C. Null when stopped while waiting.
std::FILE* openLog(const LogOptions& options) {
  // O_EXCL: an earlier log of the same name is never lost by accident.
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (options.overwrite ? O_TRUNC : O_EXCL);
  const auto waitEnd = Clock::now() + seconds(options.duration);
  bool told = false;
  int fd;
  while ((fd = open(options.file.c_str(), flags, 0666)) < 0 && errno == ENXIO) {
    if (options.duration > 0 && Clock::now() >= waitEnd)
      throw UsageError("no program opened " + options.file + " for reading within --duration; nothing logged");
    if (!told) std::fprintf(stderr, "kelox: waiting for a program to read %s\n", options.file.c_str());
    told = true;
    if (!sleepUnlessStopped(std::chrono::milliseconds(100))) return nullptr;
  }
  if (fd < 0 && errno == EEXIST) throw UsageError(options.file + " exists: choose another name, or add --overwrite");
  if (fd < 0) throw UsageError("cannot write " + options.file + ": " + std::strerror(errno));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // from here on, writes wait for a slow reader
  std::FILE* file = fdopen(fd, "w");
  if (!file) {
    close(fd);
    throw UsageError("cannot write " + options.file + ": " + std::strerror(errno));
  }
  return file;
}

// The statuses of a connection that went away (the instrument off, unplugged
// or restarted), as against a refusal or a garbled reply, which stay errors.
bool connectionLost(const DriverError& e) {
  for (ViStatus lost : {VI_ERROR_CONN_LOST, VI_ERROR_IO, VI_ERROR_TMO})
    if (e.status == lost) return true;
  return false;
}

}  // namespace

const char* Reading::modeName() const {
  const auto& modes = kelox::driver::model::outputModes;
  return mode >= 0 && mode < static_cast<int>(std::size(modes)) ? modes[mode].name : "?";
}

Reading readOutput(const Session& session) {
  const Session::Unchecked unchecked(session);
  Reading r;
  session.check(kelox_measOutVolt(session.handle(), &r.voltage), "measure the voltage");
  session.check(kelox_measOutCurr(session.handle(), &r.current), "measure the current");
  session.check(kelox_measOutPower(session.handle(), &r.power), "measure the power");
  ViInt32 mode = 0;
  session.check(kelox_GetOutputMode(session.handle(), &mode), "read output_mode");
  r.mode = mode;
  return r;
}

nlohmann::json toJson(const Reading& r) {
  return {{"voltage", r.voltage}, {"current", r.current}, {"power", r.power}, {"mode", r.modeName()}};
}

std::string formatReading(const Reading& r) {
  char text[96];
  std::snprintf(text, sizeof text, "%8.3f V  %8.3f A  %7.1f W  %s", r.voltage, r.current, r.power,
                r.modeName());
  return text;
}

int watchOutput(const Session& session, double interval, bool json) {
  catchStopSignals();
  const bool inPlace = !json && isTerminal(STDOUT_FILENO);
  auto next = Clock::now();
  while (!stopRequested()) {
    const Reading r = readOutput(session);
    session.checkCycle("measure");
    if (json)
      std::printf("%s\n", jsonLine(toJson(r)).c_str());
    else if (inPlace)
      drawLine(formatReading(r));
    else
      std::printf("%s\n", formatReading(r).c_str());
    std::fflush(stdout);
    next += seconds(interval);
    sleepUnlessStopped(next - Clock::now());
  }
  if (inPlace) endLine(false);
  return interruptedExit();  // Ctrl-C is its only end
}

namespace {

// A field of the CSV file, quoted where it must be (a resource name may hold a comma).
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// One supply of the log. Its own thread reads it in a cycle; while it is
// lost, its reconnecting thread owns the session until `back` or `givenUp`.
struct Logged {
  const Supply* supply = nullptr;
  std::unique_ptr<Session> session;
  enum class State { Reading, Lost, GivenUp } state = State::Reading;
  std::thread reconnecting;
  std::atomic<bool> back{false}, givenUp{false}, quit{false};
  std::chrono::steady_clock::time_point lostAt;
  std::string failure;  // why it was given up
  ViStatus failureStatus = 0;
  long samples = 0, gaps = 0;
  // This cycle's reading, or the error that took its place.
  bool read = false;
  Reading reading;
  std::unique_ptr<DriverError> error;

  ~Logged() { stopReconnecting(); }
  void stopReconnecting() {
    quit = true;
    if (reconnecting.joinable()) reconnecting.join();
  }
};

// Opens the supply again (from its options, never with a reset: that would
// turn the output off) every 200 ms until it answers, its time is up, or the log ends.
void reconnect(Logged& l, double seconds) {
  SessionOptions again = l.supply->options;
  again.reset = false;
  const auto giveUpAt = l.lostAt + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!l.quit && !stopRequested()) {
    const auto now = Clock::now();
    if (now >= giveUpAt) {
      char text[96];
      std::snprintf(text, sizeof text, "no instrument for %g s: giving up", seconds);
      l.failure = text;
      l.givenUp = true;
      return;
    }
    try {
      l.session = std::make_unique<Session>(again);
      l.back = true;
      return;
    } catch (const DriverError&) {
      const auto pause = std::min<Clock::duration>(std::chrono::milliseconds(200), giveUpAt - Clock::now());
      const auto until = Clock::now() + pause;
      while (!l.quit && Clock::now() < until) sleepUnlessStopped(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
    }
  }
}

// Threads that each run one task of a cycle, kept from cycle to cycle (a
// thread started per supply and cycle would cost more than a reading's
// round trips on a fast link).
class Crew {
 public:
  explicit Crew(size_t size) {
    for (size_t i = 0; i < size; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  ~Crew() {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // The tasks all at once: the first on the caller's thread, task i + 1 on
  // thread i; returns when every one has ended.
  void run(const std::vector<std::function<void()>>& tasks) {
    std::unique_lock lock(m_);
    tasks_ = &tasks;
    left_ = tasks.size() - 1;
    ++generation_;
    start_.notify_all();
    lock.unlock();
    tasks[0]();
    lock.lock();
    done_.wait(lock, [&] { return left_ == 0; });
    tasks_ = nullptr;
  }

 private:
  void work(size_t i) {
    unsigned long seen = 0;
    std::unique_lock lock(m_);
    for (;;) {
      start_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      if (tasks_ == nullptr || i + 1 >= tasks_->size()) continue;
      const std::function<void()>& task = (*tasks_)[i + 1];
      lock.unlock();
      task();
      lock.lock();
      if (--left_ == 0) done_.notify_one();
    }
  }

  std::mutex m_;
  std::condition_variable start_, done_;
  std::vector<std::thread> threads_;
  const std::vector<std::function<void()>>* tasks_ = nullptr;
  size_t left_ = 0;
  unsigned long generation_ = 0;
  bool quit_ = false;
};

void readOne(Logged& l) {
  l.read = false;
  l.error.reset();
  try {
    l.reading = readOutput(*l.session);
    l.session->checkCycle("measure");
    l.read = true;
  } catch (const DriverError& e) {
    l.error = std::make_unique<DriverError>(e);
  }
}

}  // namespace

int logOutput(const std::vector<Supply>& supplies, std::vector<std::unique_ptr<Session>> sessions,
              const LogOptions& options, bool json) {
  if (!(options.interval > 0)) throw UsageError("--interval must be above 0");
  if (options.duration < 0) throw UsageError("--duration must not be negative");
  catchStopSignals();
  const bool several = supplies.size() > 1;
  std::vector<std::unique_ptr<Logged>> logged;
  for (size_t i = 0; i < supplies.size(); ++i) {
    logged.push_back(std::make_unique<Logged>());
    logged.back()->supply = &supplies[i];
    logged.back()->session = std::move(sessions[i]);
  }
  // "kelox: psu2: ..." where there are several.
  auto say = [&](const Logged& l, const std::string& text) {
    std::fprintf(stderr, "kelox: %s%s\n", several ? (l.supply->name + ": ").c_str() : "", text.c_str());
  };
  const bool toStdout = options.file == "-";  // "-" is standard output
  std::FILE* file = toStdout ? stdout : openLog(options);
  if (!file) {  // stopped while waiting for a reader of the FIFO
    if (json) std::printf("%s\n", jsonLine({{"file", options.file}, {"samples", 0}, {"stopped", true}}).c_str());
    else std::fprintf(stderr, "0 samples written to %s (stopped)\n", options.file.c_str());
    return kExitOk;
  }
  auto closeFile = [&] { return toStdout ? std::fflush(file) : std::fclose(file); };
  const bool progress = !json && isTerminal(STDERR_FILENO);
  // One time column (the cycle's), then a group of columns per supply.
  constexpr const char* columns[] = {"voltage_V", "current_A", "power_W", "mode"};
  std::string header = "timestamp,elapsed_s";
  for (const Supply& s : supplies)
    for (const char* column : columns) header += "," + csvField(several ? s.name + "." + column : column);
  std::fprintf(file, "%s\n", header.c_str());
  std::fflush(file);

  Crew crew(several ? supplies.size() - 1 : 0);
  const auto start = Clock::now();
  auto next = start;
  long samples = 0;
  bool stopped = false;
  try {
    for (;;) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const std::string timestamp = utcTimestamp();
      // Supplies back, and supplies whose time to come back is up.
      for (auto& l : logged) {
        if (l->state != Logged::State::Lost) continue;
        if (l->back) {
          l->stopReconnecting();
          l->state = Logged::State::Reading;
          l->back = false;
          char text[96];
          std::snprintf(text, sizeof text, "connection back after %.1f s; logging goes on",
                        std::chrono::duration<double>(Clock::now() - l->lostAt).count());
          if (progress) endLine(true);
          say(*l, text);
        } else if (l->givenUp) {
          l->stopReconnecting();
          l->state = Logged::State::GivenUp;
          if (!several) throw DriverError(l->failure, l->failureStatus, 0);
          if (progress) endLine(true);
          say(*l, l->failure);
        }
      }
      // Every supply on its own session, side by side: the cycle takes as
      // long as the slowest, not the sum.
      std::vector<Logged*> reading;
      for (auto& l : logged)
        if (l->state == Logged::State::Reading) reading.push_back(l.get());
      if (reading.size() == 1) {
        readOne(*reading[0]);
      } else if (!reading.empty()) {
        std::vector<std::function<void()>> tasks;
        for (Logged* l : reading) tasks.emplace_back([l] { readOne(*l); });
        crew.run(tasks);
      }
      bool lostNow = false, anyRead = false;
      for (Logged* l : reading) {
        if (l->read) {
          anyRead = true;
          continue;
        }
        const DriverError& e = *l->error;
        if (!(options.reconnect > 0) || !connectionLost(e)) {
          if (!several) throw DriverError(e);
          // Given up at once; the others go on.
          l->state = Logged::State::GivenUp;
          l->failure = e.what();
          l->failureStatus = e.status;
          if (progress) endLine(true);
          say(*l, std::string(e.what()) + (options.reconnect > 0 ? "" : "; no --reconnect: given up"));
          continue;
        }
        lostNow = true;
        l->failureStatus = e.status;  // the status a give-up reports
        l->session.reset();
        l->state = Logged::State::Lost;
        l->lostAt = Clock::now();
        l->quit = false;
        if (progress) endLine(true);
        char text[64];
        std::snprintf(text, sizeof text, "; trying again for up to %g s", options.reconnect);
        say(*l, std::string("connection lost (") + e.what() + ")" + text);
        l->reconnecting = std::thread(reconnect, std::ref(*l), options.reconnect);
      }
      bool anyLeft = false;
      for (auto& l : logged) anyLeft = anyLeft || l->state != Logged::State::GivenUp;
      if (!anyLeft) break;
      // A row for each cycle that read a supply, and for each loss: a lost
      // supply's group is a gap (no values, mode GAP), which keeps the time
      // axis honest.
      if (anyRead || lostNow) {
        std::string row = timestamp;
        char values[128];
        std::snprintf(values, sizeof values, ",%.3f", elapsed);
        row += values;
        std::string shown;
        for (auto& l : logged) {
          const bool has = l->state == Logged::State::Reading && l->read;
          if (has) {
            const Reading& r = l->reading;
            std::snprintf(values, sizeof values, ",%.3f,%.3f,%.1f,%s", r.voltage, r.current, r.power, r.modeName());
            ++l->samples;
          } else {
            std::snprintf(values, sizeof values, ",,,,GAP");
            ++l->gaps;
          }
          row += values;
          if (several) shown += "  " + l->supply->name + (has ? " " + formatReading(l->reading) : " GAP");
          else if (has) shown = "  " + formatReading(l->reading);
          l->read = false;
        }
        std::fprintf(file, "%s\n", row.c_str());
        std::fflush(file);
        if (anyRead) ++samples;
        if (progress && anyRead) {
          char text[32];
          std::snprintf(text, sizeof text, "%ld %s", samples, several ? "rows" : "samples");
          drawProgress(options.duration > 0 ? elapsed / options.duration : 0, text + shown);
        }
      }
      next += seconds(options.interval);
      // Samples fall on the schedule 0, interval, 2 interval ... up to the duration.
      if (options.duration > 0 && next - start > seconds(options.duration) + std::chrono::microseconds(1)) break;
      if (!sleepUnlessStopped(next - Clock::now())) {
        stopped = true;
        break;
      }
    }
  } catch (...) {
    closeFile();  // what was logged stays, complete to its last line
    if (progress) endLine(true);
    throw;
  }
  for (auto& l : logged) l->stopReconnecting();
  const bool ok = closeFile() == 0;
  if (progress) endLine(true);
  if (!ok) throw UsageError("cannot finish writing " + options.file);
  bool allGivenUp = true, anyGivenUp = false;
  for (auto& l : logged) {
    allGivenUp = allGivenUp && l->state == Logged::State::GivenUp;
    anyGivenUp = anyGivenUp || l->state == Logged::State::GivenUp;
  }
  if (!several && allGivenUp) throw DriverError(logged[0]->failure, logged[0]->failureStatus, 0);
  // With the log on standard output the summary goes to standard error.
  std::FILE* summaryTo = toStdout ? stderr : stdout;
  if (json) {
    nlohmann::json summary = {{"file", options.file}, {"samples", samples}, {"stopped", stopped}};
    if (!several && options.reconnect > 0) summary["gaps"] = logged[0]->gaps;  // only where there can be any
    if (several) {
      nlohmann::json each = nlohmann::json::array();
      for (auto& l : logged) {
        nlohmann::json entry = {{"supply", l->supply->name}, {"resource", l->supply->resource},
                                {"samples", l->samples}, {"gaps", l->gaps}};
        if (l->state == Logged::State::GivenUp) entry["error"] = l->failure;
        each.push_back(std::move(entry));
      }
      summary["supplies"] = std::move(each);
    }
    std::fprintf(summaryTo, "%s\n", jsonLine(summary).c_str());
  } else {
    std::string gaps;
    for (auto& l : logged) {
      if (l->gaps == 0) continue;
      gaps += ", " + (several ? l->supply->name + " " : std::string()) + std::to_string(l->gaps) +
              (l->gaps == 1 ? " gap" : " gaps");
    }
    std::fprintf(stderr, "%ld %s written to %s%s%s\n", samples, several ? "rows" : "samples",
                 toStdout ? "standard output" : options.file.c_str(), gaps.c_str(), stopped ? " (stopped)" : "");
  }
  if (stopped) return interruptedExit();
  return anyGivenUp ? kExitDriver : kExitOk;
}

}  // namespace kelox::tool
