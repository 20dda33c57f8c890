// DNS messages as multicast DNS and DNS-SD use them: the header, questions,
// and the records a service browse needs (PTR, SRV, TXT, A), header-only and
// free of VISA types: the bundled VISA's discovery and the simulator's
// responder both use it.
//
// Written by hand rather than with a resolver library: a one-shot query and
// a handful of answers need a few dozen lines, while the libraries on hand
// (libavahi-client, libresolv's ns_* parser) need a running daemon or give no
// control over where a hostile packet may make the reader go. Here every read
// is bounded by the message; a compressed name may only point backwards, at
// most maxPointers times, and a name is at most maxNameLength long, so a
// packet of pointers that loop costs nothing but its own length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelox::mdns {

inline constexpr std::uint16_t port = 5353;
inline constexpr std::uint32_t groupIpv4 = 0xE00000FB;  // 224.0.0.251, host order
inline constexpr std::size_t maxMessage = 9000;          // the largest mDNS packet

enum Type : std::uint16_t { typeA = 1, typePtr = 12, typeTxt = 16, typeSrv = 33, typeAny = 255 };
inline constexpr std::uint16_t classIn = 1;
// The top bit of a record's class is the cache-flush bit, of a question's
// class the unicast-response bit; neither is part of the class.
inline constexpr std::uint16_t classMask = 0x7FFF;
inline constexpr std::uint16_t flagResponse = 0x8000, flagAuthoritative = 0x0400;

inline constexpr std::size_t maxNameLength = 255, maxLabel = 63;
inline constexpr int maxPointers = 32;

// Case-insensitive ASCII comparison: DNS names compare that way.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---------------------------------------------------------------- writing

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  bool ok() const { return ok_; }
  Writer& u16(std::uint16_t v) {
    out_.push_back(std::uint8_t(v >> 8));
    out_.push_back(std::uint8_t(v));
    return *this;
  }
  Writer& u32(std::uint32_t v) { return u16(std::uint16_t(v >> 16)).u16(std::uint16_t(v)); }
  Writer& header(std::uint16_t id, std::uint16_t flags, std::uint16_t questions,
                 std::uint16_t answers, std::uint16_t additional) {
    return u16(id).u16(flags).u16(questions).u16(answers).u16(0).u16(additional);
  }
  // A dotted name ("_vxi-11._tcp.local"), uncompressed. An instance label may
  // hold dots of its own: give it apart, as the first label.
  Writer& name(std::string_view dotted, std::string_view firstLabel = {}) {
    std::size_t total = 1;
    if (!firstLabel.empty()) label(firstLabel, &total);
    while (!dotted.empty()) {
      const std::size_t dot = dotted.find('.');
      label(dotted.substr(0, dot), &total);
      dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    }
    out_.push_back(0);
    return *this;
  }
  Writer& question(std::string_view dotted, std::uint16_t type) {
    return name(dotted).u16(type).u16(classIn);
  }
  // A record's fixed part; its data follows, then endRecord() sets its length.
  Writer& record(std::string_view dotted, std::uint16_t type, std::uint32_t ttl,
                 std::string_view firstLabel = {}) {
    name(dotted, firstLabel).u16(type).u16(classIn).u32(ttl);
    lengthAt_ = out_.size();
    return u16(0);
  }
  Writer& endRecord() {
    const std::size_t n = out_.size() - lengthAt_ - 2;
    if (n > 0xFFFF) ok_ = false;
    out_[lengthAt_] = std::uint8_t(n >> 8);
    out_[lengthAt_ + 1] = std::uint8_t(n);
    return *this;
  }
  // TXT data: one length-prefixed string each ("key=value").
  Writer& text(std::string_view s) {
    if (s.size() > 255) {
      ok_ = false;
      s = s.substr(0, 255);
    }
    out_.push_back(std::uint8_t(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }

 private:
  void label(std::string_view l, std::size_t* total) {
    if (l.empty() || l.size() > maxLabel || *total + l.size() + 1 > maxNameLength) {
      ok_ = false;
      return;
    }
    *total += l.size() + 1;
    out_.push_back(std::uint8_t(l.size()));
    out_.insert(out_.end(), l.begin(), l.end());
  }
  std::vector<std::uint8_t>& out_;
  std::size_t lengthAt_ = 0;
  bool ok_ = true;
};

// ---------------------------------------------------------------- reading

struct Question {
  std::string name;
  std::uint16_t type = 0;
  bool unicastResponse = false;
};

struct Record {
  std::string name;
  std::uint16_t type = 0;
  std::uint32_t ttl = 0;
  std::size_t data = 0, length = 0;  // the record's data within the message
};

struct Srv {
  std::uint16_t priority = 0, weight = 0, port = 0;
  std::string target;
};

// A whole message, parsed at once: parse() is false for anything malformed
// (then nothing in it is used). The record data is read on demand, bounded
// by the record.
class Message {
 public:
  bool parse(const std::uint8_t* data, std::size_t n) {
    p_ = data;
    n_ = n;
    questions.clear();
    records.clear();
    if (n < 12) return false;
    id = u16(0);
    flags = u16(2);
    const std::size_t qd = u16(4), an = u16(6), ns = u16(8), ar = u16(10);
    std::size_t at = 12;
    for (std::size_t i = 0; i < qd; ++i) {
      Question q;
      if (!readName(at, &q.name, &at) || n_ - at < 4) return false;
      q.type = u16(at);
      q.unicastResponse = (u16(at + 2) & 0x8000) != 0;
      at += 4;
      questions.push_back(std::move(q));
    }
    for (std::size_t i = 0; i < an + ns + ar; ++i) {
      Record r;
      if (!readName(at, &r.name, &at) || n_ - at < 10) return false;
      r.type = u16(at);
      r.ttl = std::uint32_t(u16(at + 4)) << 16 | u16(at + 6);
      r.length = u16(at + 8);
      r.data = at + 10;
      if (n_ - r.data < r.length) return false;
      at = r.data + r.length;
      if ((u16(r.data - 8) & classMask) == classIn) records.push_back(std::move(r));
    }
    return true;
  }

  bool isResponse() const { return (flags & flagResponse) != 0; }

  // The name a PTR record points to.
  bool ptr(const Record& r, std::string* target) const {
    std::size_t end = 0;
    return r.type == typePtr && readName(r.data, target, &end) && end <= r.data + r.length;
  }
  bool srv(const Record& r, Srv* out) const {
    if (r.type != typeSrv || r.length < 7) return false;
    out->priority = u16(r.data);
    out->weight = u16(r.data + 2);
    out->port = u16(r.data + 4);
    std::size_t end = 0;
    return readName(r.data + 6, &out->target, &end) && end <= r.data + r.length;
  }
  // An IPv4 address, in host order.
  bool a(const Record& r, std::uint32_t* address) const {
    if (r.type != typeA || r.length != 4) return false;
    *address = std::uint32_t(u16(r.data)) << 16 | u16(r.data + 2);
    return true;
  }
  // The value of a TXT key (case-insensitive), "" for a key without "=".
  bool txt(const Record& r, std::string_view key, std::string* value) const {
    if (r.type != typeTxt) return false;
    for (std::size_t at = r.data, end = r.data + r.length; at < end;) {
      const std::size_t len = p_[at];
      if (len > end - at - 1) return false;
      const std::string_view entry(reinterpret_cast<const char*>(p_ + at + 1), len);
      const std::size_t eq = entry.find('=');
      if (sameName(entry.substr(0, eq), key)) {
        *value = eq == std::string_view::npos ? std::string() : std::string(entry.substr(eq + 1));
        return true;
      }
      at += 1 + len;
    }
    return false;
  }

  std::uint16_t id = 0, flags = 0;
  std::vector<Question> questions;
  std::vector<Record> records;  // answers, authority and additional, class IN

 private:
  std::uint16_t u16(std::size_t at) const { return std::uint16_t(p_[at] << 8 | p_[at + 1]); }

  // The dotted name at `at` (labels joined by '.'; a dot inside a label is
  // kept as it is), *next just past it where it lies in the message.
  bool readName(std::size_t at, std::string* out, std::size_t* next) const {
    out->clear();
    std::size_t length = 0;
    int pointers = 0;
    bool jumped = false;
    while (true) {
      if (at >= n_) return false;
      const std::uint8_t len = p_[at];
      if (len == 0) {
        if (!jumped) *next = at + 1;
        return true;
      }
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= n_ || ++pointers > maxPointers) return false;
        const std::size_t to = std::size_t(len & 0x3F) << 8 | p_[at + 1];
        if (to >= at) return false;  // only backwards: no loop
        if (!jumped) *next = at + 2;
        jumped = true;
        at = to;
        continue;
      }
      if ((len & 0xC0) != 0 || len > n_ - at - 1) return false;
      length += len + 1;
      if (length > maxNameLength) return false;
      if (!out->empty()) out->push_back('.');
      out->append(reinterpret_cast<const char*>(p_ + at + 1), len);
      at += 1 + len;
    }
  }

  const std::uint8_t* p_ = nullptr;
  std::size_t n_ = 0;
};

}  // namespace kelox::mdns
