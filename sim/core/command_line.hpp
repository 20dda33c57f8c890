// Splitting one received line into header, query mark and value text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelox::sim {

struct CommandLine {
  std::string header;  // upper-cased, without the "?"
  bool query = false;
  std::string value;  // upper-cased, surrounding blanks removed; may be empty
};

// Blanks, tabs and carriage returns around the line are ignored; the header
// ends at the first blank or tab. An empty line gives an empty header.
CommandLine splitCommandLine(std::string_view line);

// Comma-separated fields, each without surrounding blanks; empty fields stay
// (and are refused by the reader of that field).
std::vector<std::string_view> splitFields(std::string_view value);

std::string_view trimBlanks(std::string_view text);

}  // namespace kelox::sim
