// Header -> handler. The families (command_*.cpp) each hold their own table
// of headers, ranges and reply decimals; findCommand looks through them all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error_table.hpp"
#include "instrument.hpp"

namespace kelox::sim {

struct Handler {
  // Empty when the header only answers (a value given is a command error).
  std::function<Error(Instrument&, std::string_view value)> set;
  // Empty when the header has no query (a query error). Gives the value text.
  std::function<std::string(Instrument&)> query;
  bool takesValue = true;  // false: the command is the header alone (*RST)
  bool bareReply = false;  // the reply is the value without the header (*ESR?)
};

std::optional<Handler> findCommand(std::string_view header);

// The families, each searched by findCommand.
std::optional<Handler> findRealCommand(std::string_view header);
std::optional<Handler> findIntegerCommand(std::string_view header);
std::optional<Handler> findSwitchCommand(std::string_view header);
std::optional<Handler> findKeywordCommand(std::string_view header);
std::optional<Handler> findOtherCommand(std::string_view header);

// The row of a family's table with this header, or nullptr.
template <typename Table>
const typename Table::value_type* findRow(const Table& table, std::string_view header) {
  for (const auto& row : table)
    if (row.header == header) return &row;
  return nullptr;
}

// Field readers shared by the families.
std::optional<bool> readSwitch(std::string_view field);  // ON, OFF, 1, 0
Error readRealIn(std::string_view field, double min, double max, double& out);
Error readIntegerIn(std::string_view field, long min, long max, long& out);

}  // namespace kelox::sim
