#include "command_table.hpp"

#include "number_text.hpp"

namespace kelox::sim {

std::optional<Handler> findCommand(std::string_view header) {
  for (auto find : {findRealCommand, findIntegerCommand, findSwitchCommand, findKeywordCommand,
                    findOtherCommand})
    if (auto h = find(header)) return h;
  return std::nullopt;
}

std::optional<bool> readSwitch(std::string_view field) {
  if (field == "ON" || field == "1") return true;
  if (field == "OFF" || field == "0") return false;
  return std::nullopt;
}

Error readRealIn(std::string_view field, double min, double max, double& out) {
  const auto v = parseReal(field);
  if (!v) return Error::badSyntax;
  if (*v < min || *v > max) return Error::outOfRange;
  out = *v;
  return Error::none;
}

Error readIntegerIn(std::string_view field, long min, long max, long& out) {
  const auto v = parseInteger(field);
  if (!v) return Error::badSyntax;
  if (*v < min || *v > max) return Error::outOfRange;
  out = *v;
  return Error::none;
}

}  // namespace kelox::sim
