#include "measure.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "errors.hpp"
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
      std::printf("%s\n", toJson(r).dump().c_str());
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

int logOutput(std::unique_ptr<Session> session, const SessionOptions& reopen, const LogOptions& options, bool json) {
  if (!(options.interval > 0)) throw UsageError("--interval must be above 0");
  if (options.duration < 0) throw UsageError("--duration must not be negative");
  catchStopSignals();
  const bool toStdout = options.file == "-";  // "-" is standard output
  std::FILE* file = toStdout ? stdout : openLog(options);
  if (!file) {  // stopped while waiting for a reader of the FIFO
    if (json) std::printf("%s\n", nlohmann::json{{"file", options.file}, {"samples", 0}, {"stopped", true}}.dump().c_str());
    else std::fprintf(stderr, "0 samples written to %s (stopped)\n", options.file.c_str());
    return kExitOk;
  }
  auto closeFile = [&] { return toStdout ? std::fflush(file) : std::fclose(file); };
  const bool progress = !json && isTerminal(STDERR_FILENO);
  std::fprintf(file, "timestamp,elapsed_s,voltage_V,current_A,power_W,mode\n");
  std::fflush(file);

  const auto start = Clock::now();
  auto next = start;
  long samples = 0, gaps = 0;
  bool stopped = false;
  try {
    for (;;) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      Reading r;
      try {
        r = readOutput(*session);
        session->checkCycle("measure");
      } catch (const DriverError& e) {
        if (!(options.reconnect > 0) || !connectionLost(e)) throw;
        // The gap row keeps the time axis honest: no values, mode GAP.
        std::fprintf(file, "%s,%.3f,,,,GAP\n", utcTimestamp().c_str(), elapsed);
        std::fflush(file);
        ++gaps;
        if (progress) endLine(true);
        std::fprintf(stderr, "kelox: connection lost (%s); trying again for up to %g s\n", e.what(), options.reconnect);
        session.reset();
        const auto lostAt = Clock::now();
        SessionOptions again = reopen;
        again.reset = false;  // a reset would turn the output off
        while (!session) {
          const auto now = Clock::now();
          if (options.duration > 0 && now - start >= seconds(options.duration)) break;
          if (now - lostAt >= seconds(options.reconnect))
            {
            char text[96];
            std::snprintf(text, sizeof text, "no instrument for %g s: giving up", options.reconnect);
            throw DriverError(text, e.status, 0);
          }
          try {
            session = std::make_unique<Session>(again);
          } catch (const DriverError&) {
            if (!sleepUnlessStopped(std::min<Clock::duration>(std::chrono::milliseconds(200),
                                                               lostAt + seconds(options.reconnect) - now)))
              break;
          }
        }
        if (!session) {  // the duration ended or a stop came meanwhile
          stopped = stopRequested();
          break;
        }
        std::fprintf(stderr, "kelox: connection back after %.1f s; logging goes on\n",
                     std::chrono::duration<double>(Clock::now() - lostAt).count());
        // Back on the schedule: the next sample time after now.
        const auto late = Clock::now() - start;
        const auto step = seconds(options.interval);
        next = start + (late / step + 1) * step;
        if (options.duration > 0 && next - start > seconds(options.duration) + std::chrono::microseconds(1)) break;
        if (!sleepUnlessStopped(next - Clock::now())) {
          stopped = true;
          break;
        }
        continue;
      }
      std::fprintf(file, "%s,%.3f,%.3f,%.3f,%.1f,%s\n", utcTimestamp().c_str(), elapsed, r.voltage,
                   r.current, r.power, r.modeName());
      std::fflush(file);
      ++samples;
      if (progress) {
        char text[128];
        std::snprintf(text, sizeof text, "%ld samples  %s", samples, formatReading(r).c_str());
        drawProgress(options.duration > 0 ? elapsed / options.duration : 0, text);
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
  const bool ok = closeFile() == 0;
  if (progress) endLine(true);
  if (!ok) throw UsageError("cannot finish writing " + options.file);
  // With the log on standard output the summary goes to standard error.
  if (json) {
    nlohmann::json summary = {{"file", options.file}, {"samples", samples}, {"stopped", stopped}};
    if (options.reconnect > 0) summary["gaps"] = gaps;  // only where there can be any
    std::fprintf(toStdout ? stderr : stdout, "%s\n", summary.dump().c_str());
  }
  else
    std::fprintf(stderr, "%ld samples written to %s%s%s\n", samples, toStdout ? "standard output" : options.file.c_str(),
                 gaps > 0 ? (", " + std::to_string(gaps) + (gaps == 1 ? " gap" : " gaps")).c_str() : "",
                 stopped ? " (stopped)" : "");
  return stopped ? interruptedExit() : kExitOk;
}

}  // namespace kelox::tool
