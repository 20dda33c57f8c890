#include "terminal.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <unistd.h>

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

LineReader::LineReader(const char* prompt) : prompt_(prompt), terminal_(isTerminal(STDIN_FILENO) && isTerminal(STDOUT_FILENO)) {
  if (terminal_) using_history();
}

LineReader::~LineReader() {
  if (terminal_) clear_history();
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
