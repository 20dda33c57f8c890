// HTTP/1.x heads and bodies: what is taken, what is refused and with which
// verdict, and that every cap holds whether the bytes come at once or one by
// one.
#include "http/http_codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelox::test {
namespace {

using http::Body;
using http::Parse;

const char* name(Parse p) {
  switch (p) {
    case Parse::incomplete:
      return "incomplete";
    case Parse::complete:
      return "complete";
    case Parse::bad:
      return "bad";
    case Parse::headTooLarge:
      return "headTooLarge";
    case Parse::targetTooLong:
      return "targetTooLong";
    case Parse::badVersion:
      return "badVersion";
  }
  return "?";
}

TEST(HttpCodec, RequestHeads) {
  http::Limits small;
  small.maxHead = 200;
  small.maxFields = 3;
  small.maxTarget = 40;
  const std::string longTarget = "GET /" + std::string(40, 'a') + " HTTP/1.1\r\n";
  const struct {
    std::string in;
    Parse verdict;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", Parse::complete},
      {"GET / HTTP/1.1\nHost: a\n\n", Parse::complete},     // bare LF ends lines
      {"\r\n\r\nGET / HTTP/1.0\r\n\r\n", Parse::complete},  // empty lines before
      {"GET http://h:80/lxi HTTP/1.1\r\nHost: h\r\n\r\n", Parse::complete},
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", Parse::complete},
      {"GET / HTTP/1.1\r\nHost: a\r\n", Parse::incomplete},
      {"GET / HTTP/1.1\r", Parse::incomplete},
      {"GET / HTTP/1.1\rHost: a\r\n\r\n", Parse::bad},  // bare CR
      {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", Parse::bad},
      {"GET  / HTTP/1.1\r\n\r\n", Parse::bad},  // two spaces
      {"GET / HTTP/1.1 x\r\n\r\n", Parse::bad},
      {"GET /a b HTTP/1.1\r\n\r\n", Parse::bad},
      {"GET lxi HTTP/1.1\r\n\r\n", Parse::bad},  // no leading slash
      {"GET /\x7f HTTP/1.1\r\n\r\n", Parse::bad},
      {"G(T / HTTP/1.1\r\n\r\n", Parse::bad},
      {"GET / HTTX/1.1\r\n\r\n", Parse::bad},
      {"GET / HTTP/2.0\r\n\r\n", Parse::badVersion},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", Parse::bad},  // blank before the colon
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", Parse::bad},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", Parse::bad},
      {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), Parse::bad},
      {"GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", Parse::bad},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Parse::bad},
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", Parse::headTooLarge},
      {"GET / HTTP/1.1\r\nA: " + std::string(200, 'x') + "\r\n\r\n", Parse::headTooLarge},
      {"GET / HTTP/1.1\r\nA: " + std::string(200, 'x'), Parse::headTooLarge},  // not ended yet
      {std::string(201, '\n'), Parse::headTooLarge},
      {longTarget, Parse::targetTooLong},
      {longTarget.substr(0, 48), Parse::targetTooLong},  // known before the line ends
  };
  for (const auto& c : cases) {
    http::Request r;
    EXPECT_STREQ(name(http::parseRequestHead(c.in, small, &r)), name(c.verdict)) << c.in;
  }
}

TEST(HttpCodec, RequestFieldsAndForms) {
  const std::string head =
      "GET http://psu.local/lxi/identification?x=1 HTTP/1.0\r\n"
      "host:  psu.local:80 \r\nConnection: Keep-Alive, TE\r\n\r\nGET / HTTP/1.1\r\n";
  http::Request r;
  ASSERT_EQ(http::parseRequestHead(head, {}, &r), Parse::complete);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/lxi/identification?x=1");
  EXPECT_EQ(r.minorVersion, 0);
  ASSERT_NE(r.fields.find("HOST"), nullptr);
  EXPECT_EQ(*r.fields.find("HOST"), "psu.local:80");
  EXPECT_TRUE(r.keepAlive());
  EXPECT_FALSE(r.hasBody());
  EXPECT_EQ(r.headLength, head.find("GET /", 1));

  ASSERT_EQ(http::parseRequestHead(
                "GET / HTTP/1.1\r\nConnection: close\r\nContent-Length: 3\r\n\r\n", {}, &r),
            Parse::complete);
  EXPECT_FALSE(r.keepAlive());
  EXPECT_TRUE(r.hasBody());
}

TEST(HttpCodec, ByteByByteIsIncompleteUntilTheLastByte) {
  const std::string in =
      "GET /lxi/identification HTTP/1.1\r\nHost: 10.0.0.5\r\nAccept: */*\r\n\r\n";
  for (std::size_t n = 0; n < in.size(); ++n) {
    http::Request r;
    ASSERT_EQ(http::parseRequestHead(in.substr(0, n), {}, &r), Parse::incomplete) << n;
  }
  http::Request r;
  EXPECT_EQ(http::parseRequestHead(in, {}, &r), Parse::complete);
}

TEST(HttpCodec, HostValues) {
  for (const char* good : {"psu", "psu.local", "psu.local:8080", "10.0.0.5", "10.0.0.5:80", "[::1]",
                           "[fe80::1]:8080", "a_b-c~d"})
    EXPECT_TRUE(http::wellFormedHost(good)) << good;
  for (const char* bad : {"", ":80", "psu:", "psu:65536", "psu:123456", "psu:8a", "[::1", "[]",
                          "[::1]x", "[::1]:", "[::g]", "a b", "a/b", "a@b", "a%20b", "\x1b"})
    EXPECT_FALSE(http::wellFormedHost(bad)) << bad;
  EXPECT_FALSE(http::wellFormedHost(std::string(256, 'a')));
}

TEST(HttpCodec, ResponseIsWrittenWhole) {
  http::Response r;
  r.status = 405;
  r.contentType = "text/plain";
  r.body = "no\n";
  r.fields = {{"Allow", "GET, HEAD"}};
  r.close = true;
  const std::string head =
      "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nAllow: GET, HEAD\r\n"
      "Connection: close\r\n\r\n";
  EXPECT_EQ(http::writeResponse(r, false), head + "no\n");
  EXPECT_EQ(http::writeResponse(r, true), head);  // HEAD: the same length, no body
}

TEST(HttpCodec, ResponseBodies) {
  http::Limits limits;
  limits.maxBody = 10;
  limits.maxChunks = 3;
  const struct {
    std::string in;
    bool closed;
    Body verdict;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, Body::complete, "hello"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", false, Body::incomplete, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, Body::bad, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", false, Body::tooLarge, ""},
      {"HTTP/1.0 200 OK\r\n\r\nto the end", false, Body::incomplete, ""},
      {"HTTP/1.0 200 OK\r\n\r\nto the end", true, Body::complete, "to the end"},
      {"HTTP/1.0 200 OK\r\n\r\nto the end!", false, Body::tooLarge, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: "
       "1\r\n\r\n",
       false, Body::complete, "abcde"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", false, Body::incomplete, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", true, Body::bad, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", false,
       Body::bad, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, Body::bad, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nB\r\n", false, Body::tooLarge, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n1\r\na\r\n1\r\nb\r\n1\r\nc\r\n1\r\nd\r\n",
       false, Body::tooLarge, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, Body::bad, ""},
      {"HTTP/1.1 204 No Content\r\n\r\n", false, Body::complete, ""},
  };
  for (const auto& c : cases) {
    http::ResponseHead head;
    ASSERT_EQ(http::parseResponseHead(c.in, limits, &head), Parse::complete) << c.in;
    std::string body;
    EXPECT_EQ(http::readBody(head, std::string_view(c.in).substr(head.headLength), c.closed, limits,
                             &body),
              c.verdict)
        << c.in;
    if (c.verdict == Body::complete) {
      EXPECT_EQ(body, c.body) << c.in;
    }
  }
}

TEST(HttpCodec, ResponseHeads) {
  const struct {
    std::string in;
    Parse verdict;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", Parse::complete, 200},
      {"HTTP/1.0 404\r\n\r\n", Parse::complete, 404},  // no reason phrase
      {"HTTP/1.1 200 OK\r\n", Parse::incomplete, 200},
      {"HTTP/1.1 20 OK\r\n\r\n", Parse::bad, 0},
      {"HTTP/1.1 099 x\r\n\r\n", Parse::bad, 0},
      {"HTTP/1.1 200OK\r\n\r\n", Parse::bad, 0},
      {"HTTP/3.0 200 OK\r\n\r\n", Parse::badVersion, 0},
      {"SSH-2.0-OpenSSH\r\n\r\n", Parse::bad, 0},
  };
  for (const auto& c : cases) {
    http::ResponseHead head;
    EXPECT_STREQ(name(http::parseResponseHead(c.in, {}, &head)), name(c.verdict)) << c.in;
    if (c.verdict == Parse::complete) {
      EXPECT_EQ(head.status, c.status) << c.in;
    }
  }
}

}  // namespace
}  // namespace kelox::test
