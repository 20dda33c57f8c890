// The HTTP side of a served instrument: GET (and HEAD) of the LXI
// identification document and of a welcome page, and nothing else. This is
// the loop-independent part: one step over a connection's buffered input
// gives the bytes to send, how much input was taken and whether to close;
// the connection (buffering, caps, time-outs) is the server layer's, which
// runs it with the time-outs and caps of HttpLimits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "http/http_codec.hpp"

namespace kelox::server::lxi {

// What one client may cost the responder. A browser keeps a connection open
// between pages, so an idle one is closed after a while; a request begun and
// not finished within the half-open time-out is closed too.
struct HttpLimits {
  http::Limits parse;  // head 8 KiB in at most 32 fields, a target of 2 KiB
  std::chrono::milliseconds idleTimeout{30000};
  std::chrono::milliseconds halfOpenTimeout{10000};
  int maxConnections = 16;             // of one listener, at once
  int maxRequestsPerConnection = 100;  // the last is answered with Connection: close
};

struct Site {
  std::string identification;  // identificationDocument()
  std::string welcome;         // welcomePage()
  // Decides on a well-formed Host header value (the port included); empty:
  // every well-formed one. A refused one is answered 421.
  std::function<bool(std::string_view host)> hostAllowed;
};

struct Exchange {
  std::size_t consumed = 0;  // input taken: the request answered (or all, when closing)
  std::string output;        // the response; empty while the request is incomplete
  bool close = false;        // close the connection once the output is out
  bool begun = false;        // an incomplete request has begun: the half-open time-out runs
};

// Answers the first request of `input`. `lastRequest`: the connection's
// request cap is reached, so this answer closes it. A request with a body
// (nothing here takes one) is answered and the connection closed, as is
// every malformed one: 400, 414, 431, 505; a HTTP/1.1 request without
// exactly one well-formed Host field is 400.
Exchange answer(std::string_view input, const Site& site, const http::Limits& limits,
                bool lastRequest);

}  // namespace kelox::server::lxi
