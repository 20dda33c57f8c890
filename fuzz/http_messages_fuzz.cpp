// HTTP/1.x as an instrument's web server and the tool's client receive it:
// the first byte chooses the side (even: a request to the responder, odd: a
// response to `kelox list --details`) and a split point, the rest is the
// stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/http_codec.hpp"
#include "server/lxi/http_responder.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void request(std::string_view in, std::size_t split) {
  using namespace kelox::http;
  const Limits limits;
  Request whole, prefix;
  const Parse all = parseRequestHead(in, limits, &whole);
  if (all == Parse::complete) {
    require(whole.headLength <= in.size() && whole.headLength <= limits.maxHead);
    require(whole.fields.list.size() <= limits.maxFields &&
            whole.target.size() <= limits.maxTarget);
  }
  // How the bytes arrive changes nothing: a prefix decided is the whole decided.
  const Parse part = parseRequestHead(in.substr(0, split), limits, &prefix);
  if (part != Parse::incomplete) {
    require(part == all);
    if (part == Parse::complete) require(prefix.headLength == whole.headLength);
  }

  kelox::server::lxi::Site site;
  site.identification = "<LXIDevice/>";
  site.welcome = "<p/>";
  const kelox::server::lxi::Exchange e = kelox::server::lxi::answer(in, site, limits, false);
  require(e.consumed <= in.size());
  require(e.output.empty() == (all == Parse::incomplete));
  if (e.output.empty()) return;
  require(e.consumed > 0);
  // Every answer reads back as one whole response.
  ResponseHead head;
  require(parseResponseHead(e.output, limits, &head) == Parse::complete);
  std::string body;
  if (whole.method != "HEAD" || all != Parse::complete)
    require(readBody(head, std::string_view(e.output).substr(head.headLength), true, limits,
                     &body) == Body::complete);
}

void response(std::string_view in, std::size_t split) {
  using namespace kelox::http;
  Limits limits;
  limits.maxBody = 1024;
  limits.maxChunks = 16;
  ResponseHead head;
  if (parseResponseHead(in, limits, &head) != Parse::complete) return;
  require(head.headLength <= in.size() && head.status >= 100 && head.status <= 999);
  const std::string_view rest = in.substr(head.headLength);
  std::string body;
  const Body all = readBody(head, rest, true, limits, &body);
  if (all == Body::complete) require(body.size() <= limits.maxBody && body.size() <= rest.size());
  // Bytes still on their way: never a body longer than the cap.
  std::string part;
  if (readBody(head, rest.substr(0, split), false, limits, &part) == Body::complete)
    require(part.size() <= limits.maxBody);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = in.empty() ? 0 : (data[0] >> 1) * in.size() / 127;
  if (data[0] & 1) {
    response(in, split > in.size() ? in.size() : split);
  } else {
    request(in, split > in.size() ? in.size() : split);
  }
  return 0;
}
