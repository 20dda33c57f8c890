/*
 * Takes bytes in pieces of any size and returns the lines they complete, carrying an unfinished
 * line and its overlong mark over to the next call.
 */
#include "line_splitter.hpp"

namespace kelox::sim {

std::vector<ReceivedLine> LineSplitter::feed(std::string_view bytes) {
  std::vector<ReceivedLine> lines;
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    if (!overlong_) {
      const std::size_t room = cap_ - partial_.size();
      if (piece.size() > room) {
        overlong_ = true;
        partial_.clear();  // the overlong line is never run, so nothing of it is kept
      } else {
        partial_.append(piece);
      }
    }
    if (lf == std::string_view::npos) break;
    lines.push_back({std::move(partial_), overlong_});
    // A moved-from string has no promised content, so it is emptied before the next line is
    // gathered.
    partial_.clear();
    overlong_ = false;
    bytes.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace kelox::sim
