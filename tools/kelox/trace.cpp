// kelox trace show and diff, and --record. The records are read by the one
// reader of the format (protocols/recording); what a record says is put in
// words once (describe()), for the transcript and for the differences.
#include "trace.hpp"

#include <kelox_visa_io.h>
#include <visa.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "json_output.hpp"
#include "names.hpp"
#include "recording/recording_reader.hpp"
#include "recording/recording_text.hpp"

namespace kelox::tool {

namespace rec = kelox::recording;

void recordSessions(const std::string& file) {
  // A resource manager of the process's own: the attribute is the
  // process's, and stays set while the program runs.
  static ViSession rm = VI_NULL;
  if (rm == VI_NULL && viOpenDefaultRM(&rm) < VI_SUCCESS) {
    throw UsageError("--record: the VISA library does not open a resource manager");
  }
  const ViStatus status =
      viSetAttribute(rm, KELOX_ATTR_RECORD, reinterpret_cast<ViAttrState>(file.c_str()));
  if (status == VI_ERROR_NSUP_ATTR)
    throw UsageError("--record: this VISA library does not record sessions");
  if (status < VI_SUCCESS) {
    throw UsageError("--record " + file +
                     ": cannot append to it (it must be a regular file of yours, or a new one in a "
                     "folder you may write)");
  }
}

namespace {

std::string quoted(const std::string& bytes) { return rec::quotedBytes(bytes); }

// A call's status in words: "ok" and how a read ended, else the VISA's
// name and description.
std::string statusWords(const rec::Record& r) {
  const bool read =
      r.hasGot && (r.op == rec::opRead || r.op == rec::opScanf || r.op == rec::opQueryf);
  if (r.code == VI_SUCCESS) return read && r.gotEnd ? "ok, ended by END" : "ok";
  if (r.code == VI_SUCCESS_TERM_CHAR) return "ok, ended by the termination character";
  if (r.code == VI_SUCCESS_MAX_CNT) return "ok, ended by the count";
  const kelox::visa::StatusInfo* info = kelox::visa::findStatus(static_cast<ViStatus>(r.code));
  std::string name = info != nullptr    ? info->name
                     : r.status.empty() ? statusName(static_cast<ViStatus>(r.code))
                                        : r.status;
  std::string words = r.code < 0 ? "failed: " + name : name;
  if (info != nullptr) words += " (" + std::string(info->text) + ")";
  return words;
}

std::string duration(long long micros) {
  char text[32];
  if (micros < 10000) {
    std::snprintf(text, sizeof text, "%lld us", micros);
  } else if (micros < 10000000) {
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(micros) / 1000.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(micros) / 1e6);
  }
  return text;
}

std::string countText(const std::string& bytes, std::size_t whole) {
  if (whole <= bytes.size()) return {};
  return " (the first " + std::to_string(bytes.size()) + " of " + std::to_string(whole) + " bytes)";
}

// What one record says, without its time, session and number: one line, or
// two for a call that sent and received; the status ends the last.
std::vector<std::string> describe(const rec::Record& r) {
  std::vector<std::string> lines;
  if (r.kind == rec::Record::Kind::event) {
    lines.push_back(r.event == rec::eventServiceRequest ? "service request" : "event " + r.event);
    return lines;
  }
  std::string op = r.op;
  if (r.async) op += " (async)";
  op.resize(std::max<std::size_t>(op.size(), 7), ' ');
  std::string extra;
  if (r.op == rec::opOpen) extra = r.resource + "  ";
  if (r.statusByte >= 0) extra += "status byte " + std::to_string(r.statusByte) + "  ";
  if (r.mode >= 0) extra += "mode " + std::to_string(r.mode) + "  ";
  if (!r.lock.empty()) extra += r.lock + "  ";
  if (r.dropped > 0) extra += std::to_string(r.dropped) + " bytes of input dropped  ";
  const std::string tail =
      statusWords(r) +
      (r.micros > 0 || r.kind == rec::Record::Kind::call ? "  " + duration(r.micros) : "");
  if (r.hasSent && (!r.sent.empty() || r.op != rec::opRead)) {
    lines.push_back(op + " -> " + quoted(r.sent) + countText(r.sent, r.sentCount) +
                    (r.sentEnd ? " END" : ""));
  }
  if (r.hasGot) {
    lines.push_back(op + " <- " + quoted(r.got) + countText(r.got, r.gotCount) +
                    (r.gotEnd ? " END" : ""));
  }
  if (lines.empty()) {
    lines.push_back(op + " " + extra + tail);
  } else {
    lines.back() += "  " + extra + tail;
  }
  return lines;
}

// "s1", or "4242/1" when the recording holds several processes.
class SessionLabels {
 public:
  explicit SessionLabels(const rec::Recording& r) {
    std::set<long long> pids;
    for (const rec::Record& x : r.records)
      if (x.kind == rec::Record::Kind::call || x.kind == rec::Record::Kind::event)
        pids.insert(x.pid);
    many_ = pids.size() > 1;
  }
  std::string operator()(long long pid, long long session) const {
    return many_ ? std::to_string(pid) + "/" + std::to_string(session)
                 : "s" + std::to_string(session);
  }

 private:
  bool many_ = false;
};

// The time of day of a record ("22:54:19.292452"), from its wall clock.
std::string timeOfDay(const rec::Record& r) {
  if (r.wall.size() >= 26) return r.wall.substr(11, 15);
  return std::string(15, ' ');
}

// Reads path, naming on standard error what could not be read.
std::optional<rec::Recording> load(const std::string& path) {
  std::string error;
  std::optional<rec::Recording> r = rec::readFile(path, &error);
  if (!r) {
    std::fprintf(stderr, "kelox: %s\n", error.c_str());
    return r;
  }
  for (const rec::Problem& p : r->problems) {
    std::fprintf(stderr, "kelox: %s line %zu: %s\n", path.c_str(), p.line, p.text.c_str());
  }
  return r;
}

}  // namespace

int traceShow(const Context& ctx, const std::string& file) {
  const std::optional<rec::Recording> r = load(file);
  if (!r) return kExitDriver;
  if (ctx.json) {
    for (const rec::Record& x : r->records) std::printf("%s\n", jsonLine(x.json).c_str());
    std::fflush(stdout);
    return r->damaged() ? kExitDriver : kExitOk;
  }
  const SessionLabels label(*r);
  std::set<std::pair<long long, long long>> named;  // sessions whose resource was shown
  for (const rec::Record& x : r->records) {
    if (x.kind == rec::Record::Kind::header) {
      std::printf("process %lld (%s): VISA %s, driver %s, recording format %lld, %s\n", x.pid,
                  x.program.empty() ? "?" : x.program.c_str(), x.visaVersion.c_str(),
                  x.driverVersion.empty() ? "none" : x.driverVersion.c_str(), x.format,
                  x.wall.size() < 19
                      ? ""
                      : (x.wall.substr(0, 10) + " " + x.wall.substr(11, 8) + " UTC").c_str());
      continue;
    }
    if (x.kind == rec::Record::Kind::other) continue;
    const std::string who = label(x.pid, x.session);
    if (named.insert({x.pid, x.session}).second && x.op != rec::opOpen) {
      std::printf("%s  %s  %s\n", timeOfDay(x).c_str(), who.c_str(), x.resource.c_str());
    }
    const std::string number = "#" + std::to_string(x.exchange);
    for (const std::string& line : describe(x)) {
      std::printf("%s  %s %-5s %s\n", timeOfDay(x).c_str(), who.c_str(), number.c_str(),
                  line.c_str());
    }
  }
  std::fflush(stdout);
  return r->damaged() ? kExitDriver : kExitOk;
}

namespace {

// Whether two records say the same, times aside (and, with timing, their
// durations within 10 ms or 50 % of the longer: a loaded machine moves a
// call by a few milliseconds, which is no difference of the program's).
bool same(const rec::Record& a, const rec::Record& b, bool timing) {
  const bool content = a.kind == b.kind && a.op == b.op && a.event == b.event &&
                       a.hasSent == b.hasSent && a.sent == b.sent && a.sentEnd == b.sentEnd &&
                       a.sentCount == b.sentCount && a.hasGot == b.hasGot && a.got == b.got &&
                       a.gotEnd == b.gotEnd && a.gotCount == b.gotCount && a.code == b.code &&
                       a.statusByte == b.statusByte && a.mode == b.mode && a.lock == b.lock &&
                       a.dropped == b.dropped && a.async == b.async;
  if (!content || !timing) return content;
  const long long gap = a.micros > b.micros ? a.micros - b.micros : b.micros - a.micros;
  const long long longer = std::max(a.micros, b.micros);
  return gap <= 10000 || gap * 2 <= longer;
}

// How many records of a and b match in order, by the shortest edit script
// (Myers' greedy algorithm); nullopt when more than maxEdits edits it takes.
std::optional<std::size_t> matchedInOrder(const std::vector<const rec::Record*>& a,
                                          const std::vector<const rec::Record*>& b, bool timing,
                                          long maxEdits = 4000) {
  const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  const long offset = maxEdits + 1;
  std::vector<long> v(static_cast<std::size_t>(2 * offset + 1), 0);
  for (long d = 0; d <= maxEdits; ++d) {
    for (long k = -d; k <= d; k += 2) {
      const std::size_t at = static_cast<std::size_t>(k + offset);
      long x = (k == -d || (k != d && v[at - 1] < v[at + 1])) ? v[at + 1] : v[at - 1] + 1;
      long y = x - k;
      while (x < n && y < m &&
             same(*a[static_cast<std::size_t>(x)], *b[static_cast<std::size_t>(y)], timing)) {
        ++x;
        ++y;
      }
      v[at] = x;
      // d edits: n - matched + m - matched = d.
      if (x >= n && y >= m) return static_cast<std::size_t>((n + m - d) / 2);
    }
  }
  return std::nullopt;
}

struct SessionDiff {
  std::size_t index = 0;             // the pair's position, from 0
  std::optional<std::size_t> first;  // position of the first difference
  std::optional<std::size_t> matched;
  std::size_t inA = 0, inB = 0;
};

nlohmann::json recordJson(const rec::Record* r, const std::string& file) {
  if (r == nullptr) return nullptr;
  nlohmann::json j = r->json;
  j["file"] = file;
  j["line"] = r->line;
  return j;
}

void printSide(const char* side, const std::string& file, const rec::Record* r) {
  if (r == nullptr) {
    std::printf("  %s %s: nothing (the session ends before)\n", side, file.c_str());
    return;
  }
  const std::string prefix =
      "  " + std::string(side) + " " + file + " line " + std::to_string(r->line) + ":  ";
  const std::vector<std::string> lines = describe(*r);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::printf("%s%s\n", i == 0 ? prefix.c_str() : std::string(prefix.size(), ' ').c_str(),
                lines[i].c_str());
  }
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int traceDiff(const Context& ctx, const std::string& fileA, const std::string& fileB, bool timing) {
  const std::optional<rec::Recording> ra = load(fileA), rb = load(fileB);
  if (!ra || !rb) return kExitUsage;
  for (const auto& [r, file] : {std::pair{&*ra, fileA}, std::pair{&*rb, fileB}}) {
    if (r->damaged()) {
      std::fprintf(stderr, "kelox: %s is damaged (%s): not compared\n", file.c_str(),
                   r->firstDamage().c_str());
      return kExitUsage;
    }
  }
  const std::vector<rec::RecordedSession> sa = rec::sessionsOf(*ra), sb = rec::sessionsOf(*rb);
  static const std::vector<const rec::Record*> none;
  std::vector<SessionDiff> diffs;
  std::size_t exchangesA = 0, exchangesB = 0;
  for (const auto& s : sa) exchangesA += s.records.size();
  for (const auto& s : sb) exchangesB += s.records.size();
  const std::size_t pairs = std::max(sa.size(), sb.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto& a = i < sa.size() ? sa[i].records : none;
    const auto& b = i < sb.size() ? sb[i].records : none;
    SessionDiff d;
    d.index = i;
    for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
      if (k >= a.size() || k >= b.size() || !same(*a[k], *b[k], timing)) {
        d.first = k;
        break;
      }
    }
    if (!d.first) continue;
    d.matched = matchedInOrder(a, b, timing);
    d.inA = a.size() - d.matched.value_or(0);
    d.inB = b.size() - d.matched.value_or(0);
    diffs.push_back(d);
  }

  // The first difference: of the session whose difference comes first in A's file.
  const SessionDiff* first = nullptr;
  auto lineOf = [&](const SessionDiff& d) {
    const auto& a = d.index < sa.size() ? sa[d.index].records : none;
    return *d.first < a.size() ? a[*d.first]->line : static_cast<std::size_t>(-1);
  };
  for (const SessionDiff& d : diffs)
    if (first == nullptr || lineOf(d) < lineOf(*first)) first = &d;
  auto at = [](const std::vector<rec::RecordedSession>& s, std::size_t session,
               std::size_t k) -> const rec::Record* {
    if (session >= s.size() || k >= s[session].records.size()) return nullptr;
    return s[session].records[k];
  };
  auto sessionNumber = [&](std::size_t i) { return i < sa.size() ? sa[i].number : sb[i].number; };
  // "session 1" as A names it ("session 1 of process 4242" when A holds several).
  const auto& named = sa.empty() ? sb : sa;
  std::set<long long> pids;
  for (const auto& s : named) pids.insert(s.pid);
  auto sessionName = [&](std::size_t i) {
    const rec::RecordedSession& s = i < sa.size() ? sa[i] : sb[i];
    std::string name = "session " + std::to_string(s.number);
    if (pids.size() > 1) name += " of process " + std::to_string(s.pid);
    return name;
  };
  auto exchangeNumber = [&](const SessionDiff& d) -> long long {
    if (const rec::Record* r = at(sa, d.index, *d.first)) return r->exchange;
    if (const rec::Record* r = at(sb, d.index, *d.first)) return r->exchange;
    return static_cast<long long>(*d.first) + 1;
  };

  if (ctx.json) {
    nlohmann::json out = {
        {"same", diffs.empty()},
        {"timing", timing},
        {"a", {{"file", fileA}, {"sessions", sa.size()}, {"exchanges", exchangesA}}},
        {"b", {{"file", fileB}, {"sessions", sb.size()}, {"exchanges", exchangesB}}}};
    nlohmann::json sessions = nlohmann::json::array();
    for (const SessionDiff& d : diffs) {
      nlohmann::json s = {{"session", sessionNumber(d.index)},
                          {"exchange", exchangeNumber(d)},
                          {"a", recordJson(at(sa, d.index, *d.first), fileA)},
                          {"b", recordJson(at(sb, d.index, *d.first), fileB)}};
      if (d.matched) {
        s["only_in_a"] = d.inA;
        s["only_in_b"] = d.inB;
      }
      sessions.push_back(s);
    }
    out["differences"] = sessions;
    if (first != nullptr) out["first"] = sessions[static_cast<std::size_t>(first - diffs.data())];
    std::printf("%s\n", jsonLine(out).c_str());
    std::fflush(stdout);
    return diffs.empty() ? kExitOk : kExitDriver;
  }

  std::printf("A %s: %s, %s\nB %s: %s, %s\n", fileA.c_str(),
              plural(sa.size(), "session", "sessions").c_str(),
              plural(exchangesA, "exchange", "exchanges").c_str(), fileB.c_str(),
              plural(sb.size(), "session", "sessions").c_str(),
              plural(exchangesB, "exchange", "exchanges").c_str());
  if (first != nullptr) {
    const rec::Record* a = at(sa, first->index, *first->first);
    const rec::Record* b = at(sb, first->index, *first->first);
    std::printf("first difference: %s, exchange %lld (%s)\n", sessionName(first->index).c_str(),
                exchangeNumber(*first), (a != nullptr ? a->op : b->op).c_str());
    printSide("A", fileA, a);
    printSide("B", fileB, b);
  }
  for (const SessionDiff& d : diffs) {
    std::string text = sessionName(d.index) + ": ";
    if (d.index >= sa.size()) {
      text += "only in B";
    } else if (d.index >= sb.size()) {
      text += "only in A";
    } else if (d.matched) {
      // A changed exchange counts once on each side.
      text += d.inA == d.inB ? plural(d.inA, "exchange differs", "exchanges differ")
                             : std::to_string(d.inA) + " exchanges of A and " +
                                   std::to_string(d.inB) + " of B differ";
      text += ", from exchange " + std::to_string(exchangeNumber(d));
    } else {
      text += "from exchange " + std::to_string(exchangeNumber(d)) + " on too different to count";
    }
    std::printf("%s\n", text.c_str());
  }
  for (std::size_t i = 0; i < std::min(sa.size(), sb.size()); ++i) {
    if (sa[i].resource != sb[i].resource) {
      std::printf("%s: resources differ (not compared): %s in A, %s in B\n", sessionName(i).c_str(),
                  sa[i].resource.c_str(), sb[i].resource.c_str());
    }
  }
  if (diffs.empty()) {
    std::printf(
        "the same exchanges%s\n",
        timing ? ", with durations alike" : " (times not compared; --timing compares durations)");
  }
  std::fflush(stdout);
  return diffs.empty() ? kExitOk : kExitDriver;
}

}  // namespace kelox::tool
