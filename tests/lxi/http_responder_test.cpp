// The instrument's HTTP responder, one step at a time as the server layer
// runs it: exact responses for the pages, every refusal with its status and
// a close, pipelined requests taken one by one.
#include "server/lxi/http_responder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelox::test {
namespace {

using server::lxi::answer;
using server::lxi::Exchange;

server::lxi::Site site() {
  server::lxi::Site s;
  s.identification = "<LXIDevice/>\n";
  s.welcome = "<p>hi</p>\n";
  return s;
}

std::string ok(std::string_view type, std::string_view body, bool close = false) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n" + std::string(body);
}

TEST(LxiHttpResponder, ServesTheDocumentAndThePage) {
  const std::string get = "GET /lxi/identification HTTP/1.1\r\nHost: 10.0.0.5\r\n\r\n";
  Exchange e = answer(get, site(), {}, false);
  EXPECT_EQ(e.output, ok("text/xml; charset=utf-8", "<LXIDevice/>\n"));
  EXPECT_EQ(e.consumed, get.size());
  EXPECT_FALSE(e.close);

  e = answer("GET /?a=b HTTP/1.1\r\nHost: psu.local:8080\r\n\r\n", site(), {}, false);
  EXPECT_EQ(e.output, ok("text/html; charset=utf-8", "<p>hi</p>\n"));

  // HEAD: the same head, no body.
  e = answer("HEAD /index.html HTTP/1.1\r\nHost: psu\r\n\r\n", site(), {}, false);
  const std::string page = ok("text/html; charset=utf-8", "<p>hi</p>\n");
  EXPECT_EQ(e.output, page.substr(0, page.size() - 10));

  // HTTP/1.0 without keep-alive, or the connection's last request, closes.
  e = answer("GET / HTTP/1.0\r\n\r\n", site(), {}, false);
  EXPECT_EQ(e.output, ok("text/html; charset=utf-8", "<p>hi</p>\n", true));
  EXPECT_TRUE(e.close);
  e = answer("GET / HTTP/1.1\r\nHost: h\r\n\r\n", site(), {}, true);
  EXPECT_TRUE(e.close);
  EXPECT_NE(e.output.find("Connection: close\r\n"), std::string::npos);
}

TEST(LxiHttpResponder, PipelinedRequestsOneAtATime) {
  const std::string first = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string two = first + "GET /lxi/identification HTTP/1.1\r\nHost: h\r\n\r\n";
  const Exchange a = answer(two, site(), {}, false);
  ASSERT_EQ(a.consumed, first.size());
  const Exchange b = answer(std::string_view(two).substr(a.consumed), site(), {}, false);
  EXPECT_EQ(b.output, ok("text/xml; charset=utf-8", "<LXIDevice/>\n"));
  EXPECT_EQ(a.consumed + b.consumed, two.size());
}

TEST(LxiHttpResponder, IncompleteRequestsWait) {
  Exchange e = answer("", site(), {}, false);
  EXPECT_TRUE(e.output.empty());
  EXPECT_FALSE(e.begun);
  e = answer("\r\n", site(), {}, false);
  EXPECT_FALSE(e.begun);
  e = answer("GET / HTTP/1.1\r\nHost:", site(), {}, false);
  EXPECT_TRUE(e.output.empty());
  EXPECT_EQ(e.consumed, 0u);
  EXPECT_TRUE(e.begun);  // the half-open time-out runs
  EXPECT_FALSE(e.close);
}

TEST(LxiHttpResponder, RefusalsCloseWithTheirStatus) {
  server::lxi::Site strict = site();
  strict.hostAllowed = [](std::string_view host) { return host == "psu.local"; };
  const struct {
    std::string in;
    std::string statusLine;
    bool close;
  } cases[] = {
      {"GET /nothing HTTP/1.1\r\nHost: psu.local\r\n\r\n", "HTTP/1.1 404 Not Found", false},
      {"POST / HTTP/1.1\r\nHost: psu.local\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", false},
      {"get / HTTP/1.1\r\nHost: psu.local\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", false},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", true},  // no Host
      {"GET / HTTP/1.1\r\nHost: psu.local\r\nHost: psu.local\r\n\r\n", "HTTP/1.1 400 Bad Request",
       true},
      {"GET / HTTP/1.1\r\nHost: psu local\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", "HTTP/1.1 421 Misdirected Request",
       true},
      {"GET / HTTP/1.1\rHost: psu.local\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n", "HTTP/1.1 414 URI Too Long", true},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large", true},
      {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", true},
      // A body nothing reads: answered, then the connection ends.
      {"GET / HTTP/1.1\r\nHost: psu.local\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 200 OK",
       true},
      {"GET / HTTP/1.1\r\nHost: psu.local\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 200 OK",
       true},
  };
  for (const auto& c : cases) {
    const Exchange e = answer(c.in, strict, {}, false);
    EXPECT_EQ(e.output.substr(0, e.output.find("\r\n")), c.statusLine) << c.in.substr(0, 60);
    EXPECT_EQ(e.close, c.close) << c.in.substr(0, 60);
    if (c.close) {
      EXPECT_EQ(e.consumed, c.in.size());
    }
  }
  const Exchange refused = answer("PUT / HTTP/1.1\r\nHost: psu.local\r\n\r\n", strict, {}, false);
  EXPECT_NE(refused.output.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kelox::test
