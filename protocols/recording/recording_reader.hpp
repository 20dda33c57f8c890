// Reading a recording (recording_format.hpp) for `kelox trace`, the replay
// device and the fuzz targets. Nothing in the file makes it throw or read
// without bound: a line longer than the cap is skipped, a last line cut
// short (a recorder killed mid-record) is left out, records of kinds it does
// not know are kept as such, and what is damaged (not JSON, a field of the
// wrong type) is named with its line number. Header-only, over nlohmann-json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recording/recording_format.hpp"

namespace kelox::recording {

struct Record {
  enum class Kind { header, call, event, other };
  Kind kind = Kind::other;
  std::size_t line = 0;  // in the file, from 1
  nlohmann::json json;   // the record as it was read

  // Header, call and event.
  long long pid = 0;
  double mono = 0;  // seconds on the monotonic clock
  std::string wall;
  // Header.
  long long format = 0;
  std::string program, visaVersion, driverVersion;
  // Call and event.
  long long session = 0, exchange = 0;
  std::string resource;
  // Call.
  std::string op, status;  // status: the name, "" when the file gives none
  long long code = 0, micros = 0;
  bool hasSent = false, hasGot = false;
  std::string sent, got;  // the bytes
  bool sentEnd = false, gotEnd = false;
  std::size_t sentCount = 0, gotCount = 0;  // the whole counts (more than the bytes: cut)
  int statusByte = -1;
  long long mode = -1, dropped = 0;
  std::string lock;
  bool async = false;
  // Event.
  std::string event;

  bool cut() const { return sentCount > sent.size() || gotCount > got.size(); }
};

// Something the reader met: `damage` when a record could not be read (not
// JSON, a field of the wrong type), else a note (a last line cut short).
struct Problem {
  std::size_t line = 0;
  std::string text;
  bool damage = false;
};

struct Recording {
  std::vector<Record> records;  // in the file's order
  std::vector<Problem> problems;
  bool damaged() const {
    for (const Problem& p : problems)
      if (p.damage) return true;
    return false;
  }
  // "line 7: not JSON (...)": the first damage, or "".
  std::string firstDamage() const {
    for (const Problem& p : problems)
      if (p.damage) return "line " + std::to_string(p.line) + ": " + p.text;
    return {};
  }
};

namespace detail {

using nlohmann::json;

class FieldReader {
 public:
  FieldReader(const json& object, Record& r, std::vector<Problem>& problems)
      : o_(object), r_(r), problems_(problems) {}
  bool ok() const { return ok_; }

  // A required or optional field of the type asked; a wrong type is damage.
  bool integer(std::string_view name, long long* out, bool required) {
    const json* v = find(name, required);
    if (v == nullptr) return false;
    if (!v->is_number_integer()) return wrong(name, "a whole number");
    *out = v->get<long long>();
    return true;
  }
  bool number(std::string_view name, double* out) {
    const json* v = find(name, false);
    if (v == nullptr) return false;
    if (!v->is_number()) return wrong(name, "a number");
    *out = v->get<double>();
    return true;
  }
  bool text(std::string_view name, std::string* out, bool required) {
    const json* v = find(name, required);
    if (v == nullptr) return false;
    if (!v->is_string()) return wrong(name, "a string");
    *out = v->get<std::string>();
    return true;
  }
  // A string or null (the header's driver).
  bool optionalText(std::string_view name, std::string* out) {
    const json* v = find(name, false);
    if (v == nullptr || v->is_null()) return false;
    return text(name, out, false);
  }
  bool boolean(std::string_view name, bool* out) {
    const json* v = find(name, false);
    if (v == nullptr) return false;
    if (!v->is_boolean()) return wrong(name, "true or false");
    *out = v->get<bool>();
    return true;
  }
  bool bytes(std::string_view name, std::string* out) {
    std::string textValue;
    if (!text(name, &textValue, false)) return false;
    if (!bytesFromJsonText(textValue, out)) {
      damage("\"" + std::string(name) + "\" holds a character that is no byte (above \\u00ff)");
      return false;
    }
    return true;
  }
  void damage(std::string text) {
    ok_ = false;
    problems_.push_back({r_.line, std::move(text), true});
  }

 private:
  const json* find(std::string_view name, bool required) {
    const auto it = o_.find(name);
    if (it == o_.end()) {
      if (required)
        damage("a " + r_.json.value("kind", std::string("?")) + " record without \"" +
               std::string(name) + "\"");
      return nullptr;
    }
    return &*it;
  }
  bool wrong(std::string_view name, const char* what) {
    damage(std::string("\"").append(name).append("\" is not ").append(what));
    return false;
  }

  const json& o_;
  Record& r_;
  std::vector<Problem>& problems_;
  bool ok_ = true;
};

// Fills r from its JSON; false (with the damage noted) when it cannot be used.
inline bool fill(Record& r, std::vector<Problem>& problems) {
  const json& o = r.json;
  FieldReader f(o, r, problems);
  const auto kind = o.find(field::kind);
  if (kind == o.end() || !kind->is_string()) {
    f.damage("a record without \"kind\"");
    return false;
  }
  const std::string k = kind->get<std::string>();
  const bool known = k == kindHeader || k == kindCall || k == kindEvent;
  f.integer(field::pid, &r.pid, known);
  f.number(field::mono, &r.mono);
  f.text(field::wall, &r.wall, false);
  if (k == kindHeader) {
    r.kind = Record::Kind::header;
    f.integer(field::format, &r.format, true);
    f.text(field::program, &r.program, false);
    f.optionalText(field::visa, &r.visaVersion);
    f.optionalText(field::driver, &r.driverVersion);
    if (f.ok() && r.format != formatVersion) {
      f.damage("a recording of format " + std::to_string(r.format) + "; this reader knows format " +
               std::to_string(formatVersion));
    }
  } else if (k == kindCall || k == kindEvent) {
    r.kind = k == kindCall ? Record::Kind::call : Record::Kind::event;
    f.integer(field::session, &r.session, true);
    f.integer(field::exchange, &r.exchange, true);
    f.text(field::resource, &r.resource, false);
    if (r.kind == Record::Kind::event) {
      f.text(field::event, &r.event, true);
    } else {
      f.text(field::op, &r.op, true);
      f.integer(field::code, &r.code, true);
      f.text(field::status, &r.status, false);
      f.integer(field::micros, &r.micros, false);
      r.hasSent = f.bytes(field::sent, &r.sent);
      r.hasGot = f.bytes(field::got, &r.got);
      f.boolean(field::sentEnd, &r.sentEnd);
      f.boolean(field::gotEnd, &r.gotEnd);
      long long count = -1;
      r.sentCount = f.integer(field::sentCount, &count, false) && count > 0
                        ? static_cast<std::size_t>(count)
                        : r.sent.size();
      count = -1;
      r.gotCount = f.integer(field::gotCount, &count, false) && count > 0
                       ? static_cast<std::size_t>(count)
                       : r.got.size();
      long long stb = -1;
      if (f.integer(field::statusByte, &stb, false)) {
        if (stb < 0 || stb > 255) f.damage("\"stb\" is not a status byte (0 to 255)");
        r.statusByte = static_cast<int>(stb);
      }
      f.integer(field::mode, &r.mode, false);
      f.integer(field::dropped, &r.dropped, false);
      f.text(field::lock, &r.lock, false);
      f.boolean(field::async, &r.async);
    }
  } else {
    r.kind = Record::Kind::other;  // a kind of a later version: kept, passed over
  }
  return f.ok();
}

inline void takeLine(std::string& line, std::size_t number, bool complete, Recording& out) {
  Record r;
  r.line = number;
  std::string fault;
  try {
    r.json = json::parse(line);
  } catch (const json::parse_error& e) {
    fault = "not JSON (at byte " + std::to_string(e.byte) + ")";
  } catch (const json::out_of_range&) {
    fault = "a number out of range";  // 2e913: JSON's grammar, no double
  }
  if (!fault.empty()) {
    if (!complete)
      out.problems.push_back(
          {number, "cut short (the recording ends mid-record); left out", false});
    else
      out.problems.push_back({number, std::move(fault), true});
    return;
  }
  if (!r.json.is_object()) {
    out.problems.push_back({number, "not a JSON object", true});
    return;
  }
  if (fill(r, out.problems)) out.records.push_back(std::move(r));
}

}  // namespace detail

// Reads a recording; a line longer than maxLine is skipped and named.
inline Recording read(std::istream& in, std::size_t maxLine = maxLineBytes) {
  Recording out;
  std::string line;
  std::size_t number = 1;
  bool oversized = false;
  char block[65536];
  for (;;) {
    in.read(block, sizeof block);
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    std::size_t from = 0;
    while (from < n) {
      const void* hit = std::memchr(block + from, '\n', n - from);
      const std::size_t to =
          hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - block) : n;
      if (!oversized) {
        if (line.size() + (to - from) > maxLine) {
          oversized = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(block + from, to - from);
        }
      }
      if (hit == nullptr) break;
      if (oversized) {
        out.problems.push_back(
            {number, "longer than " + std::to_string(maxLine) + " bytes; skipped", true});
      } else if (!line.empty()) {
        detail::takeLine(line, number, true, out);
      }
      line.clear();
      oversized = false;
      ++number;
      from = to + 1;
    }
  }
  if (oversized) {
    out.problems.push_back(
        {number, "longer than " + std::to_string(maxLine) + " bytes; skipped", true});
  } else if (!line.empty()) {
    detail::takeLine(line, number, false, out);
  }
  return out;
}

// Reads the file at path; nullopt with *error when it cannot be opened.
inline std::optional<Recording> readFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  return read(in);
}

// One recorded session: its records in order (calls and events), told apart
// by the process and the session number.
struct RecordedSession {
  long long pid = 0, number = 0;
  std::string resource;
  std::vector<const Record*> records;
};

// The sessions in the order of their first record.
inline std::vector<RecordedSession> sessionsOf(const Recording& recording) {
  std::vector<RecordedSession> sessions;
  std::map<std::pair<long long, long long>, std::size_t> index;
  for (const Record& r : recording.records) {
    if (r.kind != Record::Kind::call && r.kind != Record::Kind::event) continue;
    const auto key = std::make_pair(r.pid, r.session);
    auto [it, added] = index.try_emplace(key, sessions.size());
    if (added) sessions.push_back({r.pid, r.session, r.resource, {}});
    RecordedSession& s = sessions[it->second];
    if (s.resource.empty()) s.resource = r.resource;
    s.records.push_back(&r);
  }
  return sessions;
}

}  // namespace kelox::recording
