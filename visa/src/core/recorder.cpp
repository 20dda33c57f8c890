#include "core/recorder.hpp"

#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/append_file.hpp"
#include "core/names.hpp"
#include "core/trace.hpp"
#include "recording/recording_format.hpp"

#ifndef KELOX_VISA_VERSION
#define KELOX_VISA_VERSION "unknown"
#endif

namespace kelox::visa::record {

namespace fmt = kelox::recording;
namespace field = kelox::recording::field;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

// Open recording files, for trace::recording: set while there is one.
std::mutex filesMutex;
int openFiles = 0;  // guarded by filesMutex

void fileOpened() {
  std::lock_guard lock(filesMutex);
  if (openFiles++ == 0) trace::active.fetch_or(trace::recording, std::memory_order_relaxed);
}

void fileClosed() {
  std::lock_guard lock(filesMutex);
  if (--openFiles == 0) {
    trace::active.fetch_and(~static_cast<unsigned>(trace::recording), std::memory_order_relaxed);
  }
}

// getpid() is a system call: the number is kept, and a forked child that
// goes on recording takes its own.
pid_t processId = ::getpid();
[[maybe_unused]] const bool forkHandled = [] {
  pthread_atfork(nullptr, nullptr, [] { processId = ::getpid(); });
  return true;
}();

// Session numbers of this process, for every file: a process's sessions
// never share one, whichever file they record into.
std::atomic<unsigned> sessionNumbers{0};

// A record being built, in this thread's own buffer (reused, so a record
// costs no allocation once the buffer has grown).
class Json {
 public:
  explicit Json(std::string& out) : out_(out) {
    out_.clear();
    out_ += '{';
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    out_ += '"';
    fmt::appendJsonBytes(out_, value.data(), value.size());
    out_ += '"';
  }
  // Text that needs no escape (a name of this library's, an escaped text).
  void word(std::string_view name, std::string_view value) {
    key(name);
    out_ += '"';
    out_ += value;
    out_ += '"';
  }
  void number(std::string_view name, long long value) {
    key(name);
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, r.ptr);
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
  }
  void null(std::string_view name) {
    key(name);
    out_ += "null";
  }
  // Seconds of a clock, with microseconds.
  void seconds(std::string_view name, long long micros) {
    key(name);
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, micros / 1000000);
    out_.append(digits, r.ptr);
    char frac[7];
    long long us = micros % 1000000;
    for (int i = 5; i >= 0; --i, us /= 10) frac[i] = static_cast<char>('0' + us % 10);
    frac[6] = '\0';
    out_ += '.';
    out_.append(frac, 6);
  }
  // The end of the record and of its line.
  const std::string& done() {
    out_ += "}\n";
    return out_;
  }

 private:
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  std::string& out_;
  bool first_ = true;
};

long long microsOf(std::chrono::nanoseconds ns) {
  return std::chrono::duration_cast<std::chrono::microseconds>(ns).count();
}

// "2026-01-05T09:12:44.121230Z": the date and time of the second are kept
// per thread, so a record formats them once a second.
void addWall(Json& j, long long micros) {
  thread_local long long second = -1;
  thread_local char dateTime[64];  // 19 used; room for any int the format could print
  const long long sec = micros / 1000000;
  if (sec != second) {
    const time_t t = static_cast<time_t>(sec);
    tm utc{};
    gmtime_r(&t, &utc);
    std::snprintf(dateTime, sizeof dateTime, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    second = sec;
  }
  char text[28];
  std::memcpy(text, dateTime, 19);
  text[19] = '.';
  long long us = micros % 1000000;
  for (int i = 25; i >= 20; --i, us /= 10) text[i] = static_cast<char>('0' + us % 10);
  text[26] = 'Z';
  j.word(field::wall, std::string_view(text, 27));
}

// When a call started, on the monotonic clock and the wall clock (the wall
// clock now, less what has passed since), and how long it took.
void addTimes(Json& j, SteadyTime start, bool withDuration = true) {
  const SteadyTime now = std::chrono::steady_clock::now();
  if (start == SteadyTime{}) start = now;  // begun before recording came on
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const long long took = microsOf(now - start);
  j.seconds(field::mono, microsOf(start.time_since_epoch()));
  addWall(j, static_cast<long long>(wall.tv_sec) * 1000000 + wall.tv_nsec / 1000 - took);
  if (withDuration) j.number(field::micros, took);
}

void addStatus(Json& j, ViStatus status) {
  if (const StatusInfo* info = findStatus(status)) j.word(field::status, info->name);
  j.number(field::code, status);
}

// The version of the driver library loaded in this process, from its file
// name (libkelox_32.so.1.0.0), or "" when there is none (a VISA client on
// its own, such as PyVISA).
std::string driverVersion() {
  std::string version;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        const char* name = info->dlpi_name;
        if (name == nullptr || std::strstr(name, "libkelox_32.so") == nullptr) return 0;
        char real[PATH_MAX];
        const char* file = ::realpath(name, real) != nullptr ? real : name;
        const char* base = std::strrchr(file, '/');
        base = base != nullptr ? base + 1 : file;
        constexpr std::string_view prefix = "libkelox_32.so.";
        auto* out = static_cast<std::string*>(data);
        *out = std::strncmp(base, prefix.data(), prefix.size()) == 0 ? base + prefix.size() : "";
        return 1;
      },
      &version);
  return version;
}

}  // namespace

class File {
 public:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) { fileOpened(); }
  ~File() {
    ::close(fd_);
    fileClosed();
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // One whole record, in one write; this process's header before its first.
  void append(const std::string& record) noexcept {
    std::call_once(header_, [this] { writeHeader(); });
    put(record);
  }

 private:
  void put(const std::string& record) noexcept {
    if (broken_.load(std::memory_order_relaxed)) return;
    const ssize_t n = ::write(fd_, record.data(), record.size());
    if (n == static_cast<ssize_t>(record.size())) return;
    // A short write (a full disk) leaves a cut line; nothing is appended
    // after it, so the file stays readable up to its last whole record.
    if (!broken_.exchange(true)) {
      warnAboutFile("recording stopped", path_.c_str(),
                    n < 0 ? std::strerror(errno) : "a record was cut short");
    }
  }

  void writeHeader() noexcept {
    try {
      std::string line;
      Json j(line);
      j.text(field::kind, fmt::kindHeader);
      j.number(field::format, fmt::formatVersion);
      j.number(field::pid, processId);
      j.text(field::program, program_invocation_short_name);
      j.text(field::visa, KELOX_VISA_VERSION);
      const std::string driver = driverVersion();
      if (driver.empty())
        j.null(field::driver);
      else
        j.text(field::driver, driver);
      addTimes(j, std::chrono::steady_clock::now(), false);
      put(j.done());
    } catch (...) {
      // Out of memory: the records still go.
    }
  }

  const int fd_;
  const std::string path_;
  std::once_flag header_;
  std::atomic<bool> broken_{false};
};

namespace {

// The file sessions opened now record into.
std::mutex currentMutex;
std::shared_ptr<File> current;  // guarded by currentMutex

std::shared_ptr<File> openFile(const char* path, const char** why) {
  const int fd = openAppendFile(path, why);
  if (fd < 0) return nullptr;
  return std::make_shared<File>(fd, path);
}

// KELOX_VISA_RECORD, once, when the library loads.
[[maybe_unused]] const bool startedFromEnvironment = [] {
  const char* path = std::getenv("KELOX_VISA_RECORD");
  if (path == nullptr || *path == '\0') return false;
  const char* why = nullptr;
  try {
    std::shared_ptr<File> file = openFile(path, &why);
    if (!file) {
      warnAboutFile("no recording", path, why);
      return false;
    }
    std::lock_guard lock(currentMutex);
    current = std::move(file);
  } catch (...) {
    warnAboutFile("no recording", path, "out of memory");
    return false;
  }
  return true;
}();

thread_local std::string recordLine;

std::string escaped(const std::string& text) {
  std::string out;
  fmt::appendJsonBytes(out, text.data(), text.size());
  return out;
}

}  // namespace

Tap::Tap(std::shared_ptr<File> file, unsigned number, std::string resource)
    : file_(std::move(file)), number_(number), resource_(escaped(resource)) {
  sent_.reserve(256);
  got_.reserve(256);
}

Tap::~Tap() = default;

void Tap::sent(const void* data, std::size_t n, bool end) noexcept {
  const std::size_t room = fmt::maxRecordedBytes - sent_.size();
  sent_.append(static_cast<const char*>(data), n < room ? n : room);
  sentCount_ += n;
  sentEnd_ = end;
}

void Tap::received(const void* data, std::size_t n, bool end) noexcept {
  const std::size_t room = fmt::maxRecordedBytes - got_.size();
  got_.append(static_cast<const char*>(data), n < room ? n : room);
  gotCount_ += n;
  gotEnd_ = end;
}

struct Writer {
  static bool sendsByNature(std::string_view op) {
    return op == fmt::opWrite || op == fmt::opPrintf || op == fmt::opQueryf;
  }
  static bool readsByNature(std::string_view op) {
    return op == fmt::opRead || op == fmt::opScanf || op == fmt::opQueryf;
  }

  static void begin(Json& j, Tap& tap, std::string_view kind, unsigned n) {
    j.word(field::kind, kind);
    j.number(field::pid, processId);
    j.number(field::session, tap.number_);
    j.number(field::exchange, n);
  }

  static void call(Tap& tap, const CallFacts& f) noexcept {
    std::lock_guard lock(tap.mutex_);
    try {
      Json j(recordLine);
      begin(j, tap, fmt::kindCall, ++tap.exchanges_);
      j.word(field::op, f.op);
      j.word(field::resource, tap.resource_);
      addTimes(j, f.start);
      addStatus(j, f.status);
      if (tap.sentCount_ > 0 || sendsByNature(f.op)) {
        j.text(field::sent, tap.sent_);
        j.boolean(field::sentEnd, tap.sentEnd_);
        if (tap.sentCount_ > tap.sent_.size())
          j.number(field::sentCount, static_cast<long long>(tap.sentCount_));
      }
      if (tap.gotCount_ > 0 || readsByNature(f.op)) {
        j.text(field::got, tap.got_);
        j.boolean(field::gotEnd, tap.gotEnd_);
        if (tap.gotCount_ > tap.got_.size())
          j.number(field::gotCount, static_cast<long long>(tap.gotCount_));
      }
      if (f.statusByte >= 0) j.number(field::statusByte, f.statusByte);
      if (f.mode >= 0) j.number(field::mode, f.mode);
      if (!f.lock.empty()) j.word(field::lock, f.lock);
      if (f.dropped > 0) j.number(field::dropped, static_cast<long long>(f.dropped));
      if (f.async) j.boolean(field::async, true);
      tap.file_->append(j.done());
    } catch (...) {
      // Out of memory: this record is lost, the session goes on.
    }
    tap.sent_.clear();
    tap.got_.clear();
    tap.sentCount_ = tap.gotCount_ = 0;
    tap.sentEnd_ = tap.gotEnd_ = false;
  }

  static void event(Tap& tap, std::string_view name) noexcept {
    std::lock_guard lock(tap.mutex_);
    try {
      std::string& line = recordLine;
      Json j(line);
      begin(j, tap, fmt::kindEvent, ++tap.exchanges_);
      j.word(field::event, name);
      j.word(field::resource, tap.resource_);
      addTimes(j, std::chrono::steady_clock::now(), false);
      tap.file_->append(j.done());
    } catch (...) {
    }
  }

  static bool moved(const Tap& tap) { return tap.sentCount_ + tap.gotCount_ > 0; }
};

void writeCall(Tap& tap, const CallFacts& facts) noexcept { Writer::call(tap, facts); }

void writeEvent(Tap& tap, std::string_view event) noexcept { Writer::event(tap, event); }

namespace {

struct Operation {
  std::string_view call;  // the vi* function
  std::string_view op;
};

constexpr Operation operations[] = {
    {"viWrite", fmt::opWrite},           {"viRead", fmt::opRead},
    {"viPrintf", fmt::opPrintf},         {"viVPrintf", fmt::opPrintf},
    {"viScanf", fmt::opScanf},           {"viVScanf", fmt::opScanf},
    {"viQueryf", fmt::opQueryf},         {"viVQueryf", fmt::opQueryf},
    {"viReadSTB", fmt::opStatusByte},    {"viClear", fmt::opClear},
    {"viAssertTrigger", fmt::opTrigger}, {"viLock", fmt::opLock},
    {"viUnlock", fmt::opUnlock},         {"viGpibControlREN", fmt::opRemoteLocal},
    {"viFlush", fmt::opFlush},
};

}  // namespace

void writeCallOf(Tap& tap, const trace::Call& t, ViStatus status) noexcept {
  const std::string_view name = t.operation();
  std::string_view op;
  for (const Operation& o : operations) {
    if (o.call == name) {
      op = o.op;
      break;
    }
  }
  CallFacts f;
  f.start = t.started();
  f.status = status;
  ViAttrState value = 0;
  unsigned long number = 0;
  if (op.empty() || op == fmt::opFlush) {
    // A call with no operation of its own, or a flush, is an event only
    // when it moved bytes (a viSetBuf sends what the write buffer holds).
    if (op == fmt::opFlush && t.valueGiven(&value)) f.dropped = static_cast<std::size_t>(value);
    if (!Writer::moved(tap) && f.dropped == 0) return;
    f.op = fmt::opFlush;
  } else {
    f.op = op;
  }
  if (f.op == fmt::opStatusByte && status >= VI_SUCCESS && t.valueGiven(&value)) {
    f.statusByte = static_cast<int>(value);
  }
  if (f.op == fmt::opRemoteLocal && t.numberGiven(&number)) f.mode = static_cast<long>(number);
  if (f.op == fmt::opLock && t.numberGiven(&number)) {
    f.lock = number == VI_SHARED_LOCK ? "shared" : "exclusive";
  }
  writeCall(tap, f);
}

std::unique_ptr<Tap> tapForNewSession(const std::string& resource) {
  std::shared_ptr<File> file;
  {
    std::lock_guard lock(currentMutex);
    file = current;
  }
  if (!file) return nullptr;
  return std::make_unique<Tap>(std::move(file), ++sessionNumbers, resource);
}

void writeFailedOpen(std::string_view resource, SteadyTime start, ViStatus status) noexcept {
  try {
    std::unique_ptr<Tap> tap = tapForNewSession(std::string(resource));
    if (tap) writeCall(*tap, CallFacts{.op = fmt::opOpen, .start = start, .status = status});
  } catch (...) {
  }
}

ViStatus setFile(const char* path, const char** why) noexcept {
  try {
    std::shared_ptr<File> file;
    if (path != nullptr && *path != '\0') {
      file = openFile(path, why);
      if (!file) return VI_ERROR_FILE_ACCESS;
    }
    std::shared_ptr<File> old;
    {
      std::lock_guard lock(currentMutex);
      old = std::exchange(current, std::move(file));
    }
    return VI_SUCCESS;  // old closes here, unless sessions still record into it
  } catch (...) {
    *why = "out of memory";
    return VI_ERROR_ALLOC;
  }
}

bool recordingNewSessions() noexcept {
  std::lock_guard lock(currentMutex);
  return current != nullptr;
}

}  // namespace kelox::visa::record
