/*
 * Cuts a received line into upper-cased header, query mark and value, and a value into its comma
 * fields. Headers and keywords are compared as exact upper-case text later on, so the folding
 * happens here once.
 */
#include "command_line.hpp"

namespace kelox::sim {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
}  // namespace

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

CommandLine splitCommandLine(std::string_view line) {
  line = trimBlanks(line);
  std::size_t end = 0;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  CommandLine c;
  c.header = upper(line.substr(0, end));
  c.value = upper(trimBlanks(line.substr(end)));
  // The mark counts only when it touches the header: "uset?" gives USET as a query, but "uset ?"
  // gives USET with the value "?".
  if (!c.header.empty() && c.header.back() == '?') {
    c.query = true;
    c.header.pop_back();
  }
  return c;
}

// The views point into the text behind value, which must outlive them. An empty value gives one
// empty field, and "1,,2" gives three.
std::vector<std::string_view> splitFields(std::string_view value) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t comma = value.find(',');
    fields.push_back(trimBlanks(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return fields;
}

}  // namespace kelox::sim
