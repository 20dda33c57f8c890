// Turns a Response into the timed pieces the fake sends, so the I/O loop only
// has to wait, write and maybe close.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_instrument.hpp"

namespace kelox::test {

struct ReplyStep {
  std::chrono::milliseconds wait{0};  // pause before this step, counted from the previous one
  std::string bytes;                  // may be empty (a bare close)
  bool closeAfter = false;            // close the connection once these bytes are out
  bool repeat = false;                // send these bytes again and again (Response::endless)
};

std::vector<ReplyStep> planReply(const Response& r);

}  // namespace kelox::test
