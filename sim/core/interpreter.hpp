// One instrument line in, at most one reply line out (without its line feed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "instrument.hpp"

namespace kelox::sim {

// Runs the line on the instrument. Errors go to the event status register
// and the error number; a query that fails gives no reply.
std::optional<std::string> execute(Instrument& instrument, std::string_view line);

}  // namespace kelox::sim
