/*
 * Copies the bytes a text conversion accepts from the input into a TextTarget, one peek and
 * consume at a time, until the limit, the end of input, a failure or a refused byte stops it.
 */
#include "format/scan_text.hpp"

#include "format/chars.hpp"

namespace kelox::visa::format::detail {

namespace {

bool accepts(const ScanDirective& directive, int c) noexcept {
  switch (directive.kind) {
    case ScanKind::word: return !isWhite(c);
    case ScanKind::set: return directive.set.contains(c);
    default: return true;  // %c %t %T take any byte
  }
}

}  // namespace

ViStatus readText(Input& in, const ScanDirective& directive, std::size_t limit, TextTarget* target,
                  bool* matched) noexcept {
  std::size_t taken = 0;
  ViStatus status = VI_SUCCESS;
  while (taken < limit) {
    int c = -1;
    status = in.peek(&c);
    // A refused byte is not consumed, so it stays in the input for whatever is scanned next.
    if (status != VI_SUCCESS || c < 0 || !accepts(directive, c)) break;
    in.consume();
    ++taken;
    if (target->dest != nullptr && target->stored < target->room) {
      target->dest[target->stored++] = static_cast<char>(c);
    }
    // Stops before another peek, so nothing beyond the line feed is requested.
    if (directive.kind == ScanKind::toLine && c == '\n') break;
  }
  // Terminated even when the source failed midway, so dest stays a string.
  *matched = taken > 0;
  if (*matched && target->dest != nullptr && target->terminate) {
    target->dest[target->stored] = '\0';
  }
  return status;
}

}  // namespace kelox::visa::format::detail
