// Requests to responses: the routes are a table, everything else an error
// status with a line of text.
#include "server/lxi/http_responder.hpp"

#include "server/lxi/identification.hpp"

namespace kelox::server::lxi {
namespace {

struct Route {
  std::string_view path;
  std::string Site::*body;
  std::string_view contentType;
};
constexpr Route routes[] = {
    {identificationPath, &Site::identification, "text/xml; charset=utf-8"},
    {"/", &Site::welcome, "text/html; charset=utf-8"},
    {"/index.html", &Site::welcome, "text/html; charset=utf-8"},
};

http::Response errorResponse(int status) {
  http::Response r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = std::to_string(status) + " " + std::string(http::reasonPhrase(status)) + "\n";
  return r;
}

Exchange closing(std::string_view input, int status) {
  http::Response r = errorResponse(status);
  r.close = true;
  return {input.size(), http::writeResponse(r, false), true, false};
}

// 0: the Host field is fine; else the status to refuse the request with.
int checkHost(const http::Request& request, const Site& site) {
  const std::size_t count = request.fields.count("Host");
  if (count == 0) return request.minorVersion >= 1 ? 400 : 0;
  if (count > 1) return 400;
  const std::string& host = *request.fields.find("Host");
  if (!http::wellFormedHost(host)) return 400;
  if (site.hostAllowed && !site.hostAllowed(host)) return 421;
  return 0;
}

}  // namespace

Exchange answer(std::string_view input, const Site& site, const http::Limits& limits,
                bool lastRequest) {
  http::Request request;
  switch (http::parseRequestHead(input, limits, &request)) {
    case http::Parse::incomplete:
      return {0, {}, false, input.find_first_not_of("\r\n") != std::string_view::npos};
    case http::Parse::complete:
      break;
    case http::Parse::bad:
      return closing(input, 400);
    case http::Parse::headTooLarge:
      return closing(input, 431);
    case http::Parse::targetTooLong:
      return closing(input, 414);
    case http::Parse::badVersion:
      return closing(input, 505);
  }
  if (const int refused = checkHost(request, site); refused != 0) return closing(input, refused);

  const bool head = request.method == "HEAD";
  http::Response response;
  if (request.method != "GET" && !head) {
    response = errorResponse(405);
    response.fields.push_back({"Allow", "GET, HEAD"});
  } else {
    const std::string_view path =
        std::string_view(request.target).substr(0, request.target.find('?'));
    response = errorResponse(404);
    for (const Route& route : routes) {
      if (path != route.path) continue;
      response = {};
      response.contentType = std::string(route.contentType);
      response.body = site.*route.body;
      break;
    }
  }
  // A body would have to be read past to find the next request; none is
  // wanted, so the connection ends with this answer instead.
  response.close = lastRequest || !request.keepAlive() || request.hasBody();
  Exchange e;
  e.output = http::writeResponse(response, head);
  e.close = response.close;
  e.consumed = response.close ? input.size() : request.headLength;
  return e;
}

}  // namespace kelox::server::lxi
