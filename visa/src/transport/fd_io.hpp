// The poll and send loops of the descriptor-based transports (SOCKET and
// serial), written once.
#pragma once

#include <visa.h>

#include <cstddef>

#include "core/deadline.hpp"

namespace kelox::visa::fd_io {

enum class Wait { ready, timeout, failed };

// Waits until fd is ready for events or the deadline passes. POLLERR,
// POLLNVAL and a failing poll() are failed; POLLHUP counts as ready (the
// next read or write tells what happened). *revents, when given, gets what
// the poll saw, so that the caller asks nothing again.
Wait waitFor(int fd, short events, const Deadline& deadline, short* revents = nullptr);

// The status for a failed system call's errno: the peer or the device gone
// is VI_ERROR_CONN_LOST, anything else VI_ERROR_IO.
ViStatus statusOf(int err);

// A resource that exists but cannot be opened or served for want of this
// host's resources: VI_ERROR_ALLOC when memory ran out, VI_ERROR_SYSTEM_ERROR
// otherwise (out of descriptors, say). reasonOf names the errno for the trace.
bool outOfResources(int err);
ViStatus systemStatusOf(int err);
const char* reasonOf(int err);

enum class Kind { socket, terminal };

// Sends all count bytes before the deadline: non-blocking sends, waiting in
// poll() when the kernel's buffer is full. The deadline is checked after
// every partial send too, so a peer that keeps reading cannot stretch a
// huge message past it. *written counts the bytes sent (also on error).
ViStatus writeAll(int fd, Kind kind, const ViByte* data, std::size_t count,
                  const Deadline& deadline, std::size_t* written);

}  // namespace kelox::visa::fd_io
