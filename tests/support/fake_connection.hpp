// One client the fake is serving: a TCP connection or the pseudo-terminal
// master. Owned and touched by the I/O thread only.
#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "support/reply_plan.hpp"

namespace kelox::test {

using Clock = std::chrono::steady_clock;

struct FakeConnection {
  int fd = -1;
  bool pty = false;
  std::string partial;          // bytes of a line whose line feed has not come yet
  std::string out;              // reply bytes waiting for the peer to take them
  std::deque<ReplyStep> steps;  // replies still to send, in line order
  Clock::time_point due{};      // when steps.front() may go
  bool closing = false;         // close once `out` has drained
  bool halfClosed = false;      // our side is shut; we only wait for the peer to close
  bool dead = false;            // peer closed or failed; to be removed
};

}  // namespace kelox::test
