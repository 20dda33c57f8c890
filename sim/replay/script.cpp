#include "replay/script.hpp"

#include <deque>
#include <set>

namespace kelox::sim::replay {

namespace rec = kelox::recording;

namespace {

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

bool sameIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (x != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Control lines go with their replies; their service requests stay, on the
// step before.
void leaveOutControlLines(SessionScript& s) {
  std::vector<Step> kept;
  for (Step& step : s.steps) {
    if (!isControlLine(step.line)) {
      kept.push_back(std::move(step));
      continue;
    }
    (kept.empty() ? s.leadingServiceRequests : kept.back().serviceRequests) += step.serviceRequests;
  }
  s.steps = std::move(kept);
}

// One session's records turned into steps.
class Builder {
 public:
  explicit Builder(SessionScript& out) : s_(out) {}

  void add(const rec::Record& r) {
    if (r.kind == rec::Record::Kind::event) {
      if (r.event == rec::eventServiceRequest) {
        (s_.steps.empty() ? s_.leadingServiceRequests : s_.steps.back().serviceRequests) += 1;
      }
      return;
    }
    if (r.op == rec::opClear) {
      // The instrument dropped what it had to send.
      in_.clear();
      awaiting_.clear();
      return;
    }
    if (r.op == rec::opTrigger && r.sent.empty()) addLine("*TRG", r, 1);
    if (r.op == rec::opStatusByte && r.statusByte >= 0 && r.sent.empty()) {
      s_.statusBytes.push_back(r.statusByte);
    }
    if (!r.sent.empty()) takeSent(r);
    if (!r.got.empty()) takeGot(r);
    const bool reads = r.op == rec::opRead || r.op == rec::opScanf || r.op == rec::opQueryf;
    if (reads && r.status == "VI_ERROR_TMO" && r.got.empty() && in_.empty() && !awaiting_.empty()) {
      awaiting_.pop_front();  // that query had no reply
    }
  }

 private:
  void addLine(std::string line, const rec::Record& r, int part) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (blank(line)) return;  // the instrument does nothing with a blank line
    Step step;
    step.line = std::move(line);
    step.exchange = r.exchange;
    step.part = part;
    if (step.query()) awaiting_.push_back(s_.steps.size());
    s_.steps.push_back(std::move(step));
  }

  void takeSent(const rec::Record& r) {
    out_ += r.sent;
    int part = 1;
    for (std::size_t lf; (lf = out_.find('\n')) != std::string::npos;) {
      addLine(out_.substr(0, lf), r, part++);
      out_.erase(0, lf + 1);
    }
    if (r.sentEnd && !out_.empty()) {
      addLine(out_, r, part);
      out_.clear();
    }
  }

  void takeGot(const rec::Record& r) {
    in_ += r.got;
    for (std::size_t lf; (lf = in_.find('\n')) != std::string::npos;) {
      attach(in_.substr(0, lf + 1), r);
      in_.erase(0, lf + 1);
    }
    if (r.gotEnd && !in_.empty()) {
      attach(in_, r);
      in_.clear();
    }
  }

  void attach(std::string reply, const rec::Record& r) {
    if (s_.steps.empty()) return;  // sent before anything was asked: nothing to answer
    std::size_t to = s_.steps.size() - 1;
    if (!awaiting_.empty()) {
      to = awaiting_.front();
      awaiting_.pop_front();
    }
    Step& step = s_.steps[to];
    if (step.replies.empty()) step.delayMicros = r.micros;
    step.replies.push_back(std::move(reply));
  }

  SessionScript& s_;
  std::string out_, in_;              // bytes not yet a whole line, each way
  std::deque<std::size_t> awaiting_;  // query steps without their reply, oldest first
};

}  // namespace

std::string headerOf(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  const std::size_t end = line.find_first_of(" \t", start);
  std::string header =
      line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  for (char& c : header)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return header;
}

bool isControlLine(const std::string& line) { return headerOf(line).rfind("SIM:", 0) == 0; }

Script buildScript(const rec::Recording& recording) {
  Script script;
  std::set<long long> pids;
  for (const rec::RecordedSession& recorded : rec::sessionsOf(recording)) {
    const rec::Record* first = recorded.records.front();
    if (first->op == rec::opOpen && first->code < 0) continue;
    SessionScript s;
    s.pid = recorded.pid;
    s.number = recorded.number;
    s.resource = recorded.resource;
    Builder builder(s);
    for (const rec::Record* r : recorded.records) builder.add(*r);
    leaveOutControlLines(s);
    if (s.steps.empty() && s.statusBytes.empty()) continue;
    pids.insert(s.pid);
    if (script.identity.empty()) {
      for (const Step& step : s.steps) {
        if (sameIgnoringCase(headerOf(step.line), "*IDN?") && !step.replies.empty()) {
          script.identity = step.replies.front();
          while (!script.identity.empty() &&
                 (script.identity.back() == '\n' || script.identity.back() == '\r')) {
            script.identity.pop_back();
          }
          break;
        }
      }
    }
    script.sessions.push_back(std::move(s));
  }
  script.manyProcesses = pids.size() > 1;
  return script;
}

}  // namespace kelox::sim::replay
