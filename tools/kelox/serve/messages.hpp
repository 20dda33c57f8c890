// What the gateway reads in a client's message before it goes to the
// instrument: where its whole lines end, how many replies they ask for, and
// whether they switch the output on or off. The instrument speaks lines: a
// line feed ends a command, as END does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelox::tool::serve {

// How many bytes at the front of `pending` are whole lines: up to and with
// its last line feed, or all of it when the client's piece carried END.
std::size_t wholeLines(std::string_view pending, bool end);

// The replies a message asks for: one for each of its lines that holds a
// '?' (a query, as IEEE 488.2 tells them; a line may hold several queries
// separated by ';' and the instrument answers it with one line).
int queriesIn(std::string_view message);

enum class OutputChange { none, switchedOn, switchedOff };
// What the message's lines leave the output at: the last of them that
// switches it (the output command with on or off; a reset switches it off).
OutputChange outputChangeIn(std::string_view message);
// The line that switches the output off.
std::string outputOffLine();

}  // namespace kelox::tool::serve
