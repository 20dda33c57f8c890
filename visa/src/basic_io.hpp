// The unbuffered I/O of an instrument session, shared by viRead/viWrite and
// the formatted-I/O buffers. Called with the session's mutex held.
#pragma once

#include <visa.h>

#include <cstddef>

#include "deadline.hpp"
#include "session.hpp"

namespace kvisa {

// viRead semantics: ends on count (VI_SUCCESS_MAX_CNT), on the termination
// character when enabled or when it is the interface's END
// (VI_SUCCESS_TERM_CHAR, included in the data), on END (VI_SUCCESS) or on
// time-out (VI_ERROR_TMO, with *got the bytes received so far).
ViStatus readMessage(Session& s, ViByte* buffer, std::size_t count, const Deadline& deadline,
                     std::size_t* got);

// viWrite semantics: all bytes, END after the last one when end is set.
// Discards late input first when the last read timed out.
ViStatus writeMessage(Session& s, const ViByte* data, std::size_t count, bool end,
                      const Deadline& deadline, std::size_t* written);

// Throws away the pending input and what the transport holds.
void discardInput(Session& s);

}  // namespace kvisa
