#include "trace.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kvisa::trace {
namespace {

constexpr std::size_t maxTracedBytes = 256;

int openTraceFile() noexcept {
  const char* path = std::getenv("KELOX_VISA_TRACE");
  if (path == nullptr || *path == '\0') return -1;
  if (std::strcmp(path, "-") == 0) return STDERR_FILENO;
  // Appends only; never follows a planted symbolic link; private to the user.
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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

}  // namespace

int traceFd = openTraceFile();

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
  if (note_ != nullptr) {
    line.add(" ");
    line.addEscaped(reinterpret_cast<const unsigned char*>(note_), std::strlen(note_));
  }
  if (hasNumber_) line.addf(" 0x%lX", number_);
  if (data_ != nullptr) {
    line.add(" ");
    line.addEscaped(static_cast<const unsigned char*>(data_), count_);
  }
  line.addf(" -> 0x%08X %lldus", static_cast<unsigned>(status), us);
  line.text[line.len++] = '\n';
  // One write per line: lines from several threads do not interleave.
  const ssize_t ignored = ::write(traceFd, line.text, line.len);
  (void)ignored;
}

}  // namespace kvisa::trace
