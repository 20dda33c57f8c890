// HTTP/1.x messages as an instrument's web server and the tool's client of it
// use them: the head of a request (request line and header fields), a
// response written whole, and the head and body of a response. Header-only,
// pure functions over bytes, free of VISA and of any event loop: the server
// layer's HTTP responder, `kelox list --details` and the fuzz targets share
// it.
//
// Written here rather than taken from cpp-httplib (whose parser is welded to
// its blocking sockets, with no deadline over a whole request) or Debian's
// http-parser (no longer maintained): an instrument's web server needs GET
// and HEAD of a few pages, and the client one GET. The parser is strict where
// leniency lets two readers see two different messages (a bare CR, white
// space before a colon, folded lines, two differing Content-Lengths) and
// bounded everywhere: the head by bytes and fields, the target, a chunked
// body by bytes and chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelox::http {

struct Limits {
  std::size_t maxHead = 8192;     // start line and header fields, blank line included
  std::size_t maxFields = 32;     // header fields
  std::size_t maxTarget = 2048;   // a request's target
  std::size_t maxBody = 1 << 16;  // a response's body (the client's side)
  std::size_t maxChunks = 256;    // chunks of a chunked body
};

enum class Parse {
  incomplete,     // the head has not ended yet; more input may complete it
  complete,       // the head is whole: headLength bytes of the input
  bad,            // malformed: answer 400 and close
  headTooLarge,   // over maxHead or maxFields: 431
  targetTooLong,  // over maxTarget: 414
  badVersion,     // not HTTP/1.x: 505
};

struct Field {
  std::string name, value;  // the name as sent; the value without surrounding blanks
};

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline bool sameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// The fields of a head, looked up without regard to case.
struct Fields {
  std::vector<Field> list;
  // The first field of that name, or null.
  const std::string* find(std::string_view name) const {
    for (const Field& f : list) {
      if (sameToken(f.name, name)) return &f.value;
    }
    return nullptr;
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const Field& f : list) n += sameToken(f.name, name) ? 1 : 0;
    return n;
  }
  // Whether a comma-separated field (Connection, Transfer-Encoding) lists a token.
  bool lists(std::string_view name, std::string_view token) const {
    for (const Field& f : list) {
      if (!sameToken(f.name, name)) continue;
      std::string_view v = f.value;
      while (!v.empty()) {
        const std::size_t comma = v.find(',');
        std::string_view item = v.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
          item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (sameToken(item, token)) return true;
        v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
      }
    }
    return false;
  }
};

struct Request {
  std::string method;  // as sent: methods are case-sensitive
  std::string
      target;  // the path and query ("/lxi/identification"); from an absolute form, its path
  int minorVersion = 1;  // HTTP/1.0 or HTTP/1.1
  Fields fields;
  std::size_t headLength = 0;  // bytes of the head, blank line included

  // Whether the client keeps the connection for another request.
  bool keepAlive() const {
    if (fields.lists("Connection", "close")) return false;
    return minorVersion >= 1 || fields.lists("Connection", "keep-alive");
  }
  // Whether a body follows the head (a GET may carry one; nobody needs it).
  bool hasBody() const {
    const std::string* length = fields.find("Content-Length");
    return fields.find("Transfer-Encoding") != nullptr || (length != nullptr && *length != "0");
  }
};

struct ResponseHead {
  int status = 0;
  int minorVersion = 1;
  Fields fields;
  std::size_t headLength = 0;
};

namespace detail {

// RFC 9110 token characters.
inline bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}
inline bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}
// A field value's characters: visible ASCII, blanks and bytes above 0x7F.
inline bool isFieldValue(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 ? c != '\t' : c == 0x7F) return false;
  }
  return true;
}

inline std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line of the head at `at`: CRLF or a bare LF ends it (RFC 9112
// allows the LF); a CR anywhere else makes the head bad. False while no line
// end has come.
enum class Line { whole, none, bad };
inline Line nextLine(std::string_view in, std::size_t at, std::string_view* line,
                     std::size_t* next) {
  const std::size_t lf = in.find('\n', at);
  const std::size_t end = lf == std::string_view::npos ? in.size() : lf;
  const std::size_t cr = in.find('\r', at);
  if (cr != std::string_view::npos && cr < end && !(cr + 1 == lf)) {
    // A CR not directly before the LF; at the very end of the input it may
    // still be followed by one.
    return cr + 1 == in.size() ? Line::none : Line::bad;
  }
  if (lf == std::string_view::npos) return Line::none;
  *line = in.substr(at, (lf > at && in[lf - 1] == '\r' ? lf - 1 : lf) - at);
  *next = lf + 1;
  return Line::whole;
}

// "HTTP/1.x": the minor version, or -1 for another version, -2 for no version at all.
inline int httpVersion(std::string_view v) {
  if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.') return -2;
  if (v[5] < '0' || v[5] > '9' || v[7] < '0' || v[7] > '9') return -2;
  if (v[5] != '1') return -1;
  return v[7] - '0';
}

// The header fields after the start line, up to the blank line.
inline Parse readFields(std::string_view in, std::size_t at, const Limits& limits, Fields* out,
                        std::size_t* headLength) {
  while (true) {
    std::string_view line;
    std::size_t next = 0;
    const Line l = nextLine(in, at, &line, &next);
    if (l == Line::bad) return Parse::bad;
    if (l == Line::none)
      return in.size() > limits.maxHead ? Parse::headTooLarge : Parse::incomplete;
    if (next > limits.maxHead) return Parse::headTooLarge;
    if (line.empty()) {
      *headLength = next;
      return Parse::complete;
    }
    // A folded line (obsolete) and white space before the colon are refused.
    if (line.front() == ' ' || line.front() == '\t') return Parse::bad;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return Parse::bad;
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (!isFieldValue(value)) return Parse::bad;
    if (out->list.size() >= limits.maxFields) return Parse::headTooLarge;
    out->list.push_back({std::string(line.substr(0, colon)), std::string(value)});
    at = next;
  }
}

// A Content-Length: digits only, every copy the same. -1: none; -2: bad.
inline long long contentLength(const Fields& fields) {
  long long found = -1;
  for (const Field& f : fields.list) {
    if (!sameToken(f.name, "Content-Length")) continue;
    if (f.value.empty() || f.value.size() > 15) return -2;
    long long n = 0;
    for (char c : f.value) {
      if (c < '0' || c > '9') return -2;
      n = n * 10 + (c - '0');
    }
    if (found >= 0 && found != n) return -2;
    found = n;
  }
  return found;
}

}  // namespace detail

// The head of a request at the start of `in`. Empty lines before the request
// line are skipped (RFC 9112 asks for it after a body); they count toward
// maxHead.
inline Parse parseRequestHead(std::string_view in, const Limits& limits, Request* out) {
  *out = Request();
  std::size_t at = 0;
  std::string_view line;
  std::size_t next = 0;
  while (true) {
    const detail::Line l = detail::nextLine(in, at, &line, &next);
    if (l == detail::Line::bad) return Parse::bad;
    if (l == detail::Line::none) {
      // Whether the request line already says enough to refuse it.
      const std::string_view begun = in.substr(at);
      const std::size_t sp = begun.find(' ');
      if (sp != std::string_view::npos) {
        const std::size_t targetEnd = begun.find(' ', sp + 1);
        const std::size_t target =
            (targetEnd == std::string_view::npos ? begun.size() : targetEnd) - sp - 1;
        if (target > limits.maxTarget) return Parse::targetTooLong;
      }
      return in.size() > limits.maxHead ? Parse::headTooLarge : Parse::incomplete;
    }
    if (next > limits.maxHead) return Parse::headTooLarge;
    if (!line.empty()) break;
    at = next;
  }
  // method SP target SP version, single spaces.
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return Parse::bad;
  const std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const int minor = detail::httpVersion(line.substr(sp2 + 1));
  if (!detail::isToken(method)) return Parse::bad;
  if (target.size() > limits.maxTarget) return Parse::targetTooLong;
  if (minor == -2) return Parse::bad;
  if (minor == -1) return Parse::badVersion;
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F) return Parse::bad;
  }
  // The absolute form ("http://host/path") names the path after its authority.
  if (target.size() > 7 && sameToken(target.substr(0, 7), "http://")) {
    const std::size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  } else if (target.empty() || (target.front() != '/' && target != "*")) {
    return Parse::bad;
  }
  out->method = std::string(method);
  out->target = std::string(target);
  out->minorVersion = minor;
  const Parse fields = detail::readFields(in, next, limits, &out->fields, &out->headLength);
  if (fields != Parse::complete) return fields;
  if (detail::contentLength(out->fields) == -2) return Parse::bad;
  return Parse::complete;
}

// Whether a Host field value is a host name, an IPv4 address or a bracketed
// IPv6 address, with an optional port: letters, digits and "-._~" only, at
// most 255 of them, so that nothing else can pass for a name.
inline bool wellFormedHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view name = host, port;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : host.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
      if (!hex && c != ':' && c != '.') return false;
    }
    name = host.substr(0, close + 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty()) return false;
    for (char c : name) {
      const bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
      if (!ok) return false;
    }
  }
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value <= 65535;
}

inline std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

struct Response {
  int status = 200;
  std::string contentType;  // empty: no Content-Type (an empty body)
  std::string body;
  std::vector<Field> fields;  // more fields (Allow), written after the standard ones
  bool close = false;         // Connection: close, and the server closes after it
};

// The response's bytes: status line, Content-Type, Content-Length, fields
// that keep a browser from second-guessing the type or caching a page of a
// device that may change, Connection: close when asked, the body unless the
// request was a HEAD.
inline std::string writeResponse(const Response& r, bool headOnly) {
  std::string out =
      "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reasonPhrase(r.status)) + "\r\n";
  if (!r.contentType.empty()) out += "Content-Type: " + r.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  for (const Field& f : r.fields) out += f.name + ": " + f.value + "\r\n";
  if (r.close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!headOnly) out += r.body;
  return out;
}

// The head of a response at the start of `in`.
inline Parse parseResponseHead(std::string_view in, const Limits& limits, ResponseHead* out) {
  *out = ResponseHead();
  std::string_view line;
  std::size_t next = 0;
  const detail::Line l = detail::nextLine(in, 0, &line, &next);
  if (l == detail::Line::bad) return Parse::bad;
  if (l == detail::Line::none)
    return in.size() > limits.maxHead ? Parse::headTooLarge : Parse::incomplete;
  if (next > limits.maxHead) return Parse::headTooLarge;
  // version SP 3DIGIT SP reason (the reason may be empty, its space too).
  const int minor = detail::httpVersion(line.substr(0, 8));
  if (minor == -2) return Parse::bad;
  if (minor == -1) return Parse::badVersion;
  if (line.size() < 12 || line[8] != ' ' || (line.size() > 12 && line[12] != ' '))
    return Parse::bad;
  int status = 0;
  for (char c : line.substr(9, 3)) {
    if (c < '0' || c > '9') return Parse::bad;
    status = status * 10 + (c - '0');
  }
  if (status < 100) return Parse::bad;
  out->status = status;
  out->minorVersion = minor;
  const Parse fields = detail::readFields(in, next, limits, &out->fields, &out->headLength);
  if (fields != Parse::complete) return fields;
  if (detail::contentLength(out->fields) == -2) return Parse::bad;
  return Parse::complete;
}

enum class Body {
  incomplete,  // more bytes are needed (and the connection is still open)
  complete,
  bad,       // malformed framing, or the connection closed too early
  tooLarge,  // over maxBody (or maxChunks)
};

// The body of a response to a GET from the bytes after its head: by
// Content-Length, chunked, or up to the end of the connection (`closed`).
inline Body readBody(const ResponseHead& head, std::string_view in, bool closed,
                     const Limits& limits, std::string* body) {
  body->clear();
  if (head.status / 100 == 1 || head.status == 204 || head.status == 304) return Body::complete;
  if (head.fields.find("Transfer-Encoding") != nullptr) {
    // Only chunked is ever sent to a GET without Accept-Encoding.
    const std::string* te = head.fields.find("Transfer-Encoding");
    if (head.fields.count("Transfer-Encoding") != 1 ||
        !sameToken(detail::trimBlanks(*te), "chunked"))
      return Body::bad;
    std::size_t at = 0, chunks = 0;
    while (true) {
      std::string_view line;
      std::size_t next = 0;
      const detail::Line l = detail::nextLine(in, at, &line, &next);
      if (l == detail::Line::bad) return Body::bad;
      if (l == detail::Line::none) {
        if (in.size() - at > 64) return Body::bad;  // a chunk-size line is short
        return closed ? Body::bad : Body::incomplete;
      }
      if (++chunks > limits.maxChunks) return Body::tooLarge;
      // chunk-size [; extensions]
      const std::string_view size = detail::trimBlanks(line.substr(0, line.find(';')));
      if (size.empty() || size.size() > 8) return Body::bad;
      std::size_t n = 0;
      for (char c : size) {
        const int d = c >= '0' && c <= '9'                     ? c - '0'
                      : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                               : -1;
        if (d < 0) return Body::bad;
        n = n * 16 + std::size_t(d);
      }
      if (n == 0) {
        // Trailer fields up to the blank line; they are not kept.
        at = next;
        while (true) {
          const detail::Line t = detail::nextLine(in, at, &line, &next);
          if (t == detail::Line::bad) return Body::bad;
          if (t == detail::Line::none) return closed ? Body::bad : Body::incomplete;
          at = next;
          if (line.empty()) return Body::complete;
          if (at > limits.maxHead) return Body::tooLarge;
        }
      }
      if (n > limits.maxBody - body->size()) return Body::tooLarge;
      if (in.size() - next < n + 2) {
        if (closed) return Body::bad;
        // What is here counts toward the cap already.
        if (in.size() - next > limits.maxBody - body->size()) return Body::tooLarge;
        return Body::incomplete;
      }
      body->append(in.substr(next, n));
      const std::string_view end = in.substr(next + n, 2);
      if (end != "\r\n") return Body::bad;
      at = next + n + 2;
    }
  }
  const long long length = detail::contentLength(head.fields);
  if (length == -2) return Body::bad;
  if (length >= 0) {
    if (static_cast<unsigned long long>(length) > limits.maxBody) return Body::tooLarge;
    if (in.size() < static_cast<std::size_t>(length)) return closed ? Body::bad : Body::incomplete;
    body->assign(in.substr(0, static_cast<std::size_t>(length)));
    return Body::complete;
  }
  if (in.size() > limits.maxBody) return Body::tooLarge;
  if (!closed) return Body::incomplete;
  body->assign(in);
  return Body::complete;
}

}  // namespace kelox::http
