#include "core/trace.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/append_file.hpp"
#include "core/names.hpp"

namespace kelox::visa::trace {
namespace {

constexpr std::size_t maxTracedBytes = shownBytes;

// The file KELOX_VISA_TRACE names ("-": standard error), or -1; a file
// openAppendFile refuses is named on standard error.
int openTraceFile() noexcept {
  const char* path = std::getenv("KELOX_VISA_TRACE");
  if (path == nullptr || *path == '\0') return -1;
  if (std::strcmp(path, "-") == 0) return STDERR_FILENO;
  const char* why = nullptr;
  const int fd = openAppendFile(path, &why);
  if (fd < 0) warnAboutFile("no I/O trace", path, why);
  return fd;
}

// Appends text to out[0..cap), keeping room for the line end.
struct Line {
  char text[1536];
  std::size_t len = 0;
  void add(const char* s, std::size_t n) {
    const std::size_t room = sizeof text - 2 - len;
    if (n > room) n = room;
    std::memcpy(text + len, s, n);
    len += n;
  }
  void add(const char* s) { add(s, std::strlen(s)); }
  template <class... A>
  void addf(const char* fmt, A... args) {
    char tmp[128];
    const int n = std::snprintf(tmp, sizeof tmp, fmt, args...);
    if (n > 0) add(tmp, static_cast<std::size_t>(n) < sizeof tmp ? static_cast<std::size_t>(n) : sizeof tmp - 1);
  }
  void addEscaped(const unsigned char* p, std::size_t n) {
    add("\"");
    const std::size_t shown = n < maxTracedBytes ? n : maxTracedBytes;
    for (std::size_t i = 0; i < shown; ++i) {
      const unsigned char c = p[i];
      switch (c) {
        case '\n': add("\\n"); break;
        case '\r': add("\\r"); break;
        case '\t': add("\\t"); break;
        case '"': add("\\\""); break;
        case '\\': add("\\\\"); break;
        default:
          if (c >= 0x20 && c < 0x7F) {
            const char ch = static_cast<char>(c);
            add(&ch, 1);
          } else {
            addf("\\x%02X", c);
          }
      }
    }
    add("\"");
    if (shown < n) addf("...(%zu bytes)", n);
  }
};

// A status by name ("VI_ERROR_TMO"); nothing for a code visa.h does not define.
void addStatus(Line& line, const char* before, ViStatus status) {
  const StatusInfo* info = findStatus(status);
  if (info == nullptr) return;
  line.add(before);
  line.add(info->name);
}

}  // namespace

// Constant-initialised, before any file's start-up code sets a bit in it.
constinit std::atomic<unsigned> active{0};
std::atomic<KeloxIoObserver> observer{nullptr};
int traceFd = [] {
  const int fd = openTraceFile();
  if (fd >= 0) active.fetch_or(tracing, std::memory_order_relaxed);
  return fd;
}();

namespace {

// Calls inside the observer on every thread, and of them this thread's.
std::atomic<int> inObserver{0};
thread_local int inObserverHere = 0;
// How long a removal waits for other threads to leave the observer.
constexpr auto removalWait = std::chrono::seconds(2);

}  // namespace

void setObserver(KeloxIoObserver fn) noexcept {
  observer.store(fn, std::memory_order_seq_cst);
  if (fn != nullptr) {
    active.fetch_or(observing, std::memory_order_relaxed);
    return;
  }
  active.fetch_and(~static_cast<unsigned>(observing), std::memory_order_relaxed);
  // Once removed it is not running on another thread either, so what it uses
  // may go (an interpreter may shut down): a call counts itself in before it
  // reads the observer, so it either is counted here or finds none.
  const auto end = std::chrono::steady_clock::now() + removalWait;
  while (inObserver.load(std::memory_order_seq_cst) > inObserverHere &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void Cause::note(ViStatus failed, const char* why) noexcept {
  status = failed;
  std::snprintf(text, sizeof text, "%s", why != nullptr ? why : "");
}

Cause& threadCause() noexcept {
  thread_local Cause cause;
  return cause;
}

thread_local char callResource[VI_FIND_BUFLEN];

void Call::resource(const char* name) noexcept {
  std::snprintf(callResource, sizeof callResource, "%s", name);
  has_ |= hasResource;
}

thread_local char callReason[512];

void Call::reasonCopy(std::string_view text) noexcept {
  if (text.empty() || (has(hasReason) && reason_ != nullptr)) return;
  const std::size_t n = text.size() < sizeof callReason - 1 ? text.size() : sizeof callReason - 1;
  std::memcpy(callReason, text.data(), n);
  callReason[n] = '\0';
  reason(callReason);
}

void Call::finish(ViStatus status) noexcept {
  if (traceFd >= 0 && !has(omitted)) write(status);
  if (has(hasResource) && has(sent | received | hasArrived)) notify();
}

void Call::notify() noexcept {
  inObserver.fetch_add(1, std::memory_order_seq_cst);
  ++inObserverHere;
  const KeloxIoObserver observe = observer.load(std::memory_order_seq_cst);
  if (observe != nullptr) tellObserver(observe);
  --inObserverHere;
  inObserver.fetch_sub(1, std::memory_order_seq_cst);
}

void Call::tellObserver(KeloxIoObserver observe) noexcept {
  // The observer may make calls of its own on this thread.
  char resource[VI_FIND_BUFLEN];
  std::memcpy(resource, callResource, sizeof resource);
  const auto tell = [&](ViUInt16 direction, const void* data, std::size_t shown, std::size_t count) {
    if (data == nullptr || count == 0) return;
    constexpr std::size_t most = 0xFFFFFFFFu;
    observe(vi_, resource, direction, static_cast<ViConstBuf>(data),
            static_cast<ViUInt32>(shown < most ? shown : most),
            static_cast<ViUInt32>(count < most ? count : most));
  };
  if (has(hasBytes) && has(sent | received)) {
    const std::size_t shown = has(cut) && count_ > shownBytes ? shownBytes : count_;
    tell(has(sent) ? KELOX_IO_SENT : KELOX_IO_RECEIVED, data_, shown, count_);
  }
  if (has(hasArrived)) tell(KELOX_IO_RECEIVED, arrived_, arrivedShown_, arrivedCount_);
}

void Call::write(ViStatus status) noexcept {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);

  Line line;
  line.addf("%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
            utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000);
  line.addf(" tid=%ld vi=%u %s", static_cast<long>(syscall(SYS_gettid)), vi_, operation_);
  if (has(hasNote) && note_ != nullptr) {
    line.add(" ");
    line.addEscaped(reinterpret_cast<const unsigned char*>(note_), std::strlen(note_));
  }
  if (has(hasNumber)) line.addf(" 0x%lX", number_);
  if (has(hasAttr)) {
    const char* name = attributeName(attr_);
    if (name != nullptr) line.addf(" %s", name);
    else line.addf(" attribute 0x%08lX", static_cast<unsigned long>(attr_));
    if (has(hasText) && textValue_ != nullptr) {
      line.add("=");
      line.addEscaped(reinterpret_cast<const unsigned char*>(textValue_), std::strlen(textValue_));
    } else if (has(hasValue)) {
      line.addf("=%llu", static_cast<unsigned long long>(value_));
    }
  } else if (has(hasValue)) {
    line.addf(" %llu", static_cast<unsigned long long>(value_));
  }
  if (has(hasBytes) && data_ != nullptr) {
    line.add(" ");
    line.addEscaped(static_cast<const unsigned char*>(data_), count_);
  }
  if (has(hasReply) && reply_ != nullptr) {
    line.add(" read ");
    line.addEscaped(static_cast<const unsigned char*>(reply_), replyCount_);
  }
  // The code in hexadecimal, as visa.h writes them, then its name.
  line.addf(" -> 0x%08X", static_cast<unsigned>(status));
  addStatus(line, " ", status);
  if (has(hasReason) && reason_ != nullptr) {
    line.add(" (");
    line.add(reason_);  // whole: addf cuts at 127 characters
    line.add(")");
  }
  line.addf(" %lldus", us);
  line.text[line.len++] = '\n';
  // One write per line: lines from several threads do not interleave.
  const ssize_t ignored = ::write(traceFd, line.text, line.len);
  (void)ignored;
}

}  // namespace kelox::visa::trace
