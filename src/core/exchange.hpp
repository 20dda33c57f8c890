// The exchanges of one call, inside the core: lines out, replies in, the
// event-status check, all on the call's hold of its session record.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/protocol.hpp"
#include "core/session_table.hpp"

namespace kelox::driver {

// The parts, one line feed, and the status check. With state checking on
// over an interface without END, "*ESR?\n" goes out in the same write.
ViStatus sendLine(SessionUse& use, std::initializer_list<std::string_view> parts) noexcept;

// kelox_queryReply on the call's hold (valueText and query not null).
ViStatus queryReply(SessionUse& use, const char* query, char* valueText,
                    ViUInt32 capacity) noexcept;

// kelox_checkInstrumentStatus on the call's hold.
ViStatus checkInstrumentStatus(SessionUse& use) noexcept;

}  // namespace kelox::driver
