#include "serve/messages.hpp"

#include <algorithm>
#include <cctype>

#include "model/supply_tables.hpp"

namespace kelox::tool::serve {

namespace {

namespace model = kelox::driver::model;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls fn for each line of the message, without its line feed.
template <typename Fn>
void forEachLine(std::string_view message, Fn fn) {
  while (!message.empty()) {
    const std::size_t feed = message.find('\n');
    fn(message.substr(0, feed));
    if (feed == std::string_view::npos) break;
    message.remove_prefix(feed + 1);
  }
}

// The boolean spellings the instrument takes (the driver sends ON and OFF).
OutputChange switchValue(std::string_view value) {
  if (equalsIgnoreCase(value, "ON") || value == "1") return OutputChange::switchedOn;
  if (equalsIgnoreCase(value, "OFF") || value == "0") return OutputChange::switchedOff;
  return OutputChange::none;
}

}  // namespace

std::size_t wholeLines(std::string_view pending, bool end) {
  if (end) return pending.size();
  const std::size_t feed = pending.rfind('\n');
  return feed == std::string_view::npos ? 0 : feed + 1;
}

int queriesIn(std::string_view message) {
  int queries = 0;
  forEachLine(message, [&](std::string_view line) {
    if (line.find('?') != std::string_view::npos) ++queries;
  });
  return queries;
}

OutputChange outputChangeIn(std::string_view message) {
  OutputChange change = OutputChange::none;
  forEachLine(message, [&](std::string_view line) {
    line = trimmed(line);
    const std::size_t blank = line.find_first_of(" \t");
    const std::string_view header = line.substr(0, blank);
    const std::string_view value =
        blank == std::string_view::npos ? std::string_view() : trimmed(line.substr(blank));
    if (equalsIgnoreCase(header, model::resetCommand) && value.empty()) {
      change = OutputChange::switchedOff;
    } else if (equalsIgnoreCase(header, model::outputState.header)) {
      if (const OutputChange c = switchValue(value); c != OutputChange::none) change = c;
    }
  });
  return change;
}

std::string outputOffLine() { return std::string(model::outputState.header) + " OFF\n"; }

}  // namespace kelox::tool::serve
