#include "measure.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "errors.hpp"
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

}  // namespace

const char* Reading::modeName() const {
  static const char* names[] = {"OFF", "CV", "CC", "OL", "CP"};
  return mode >= 0 && mode <= 4 ? names[mode] : "?";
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

int logOutput(const Session& session, const LogOptions& options, bool json) {
  if (!(options.interval > 0)) throw UsageError("--interval must be above 0");
  if (options.duration < 0) throw UsageError("--duration must not be negative");
  // "-" is standard output; "x": an earlier log of the same name is never lost by accident.
  const bool toStdout = options.file == "-";
  std::FILE* file = toStdout ? stdout : std::fopen(options.file.c_str(), options.overwrite ? "w" : "wx");
  if (!file && errno == EEXIST)
    throw UsageError(options.file + " exists: choose another name, or add --overwrite");
  if (!file) throw UsageError("cannot write " + options.file + ": " + std::strerror(errno));
  auto closeFile = [&] { return toStdout ? std::fflush(file) : std::fclose(file); };
  catchStopSignals();
  const bool progress = !json && isTerminal(STDERR_FILENO);
  std::fprintf(file, "timestamp,elapsed_s,voltage_V,current_A,power_W,mode\n");
  std::fflush(file);

  const auto start = Clock::now();
  auto next = start;
  long samples = 0;
  bool stopped = false;
  try {
    for (;;) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const Reading r = readOutput(session);
      session.checkCycle("measure");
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
  if (json)
    std::fprintf(toStdout ? stderr : stdout, "%s\n",
                 nlohmann::json{{"file", options.file}, {"samples", samples}, {"stopped", stopped}}.dump().c_str());
  else
    std::fprintf(stderr, "%ld samples written to %s%s\n", samples, toStdout ? "standard output" : options.file.c_str(),
                 stopped ? " (stopped)" : "");
  return stopped ? interruptedExit() : kExitOk;
}

}  // namespace kelox::tool
