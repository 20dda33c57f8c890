/*
 * Finds the handler for a header by asking each command family in turn, and holds the field
 * readers the families share. Headers are compared exactly, so they have to arrive upper-cased and
 * without the question mark.
 */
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

namespace {

// A number of the field's kind within [min, max]; out is written only on success.
template <typename T>
Error readIn(std::optional<T> (*parse)(std::string_view), std::string_view field, T min, T max,
             T& out) {
  const auto v = parse(field);
  if (!v) return Error::badSyntax;
  if (*v < min || *v > max) return Error::outOfRange;
  out = *v;
  return Error::none;
}

}  // namespace

// Both limits are included. For 0 to 60, "60" passes, "61" is outOfRange, and text that parseReal
// refuses is badSyntax.
Error readRealIn(std::string_view field, double min, double max, double& out) {
  return readIn(parseReal, field, min, max, out);
}

Error readIntegerIn(std::string_view field, long min, long max, long& out) {
  return readIn(parseInteger, field, min, max, out);
}

}  // namespace kelox::sim
