#include "terminal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <iostream>
#include <thread>
#include <utility>

#include <editline/readline.h>

namespace kelox::tool {

namespace {

// Atomic rather than sig_atomic_t: the panel's threads read it too.
std::atomic<bool> gStop{false};
std::atomic<int> gSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void onStop(int signal) {
  gSignal.store(signal);
  gStop.store(true);
}

}  // namespace

void catchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return gStop.load(); }

int interruptedExit() { return 128 + (gSignal.load() != 0 ? gSignal.load() : SIGINT); }

bool sleepUnlessStopped(std::chrono::steady_clock::duration duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (!stopRequested()) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return false;
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

void drawProgress(double fraction, const std::string& text) {
  constexpr int kWidth = 30;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '-');
  std::fprintf(stderr, "\r[%s] %3d%%  %s\033[K", bar.c_str(), static_cast<int>(fraction * 100 + 0.5),
               text.c_str());
  std::fflush(stderr);
}

void drawLine(const std::string& text) {
  std::fprintf(stdout, "\r%s\033[K", text.c_str());
  std::fflush(stdout);
}

void endLine(bool toStderr) {
  std::fputc('\n', toStderr ? stderr : stdout);
  std::fflush(toStderr ? stderr : stdout);
}

namespace {

// An absolute path, or nothing: a relative XDG_STATE_HOME is to be ignored.
std::string absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// mkdir -p with mode 0700 for what it creates.
bool makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

std::string historyPath(const char* name) {
  std::string state = absoluteEnv("XDG_STATE_HOME");
  if (state.empty()) {
    const std::string home = absoluteEnv("HOME");
    if (home.empty()) return {};
    state = home + "/.local/state";
  }
  return state + "/kelox/" + name;
}

namespace {

// The words Tab completes, for libedit's callbacks, which take no context.
std::vector<std::string> gWords;

char* nextWord(const char* text, int state) {
  static std::size_t at = 0;
  if (state == 0) at = 0;
  const std::size_t length = std::strlen(text);
  while (at < gWords.size()) {
    const std::string& word = gWords[at++];
    if (word.size() >= length && strncasecmp(word.c_str(), text, length) == 0) return strdup(word.c_str());
  }
  return nullptr;
}

char** completeFirstWord(const char* text, int start, int) {
  rl_attempted_completion_over = 1;  // no file names
  if (start != 0) return nullptr;    // only the header
  return rl_completion_matches(text, nextWord);
}

}  // namespace

LineReader::LineReader(const char* prompt, std::string historyFile, std::vector<std::string> words)
    : prompt_(prompt), terminal_(isTerminal(STDIN_FILENO) && isTerminal(STDOUT_FILENO)) {
  if (!terminal_) return;
  gWords = std::move(words);
  rl_attempted_completion_function = completeFirstWord;
  using_history();
  stifle_history(historyLines);
  historyFile_ = std::move(historyFile);
  // Read only from a regular file of the user's (a FIFO there would hold the
  // session at its start); a missing or unreadable one is a session without
  // earlier lines, and the session's end writes a new one.
  struct stat st{};
  if (!historyFile_.empty() && ::lstat(historyFile_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_uid == ::geteuid()) {
    read_history(historyFile_.c_str());
  }
}

LineReader::~LineReader() {
  if (!terminal_) return;
  saveHistory();
  clear_history();
}

// Written whole into a private file beside the old one, then renamed over
// it: a reader never sees half a file, and a link in its place is replaced,
// never followed.
void LineReader::saveHistory() {
  if (historyFile_.empty() || history_length == 0) return;
  const std::size_t slash = historyFile_.rfind('/');
  const std::string folder = historyFile_.substr(0, slash);
  std::string temporary = historyFile_ + ".XXXXXX";
  const int fd = makeFolders(folder) ? ::mkstemp(temporary.data()) : -1;  // mode 0600
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    ::close(fd);
    error = write_history(temporary.c_str());
    if (error == 0 && ::rename(temporary.c_str(), historyFile_.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
  }
  if (error != 0) {
    std::fprintf(stderr, "kelox: history not kept in %s: %s\n", historyFile_.c_str(),
                 std::strerror(error));
  }
}

bool LineReader::next(std::string& line) {
  if (!terminal_) {
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  char* typed = readline(prompt_);
  if (typed == nullptr) {
    std::fputc('\n', stdout);  // the shell's prompt on a line of its own after Ctrl-D
    return false;
  }
  line = typed;
  std::free(typed);
  if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
  return true;
}

}  // namespace kelox::tool
