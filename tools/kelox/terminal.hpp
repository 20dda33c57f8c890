// Ctrl-C as a request to stop, and the in-place lines of a terminal.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kelox::tool {

// SIGINT and SIGTERM set a flag instead of ending the process, so loops can
// finish their file and close the session.
void catchStopSignals();
bool stopRequested();
// The shell's status for a command a stop signal ended: 130 for Ctrl-C, 143 for SIGTERM.
int interruptedExit();
// Sleeps up to the duration, returning early (false) when a stop came.
bool sleepUnlessStopped(std::chrono::steady_clock::duration duration);

bool isTerminal(int fd);
// "[#####-----]  50%  text" drawn over the line on standard error.
void drawProgress(double fraction, const std::string& text);
void drawLine(const std::string& text);  // on standard output, over the line
void endLine(bool toStderr);

// Where a history of typed lines named name is kept between runs:
// $XDG_STATE_HOME/kelox/name, else ~/.local/state/kelox/name; empty when
// neither an absolute XDG_STATE_HOME nor HOME is set.
std::string historyPath(const char* name);

// Lines typed at a terminal, with editing and history (libedit), or read
// plainly from a pipe or file, without a prompt. With a history file, a
// terminal session starts with the lines of the ones before and leaves its
// own in it (the last historyLines; the file and its folders private to the
// user); a pipe reads and writes no history.
// At a terminal, Tab completes the line's first word from `words` (letters in
// either case; one session's words at a time).
class LineReader {
 public:
  static constexpr int historyLines = 1000;

  explicit LineReader(const char* prompt, std::string historyFile = {}, std::vector<std::string> words = {});
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line, without its line end; false at the end of input (Ctrl-D).
  bool next(std::string& line);

 private:
  void saveHistory();

  const char* prompt_;
  bool terminal_;
  std::string historyFile_;
};

}  // namespace kelox::tool
