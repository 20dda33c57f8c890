/*
 * Splits a line into header, query mark and value, finds the handler by its header and calls that
 * handler's query or set function. Refusals go through fail(), which records the error on the
 * instrument and yields no reply.
 */
#include "interpreter.hpp"

#include "command_line.hpp"
#include "command_table.hpp"

namespace kelox::sim {

namespace {

std::optional<std::string> fail(Instrument& instrument, Error e) {
  instrument.report(e);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> execute(Instrument& instrument, std::string_view line) {
  const CommandLine c = splitCommandLine(line);
  if (c.header.empty() && !c.query) return std::nullopt;  // blank line: nothing to do
  const auto handler = findCommand(c.header);
  if (!handler) return fail(instrument, Error::unknownHeader);

  if (c.query) {
    if (!c.value.empty()) return fail(instrument, Error::badSyntax);
    if (!handler->query) return fail(instrument, Error::noQuery);
    std::string value = handler->query(instrument);
    if (handler->bareReply) return value;
    return c.header + " " + value;
  }

  if (!handler->set) return fail(instrument, Error::queryOnly);
  // One comparison refuses both mismatches: a value given to a command that takes none, and no
  // value where one is needed.
  if (handler->takesValue == c.value.empty()) return fail(instrument, Error::badSyntax);
  if (Error e = handler->set(instrument, c.value); e != Error::none) return fail(instrument, e);
  return std::nullopt;
}

}  // namespace kelox::sim
