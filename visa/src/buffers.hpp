// The formatted-I/O buffers of a session (viSetBuf, viFlush, and the
// printf/scanf adapters). Called with the session's mutex held.
#pragma once

#include <visa.h>

#include "deadline.hpp"
#include "session.hpp"

namespace kvisa {

// Sends what the write buffer holds; end asks for END after it. The buffer
// is empty afterwards, also on error (a failed message is never re-sent).
ViStatus flushWriteBuffer(Session& s, bool end, const Deadline& deadline);

// Forgets the read buffer's unread bytes and its end-of-message mark.
void discardReadBuffer(Session& s);

// viFlush(VI_READ_BUF): forgets the read buffer and, when a message is only
// partly read and the interface can tell where it ends (a termination
// character or END), reads and drops the rest of it within the deadline.
ViStatus flushReadBuffer(Session& s, const Deadline& deadline);

// Reads the next piece of the current message into the (empty) read buffer.
ViStatus fillReadBuffer(Session& s, const Deadline& deadline);

}  // namespace kvisa
