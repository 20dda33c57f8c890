// Ctrl-C as a request to stop, and the in-place lines of a terminal.
#pragma once

#include <chrono>
#include <string>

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

// Lines typed at a terminal, with editing and history (libedit), or read
// plainly from a pipe or file, without a prompt.
class LineReader {
 public:
  explicit LineReader(const char* prompt);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line, without its line end; false at the end of input (Ctrl-D).
  bool next(std::string& line);

 private:
  const char* prompt_;
  bool terminal_;
};

}  // namespace kelox::tool
