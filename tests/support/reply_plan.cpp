/*
 * Works out a reply's timing, pieces and ending in advance, as a list of steps to be carried out
 * in order.
 */
#include "support/reply_plan.hpp"

#include <algorithm>

namespace kelox::test {

std::vector<ReplyStep> planReply(const Response& r) {
  using Close = Response::Close;
  std::vector<ReplyStep> steps;
  if (r.close == Close::before) {
    steps.push_back({r.delay, {}, true});
    return steps;
  }
  if (r.endless) {
    steps.push_back({r.delay, r.bytes.empty() ? std::string("0") : r.bytes, false, true});
    return steps;
  }
  // Close::midway cuts the reply at half its bytes.
  const std::string sent =
      r.close == Close::midway ? r.bytes.substr(0, r.bytes.size() / 2) : r.bytes;
  // Eight bytes with chunkSize 3 give pieces of 3, 3 and 2.
  const std::size_t piece = r.chunkSize == 0 ? std::max<std::size_t>(sent.size(), 1) : r.chunkSize;
  for (std::size_t at = 0; at < sent.size(); at += piece)
    steps.push_back({steps.empty() ? r.delay : r.chunkGap, sent.substr(at, piece), false});
  if (r.close != Close::never) {
    // An empty reply, or a one-byte reply cut midway (1 / 2 = 0), has no step to carry the close,
    // so a bare one is added.
    if (steps.empty()) steps.push_back({r.delay, {}, false});
    steps.back().closeAfter = true;
  }
  return steps;
}

}  // namespace kelox::test
