#include "panel/panel.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <strings.h>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "errors.hpp"
#include "measure.hpp"
#include "model/description.hpp"
#include "panel/assets.hpp"
#include "panel/http_guard.hpp"
#include "panel/http_server.hpp"
#include "panel/tls.hpp"
#include "rack.hpp"
#include "sequence.hpp"
#include "settings.hpp"
#include "terminal.hpp"
#include "units.hpp"

namespace kelox::tool {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kPollPeriod = 100ms;   // readings to the browser ten times a second
constexpr auto kReopenPeriod = 1s;    // after a lost session
constexpr auto kSessionWait = 10s;    // for a supply's session held by another request
constexpr size_t kLogLength = 50;

// A supply's session stayed held by others past kSessionWait: nothing was sent.
struct SessionBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Statuses after which the session is closed and opened again.
bool sessionLost(ViStatus status) {
  switch (status) {
    case VI_ERROR_CONN_LOST: case VI_ERROR_TMO: case VI_ERROR_IO: case VI_ERROR_INV_OBJECT:
    case VI_ERROR_RSRC_NFOUND: case VI_ERROR_SYSTEM_ERROR:
      return true;
    default:
      return false;
  }
}

// At start: an instrument that is not there (yet), or busy with another
// program, is waited for; a name the VISA cannot read, or another maker's
// instrument, is the user's to fix before anything is served.
bool worthWaitingFor(ViStatus status) {
  return sessionLost(status) || status == VI_ERROR_RSRC_BUSY || status == VI_ERROR_RSRC_LOCKED;
}

// The setup memories kelox_SaveSetup and kelox_RecallSetup take, first and last.
std::pair<int, int> setupMemories() {
  return {kelox::driver::model::setupRange.min, kelox::driver::model::setupRange.max};
}

const char* mimeOf(const std::string& path) {
  auto ends = [&](const char* suffix) {
    const std::string s(suffix);
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  return "text/plain; charset=utf-8";
}

// What the poll last saw of each protection (its poll thread only): a change
// to tripped goes into the log once.
struct Seen {
  bool known = false;
  std::array<bool, 2> tripped = {};  // in the order of kProtections
};

// One supply of the panel: its own driver session, taken by one thread at a
// time, its own poll, and the snapshot that poll last published.
struct Station {
  Station(size_t i, Supply s) : index(i), supply(std::move(s)) {}
  const size_t index;  // in /api/supplies
  const Supply supply;

  // The session is held by one thread at a time, taken with a deadline (a
  // mutex and a condition: ThreadSanitizer cannot follow std::timed_mutex's
  // timed lock).
  std::mutex holdMutex;
  std::condition_variable released;
  bool held = false;                 // under holdMutex
  std::unique_ptr<Session> session;  // while held
  std::atomic<bool> open{false};     // session is set; read without holding it
  Seen seen;

  // Under the panel's snapshotMutex_.
  json snapshot = json::object();
  uint64_t number = 0;  // snapshots published
};

class Panel {
 public:
  explicit Panel(const PanelOptions& options) : options_(options), token_(makeToken()) {}
  int run();

 private:
  enum class Open { IfClosed, No };

  // Every driver call goes through here: one thread at a time on a supply's
  // session, waited for until kSessionWait. Only the poll opens a closed
  // session (every second); a request finds it closed and says so at once,
  // so a lost supply never holds a worker for its time-out.
  template <class F>
  auto withSession(Station& u, F&& f, Open open = Open::No) {
    {
      std::unique_lock lock(u.holdMutex);
      if (!u.released.wait_for(lock, kSessionWait, [&] { return !u.held; }))
        throw SessionBusy("the session is busy: another request has held it for " +
                          std::to_string(std::chrono::seconds(kSessionWait).count()) + " s");
      u.held = true;
    }
    struct Release {
      Station& u;
      ~Release() {
        {
          std::lock_guard lock(u.holdMutex);
          u.held = false;
        }
        u.released.notify_all();
      }
    } release{u};
    try {
      if (!u.session) {
        if (open == Open::No)
          throw DriverError("no session: the panel tries to open it again every second", VI_ERROR_CONN_LOST, 0);
        u.session = std::make_unique<Session>(u.supply.options);
        if (!u.session->pending().empty())
          log(&u, "error",
              "pending from before this panel opened its session: " + u.session->pending() +
                  " (another program's, or an earlier session's)");
      }
      u.open = true;
      return f(*u.session);
    } catch (const DriverError& e) {
      if (sessionLost(e.status)) u.session.reset();
      u.open = u.session != nullptr;
      throw;
    }
  }

  void poll(Station& u);
  json readState(const Session& s);
  void logTrips(Station& u, const json& state);
  json rearm(Station& u);
  json settingValues(const Session& s);
  // The page's log, one for all supplies: kind "error", "warning", "success"
  // or "info", with the date and time and the supply's index (none: the panel's own).
  void log(const Station* u, const char* kind, const std::string& message, ViInt32 instrumentError = 0);
  void publish(Station& u, json snapshot);
  void routes();
  // The supply a request names (?supply= its index, name or resource), else
  // the first; null, with 400 answered, for one this panel does not have.
  Station* supplyOf(const httplib::Request& req, httplib::Response& res);
  void streamOne(Station& u, httplib::Response& res);
  void streamAll(httplib::Response& res);
  // One URL per address the panel answers on, the host name first.
  std::vector<std::string> urls() const;
  Lane classify(const RequestHead& head);
  bool authorised(const httplib::Request& req, httplib::Response& res, bool stateChanging);
  void reply(httplib::Response& res, const json& body, int status = 200);
  std::string cookieName() const { return "kelox_token_" + std::to_string(port_); }
  void openAtStart();

  PanelOptions options_;
  std::string token_;
  std::atomic<bool> linkUsed_{false};  // the printed URL opens the panel once
  std::unique_ptr<TlsContext> tls_;
  std::unique_ptr<HttpServer> server_;
  HostPolicy hosts_;
  int port_ = 0;
  std::vector<std::unique_ptr<Station>> stations_;

  std::mutex snapshotMutex_;
  std::condition_variable snapshotChanged_;  // a snapshot published or the log changed
  std::deque<json> log_;
  uint64_t logNumber_ = 0;   // entries made
  uint64_t logVersion_ = 0;  // changes, a clearing included
  uint64_t published_ = 0;   // snapshots of all supplies
  std::atomic<bool> stopping_{false};
  std::mutex stopMutex_;
  std::condition_variable stopped_;
};

void Panel::log(const Station* u, const char* kind, const std::string& message, ViInt32 instrumentError) {
  {
    std::lock_guard lock(snapshotMutex_);
    json entry = {{"id", ++logNumber_}, {"kind", kind}, {"message", message}};
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char when[32];
    std::tm tm = {};
    localtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    entry["time"] = when;
    if (u) entry["supply"] = u->index;
    if (instrumentError != 0) entry["instrument_error"] = instrumentError;
    log_.push_back(entry);
    while (log_.size() > kLogLength) log_.pop_front();
    ++logVersion_;
  }
  snapshotChanged_.notify_all();
}

void Panel::publish(Station& u, json snapshot) {
  {
    std::lock_guard lock(snapshotMutex_);
    snapshot["number"] = ++u.number;
    u.snapshot = std::move(snapshot);
    ++published_;
  }
  snapshotChanged_.notify_all();
}

// The cycle's reads go unchecked and one event-status read ends it: an error
// bit set by a panel action or by another program shows in the log.
json Panel::readState(const Session& s) {
  const Session::Unchecked unchecked(s);
  const Reading r = readOutput(s);
  ViBoolean output = VI_FALSE, ovp = VI_FALSE, ocp = VI_FALSE, minmax = VI_FALSE;
  s.check(kelox_GetOutputState(s.handle(), &output), "read output");
  s.check(kelox_actProtectionStatus(s.handle(), &ovp, &ocp), "read the protection status");
  s.check(kelox_GetMinMaxState(s.handle(), &minmax), "read minmax.enabled");
  ViReal64 umin = 0, umax = 0, imin = 0, imax = 0;
  s.check(kelox_fetchMinMax(s.handle(), &umin, &umax, &imin, &imax), "read the min/max record");
  const SequenceStatus sequence = readSequenceStatus(s);
  s.checkCycle("poll");
  const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return {{"connected", true},
          {"time", taken.count()},  // ms since 1970, for the chart and its export
          {"reading", toJson(r)},
          {"output", output != VI_FALSE},
          {"ovp_tripped", ovp != VI_FALSE},
          {"ocp_tripped", ocp != VI_FALSE},
          {"minmax", {{"enabled", minmax != VI_FALSE}, {"umin", umin}, {"umax", umax}, {"imin", imin}, {"imax", imax}}},
          {"sequence", toJson(sequence)}};
}

// The two protections, each with its level and the set point of what it guards.
struct Protection {
  const char* label;     // as the page shows it
  const char* level;     // settings
  const char* setPoint;
  const char* tripped;   // key in the snapshot
};
constexpr Protection kProtections[] = {
    {"OVP", "ovp.level", "voltage", "ovp_tripped"},
    {"OCP", "ocp.level", "current", "ocp_tripped"},
};

// Why a protection trips: its level against the set point. A level above the
// set point that trips anyway (a current the load draws, a voltage the
// output overshoots) has no set point to blame.
std::string tripCause(const Session& s, const Protection& p) {
  const Setting& level = requireSetting(p.level);
  const Setting& setPoint = requireSetting(p.setPoint);
  const double l = level.get(s).at(0), v = setPoint.get(s).at(0);
  const Unit unit = level.fields.at(0).unit;
  if (l < v)
    return std::string("its level ") + formatQuantity(l, unit) + " is below the " + setPoint.help + " " +
           formatQuantity(v, unit);
  return std::string("the output's ") + p.setPoint + " went above its level " + formatQuantity(l, unit);
}

// The cause when it can be read; a trip is worth its line without it too.
std::string withCause(const Session& s, const Protection& p, const std::string& what) {
  try {
    return what + ": " + tripCause(s, p);
  } catch (const std::exception&) {
    return what;
  }
}

void Panel::logTrips(Station& u, const json& state) {
  const Seen before = u.seen;
  u.seen.known = true;
  for (size_t i = 0; i < std::size(kProtections); ++i) {
    const Protection& p = kProtections[i];
    u.seen.tripped[i] = state.value(p.tripped, false);
    if (!u.seen.tripped[i] || (before.known && before.tripped[i])) continue;
    const std::string what = std::string(p.label) + (before.known ? " tripped, the output is off"
                                                                  : " had tripped when the panel opened its session");
    try {
      log(&u, "warning", withSession(u, [&](const Session& s) { return withCause(s, p, what); }));
    } catch (const std::exception&) {
      log(&u, "warning", what);
    }
  }
}

// Switching the output on re-arms a tripped protection; one whose cause
// remains trips again at once (or after its delay), and the log says why.
json Panel::rearm(Station& u) {
  return withSession(u, [&](const Session& s) -> json {
    auto tripped = [&] {
      const Session::Unchecked unchecked(s);
      ViBoolean ovp = VI_FALSE, ocp = VI_FALSE;
      s.check(kelox_actProtectionStatus(s.handle(), &ovp, &ocp), "read the protection status");
      return std::array<bool, 2>{ovp != VI_FALSE, ocp != VI_FALSE};
    };
    const std::array<bool, 2> before = tripped();
    if (!before[0] && !before[1]) {
      const std::string message = "re-arm: no protection has tripped; the output stays as it is";
      log(&u, "info", message);
      return {{"ok", true}, {"message", message}};
    }
    s.check(kelox_ConfigureOutputState(s.handle(), VI_TRUE), "re-arm");
    const std::array<bool, 2> after = tripped();
    std::string again, rearmed;
    for (size_t i = 0; i < std::size(kProtections); ++i) {
      const Protection& p = kProtections[i];
      if (after[i])
        again += (again.empty() ? "" : "; ") + withCause(s, p, std::string(p.label) + " tripped again at once");
      else if (before[i])
        rearmed += (rearmed.empty() ? "" : " and ") + std::string(p.label);
    }
    if (!again.empty()) {
      const std::string message = "re-arm: nothing happened, the output is off. " + again +
                                  ". Change the level or the set point first.";
      log(&u, "error", message);
      return {{"ok", false}, {"error", message}};
    }
    const std::string message = "re-armed " + rearmed + ": the output is on";
    log(&u, "success", message);
    return {{"ok", true}, {"message", message}};
  });
}

// Each supply's own thread: a lost supply waits for its own reopen while the
// others go on being read.
void Panel::poll(Station& u) {
  auto next = std::chrono::steady_clock::now();
  auto retryAt = next;
  bool connected = false, wasOpen = false;
  std::string lastProblem;
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    if (connected || now >= retryAt) {
      try {
        json state = withSession(u, [&](const Session& s) { return readState(s); }, Open::IfClosed);
        if (!connected && !lastProblem.empty())
          log(&u, "success", wasOpen ? "session open again" : "session open: the instrument answers");
        wasOpen = true;
        logTrips(u, state);
        publish(u, std::move(state));
        connected = true;
        lastProblem.clear();
      } catch (const SessionBusy&) {
        // A long request (a sequence written) holds the session: this cycle is its.
      } catch (const std::exception& e) {
        const DriverError* driver = dynamic_cast<const DriverError*>(&e);
        const bool lost = !driver || !u.open;
        if (e.what() != lastProblem) log(&u, "error", e.what(), driver ? driver->instrumentError : 0);
        lastProblem = e.what();
        if (lost) {
          connected = false;
          u.seen = {};  // what a new session finds tripped is said again
          retryAt = now + kReopenPeriod;
          publish(u, {{"connected", false}, {"problem", e.what()}, {"was_connected", wasOpen}});
        }
      }
    }
    next += kPollPeriod;
    if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
    std::unique_lock lock(stopMutex_);
    stopped_.wait_until(lock, next, [&] { return stopping_.load(); });
  }
}

json Panel::settingValues(const Session& s) {
  json values = json::object();
  for (const auto& setting : settings()) values[setting.name] = valuesToJson(setting, setting.get(s));
  return values;
}

void Panel::reply(httplib::Response& res, const json& body, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // A file's bytes quoted in a message need not be UTF-8.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

Lane Panel::classify(const RequestHead& head) {
  const std::string path = head.target.substr(0, head.target.find('?'));
  auto header = [&](const char* name) {
    const auto it = head.headers.find(name);
    return it == head.headers.end() ? std::string() : it->second;
  };
  const bool carries = sameToken(header("X-Kelox-Token"), token_) ||
                       sameToken(cookieValue(header("Cookie"), cookieName()), token_) ||
                       (head.target.find("token=") != std::string::npos && !linkUsed_);
  if (!carries) return Lane::Plain;
  return path == "/api/events" ? Lane::Stream : Lane::Token;
}

bool Panel::authorised(const httplib::Request& req, httplib::Response& res, bool stateChanging) {
  // Scripts send the token in a header; the page has it in an HttpOnly,
  // SameSite=Strict cookie. A state change on the cookie also needs a header
  // that no form or simple cross-origin request can set, and an Origin (when
  // sent) of this panel: a page on another port of this host is same-site.
  if (sameToken(req.get_header_value("X-Kelox-Token"), token_)) return true;
  if (sameToken(cookieValue(req.get_header_value("Cookie"), cookieName()), token_)) {
    const std::string origin = req.get_header_value("Origin");
    const std::string ownOrigin = std::string(tls_ ? "https://" : "http://") + req.get_header_value("Host");
    if (!stateChanging || (req.has_header("X-Kelox-Request") && (origin.empty() || origin == ownOrigin))) return true;
  }
  reply(res, {{"ok", false}, {"error", "missing or wrong token"}}, 403);
  return false;
}

Station* Panel::supplyOf(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_param("supply")) return stations_.front().get();
  const std::string wanted = req.get_param_value("supply");
  // Names begin with a letter (aliases and resource names alike): digits are an index.
  if (!wanted.empty() && wanted.size() <= 6 && wanted.find_first_not_of("0123456789") == std::string::npos) {
    const size_t i = std::stoul(wanted);
    if (i < stations_.size()) return stations_[i].get();
  } else {
    for (const auto& u : stations_)  // as the VISA takes them: case aside
      if (strcasecmp(u->supply.name.c_str(), wanted.c_str()) == 0 ||
          strcasecmp(u->supply.resource.c_str(), wanted.c_str()) == 0)
        return u.get();
  }
  reply(res,
        {{"ok", false},
         {"error", "no supply \"" + wanted + "\" in this panel: give its index, name or resource as /api/supplies lists them"}},
        400);
  return nullptr;
}

// One supply's snapshots, the log in each (what a script of one supply reads).
void Panel::streamOne(Station& u, httplib::Response& res) {
  res.set_chunked_content_provider("text/event-stream", [this, &u, seen = uint64_t{0}](size_t, httplib::DataSink& sink) mutable {
    std::unique_lock lock(snapshotMutex_);
    snapshotChanged_.wait_for(lock, 1s, [&] { return stopping_ || u.number != seen; });
    if (stopping_) return false;
    std::string message = ": still here\n\n";
    if (u.number != seen) {
      seen = u.number;
      json snapshot = u.snapshot;
      snapshot["log"] = json(log_);
      message = "data: " + snapshot.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
    }
    lock.unlock();
    return sink.write(message.data(), message.size());
  });
}

// Every supply on one stream (one per page, whatever the number of supplies):
// each event carries the snapshots published since the last one, each with its
// supply's index, and the log when it changed.
void Panel::streamAll(httplib::Response& res) {
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, seen = std::vector<uint64_t>(stations_.size(), 0), logSeen = uint64_t{0}](size_t, httplib::DataSink& sink) mutable {
        std::unique_lock lock(snapshotMutex_);
        auto changed = [&] {
          for (const auto& u : stations_)
            if (u->number != seen[u->index]) return true;
          return logVersion_ != logSeen;
        };
        snapshotChanged_.wait_for(lock, 1s, [&] { return stopping_ || changed(); });
        if (stopping_) return false;
        std::string message = ": still here\n\n";
        if (changed()) {
          json event = {{"number", published_}, {"supplies", json::array()}};
          for (const auto& u : stations_) {
            if (u->number == seen[u->index]) continue;
            seen[u->index] = u->number;
            json snapshot = u->snapshot;
            snapshot["supply"] = u->index;
            event["supplies"].push_back(std::move(snapshot));
          }
          if (logVersion_ != logSeen) {
            logSeen = logVersion_;
            event["log"] = json(log_);
          }
          message = "data: " + event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
        }
        lock.unlock();
        return sink.write(message.data(), message.size());
      });
}

void Panel::routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (hostAllowed(req.get_header_value("Host"), hosts_)) return httplib::Server::HandlerResponse::Unhandled;
    reply(res, {{"ok", false}, {"error", "wrong Host header"}}, 403);
    return httplib::Server::HandlerResponse::Handled;
  });

  server_->Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res, false)) return;
    res.set_header("Cache-Control", "no-store");
    if (req.get_param_value("supply") == "all") return streamAll(res);
    if (Station* u = supplyOf(req, res)) streamOne(*u, res);
  });

  server_->Get("/api/supplies", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res, false)) return;
    json list = json::array();
    for (const auto& u : stations_)
      list.push_back({{"supply", u->index}, {"name", u->supply.name}, {"resource", u->supply.resource},
                      {"connected", u->open.load()}});
    reply(res, {{"ok", true}, {"supplies", list}});
  });

  server_->Get("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res, false)) return;
    Station* u = supplyOf(req, res);
    if (!u) return;
    try {
      json values = withSession(*u, [&](const Session& s) { return settingValues(s); });
      reply(res, {{"ok", true}, {"settings", settingsDescription()}, {"setups", setupMemories()}, {"values", values}});
    } catch (const std::exception& e) {
      reply(res, {{"ok", false}, {"error", e.what()}, {"settings", settingsDescription()}, {"setups", setupMemories()}});
    }
  });

  server_->Post("/api/set", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res, true)) return;
    Station* u = supplyOf(req, res);
    if (!u) return;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() || !body.contains("value"))
      return reply(res, {{"ok", false}, {"error", "expected {\"name\": ..., \"value\": ...}"}}, 400);
    const Setting* setting = findSetting(body["name"].get<std::string>());
    if (!setting) return reply(res, {{"ok", false}, {"error", "unknown setting"}}, 400);
    json result = {{"ok", true}, {"name", setting->name}};
    try {
      const Values wanted = parseJsonValues(*setting, body["value"]);
      withSession(*u, [&](const Session& s) { setting->set(s, wanted); return 0; });
    } catch (const DriverError& e) {
      result["ok"] = false;
      result["error"] = e.what();
      log(u, "error", e.what(), e.instrumentError);
    } catch (const UsageError& e) {  // outside the described range: nothing sent
      result["ok"] = false;
      result["error"] = e.what();
      log(u, "error", e.what());
    } catch (const std::exception& e) {
      result["ok"] = false;
      result["error"] = e.what();
    }
    // The control shows what the instrument holds now, accepted or not.
    try {
      result["value"] = withSession(*u, [&](const Session& s) { return valuesToJson(*setting, setting->get(s)); });
    } catch (const std::exception&) {
    }
    reply(res, result);
  });

  server_->Post("/api/action", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res, true)) return;
    Station* u = supplyOf(req, res);
    if (!u) return;
    json body = json::parse(req.body, nullptr, false);
    const std::string action = body.is_object() && body.value("action", json()).is_string() ? body["action"].get<std::string>() : "";
    struct Action {
      const char* name;
      ViStatus (*call)(ViSession);
    };
    static const Action actions[] = {
        {"minmax_reset", [](ViSession vi) { return kelox_resetMinMax(vi); }},
        {"sequence_run", [](ViSession vi) { return kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_START); }},
        {"sequence_stop", [](ViSession vi) { return kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_STOP); }},
        {"reset", [](ViSession vi) { return kelox_reset(vi); }},
    };
    // A refusal by the instrument or a lost session: in the answer and the log.
    auto failed = [&](const std::exception& e) {
      const DriverError* driver = dynamic_cast<const DriverError*>(&e);
      log(u, "error", e.what(), driver ? driver->instrumentError : 0);
      reply(res, {{"ok", false}, {"error", e.what()}});
    };
    if (action == "rearm") {
      try {
        return reply(res, rearm(*u));
      } catch (const std::exception& e) {
        return failed(e);
      }
    }
    if (action == "save" || action == "recall") {
      const json memory = body.value("memory", json());
      const auto [low, high] = setupMemories();
      if (!memory.is_number_integer() || memory.get<long long>() < low || memory.get<long long>() > high)
        return reply(res, {{"ok", false}, {"error", "expected {\"action\": \"" + action + "\", \"memory\": " +
                                                      std::to_string(low) + " to " + std::to_string(high) + "}"}},
                     400);
      const ViInt32 n = memory.get<ViInt32>();
      try {
        withSession(*u, [&](const Session& s) {
          s.check(action == "save" ? kelox_SaveSetup(s.handle(), n) : kelox_RecallSetup(s.handle(), n),
                  action == "save" ? "save setup " + std::to_string(n) : "recall setup " + std::to_string(n));
          return 0;
        });
      } catch (const std::exception& e) {
        return failed(e);
      }
      const std::string message =
          action == "save" ? "setup saved into memory " + std::to_string(n) : "setup memory " + std::to_string(n) + " recalled";
      log(u, "success", message);
      return reply(res, {{"ok", true}, {"message", message}});
    }
    if (action == "clear_log") {  // the one log of every supply
      {
        std::lock_guard lock(snapshotMutex_);
        log_.clear();
        ++logVersion_;
      }
      snapshotChanged_.notify_all();
      return reply(res, {{"ok", true}});
    }
    for (const Action& a : actions) {
      if (action != a.name) continue;
      try {
        withSession(*u, [&](const Session& s) { s.check(a.call(s.handle()), action); return 0; });
        return reply(res, {{"ok", true}});
      } catch (const std::exception& e) {
        return failed(e);
      }
    }
    reply(res, {{"ok", false}, {"error", "unknown action"}}, 400);
  });

  // A sequence file as the page read it from disk (its bytes, any text/csv
  // body) or {"csv": text}: read by the same reader as `kelox sequence load`.
  // /parse gives the steps back and sends nothing; /api/sequence stores them.
  auto sequenceRoute = [this](bool store) {
    return [this, store](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, res, true)) return;
      Station* u = store ? supplyOf(req, res) : nullptr;
      if (store && !u) return;
      std::string text = req.body;
      if (req.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.value("csv", json()).is_string())
          return reply(res, {{"ok", false}, {"error", "expected {\"csv\": ...} or the file as text/csv"}}, 400);
        text = body["csv"].get<std::string>();
      }
      try {
        const std::vector<Step> steps = parseSequenceCsv(text);
        if (store) withSession(*u, [&](const Session& s) { loadSequence(s, steps); return 0; });
        reply(res, {{"ok", true}, {"steps", stepsToJson(steps)}});
      } catch (const DriverError& e) {
        log(u, "error", e.what(), e.instrumentError);
        reply(res, {{"ok", false}, {"error", e.what()}});
      } catch (const std::exception& e) {
        reply(res, {{"ok", false}, {"error", e.what()}});
      }
    };
  };
  server_->Post("/api/sequence", sequenceRoute(true));
  server_->Post("/api/sequence/parse", sequenceRoute(false));

  server_->Get("/api/identity", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res, false)) return;
    Station* u = supplyOf(req, res);
    if (!u) return;
    const json who = {{"name", u->supply.name}, {"resource", u->supply.resource}};
    try {
      std::string idn = withSession(*u, [](const Session& s) { return s.query("*IDN?"); });
      if (idn.rfind("*IDN", 0) == 0) idn.erase(0, idn.find_first_not_of(' ', 4));
      json answer = {{"ok", true}, {"identity", idn}};
      answer.update(who);
      reply(res, answer);
    } catch (const std::exception& e) {
      json answer = {{"ok", false}, {"error", e.what()}};
      answer.update(who);
      reply(res, answer);
    }
  });

  server_->Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    // Browsers ask for /favicon.ico whatever the page names.
    const std::string path = req.path == "/" ? "/index.html" : req.path == "/favicon.ico" ? "/favicon.svg" : req.path;
    const Asset* asset = findAsset(path);
    if (!asset) {
      res.status = 404;
      return res.set_content("not found", "text/plain");
    }
    // The printed URL's token becomes a cookie at its first use; the page
    // then drops it from the address bar, and no URL carries it again.
    if (req.has_param("token")) {
      if (path != "/index.html" || !sameToken(req.get_param_value("token"), token_) || linkUsed_.exchange(true)) {
        res.status = 403;
        return res.set_content("This panel link has been used already, or is not this panel's. Reload the page "
                               "that opened it, or start the panel again for a new link.\n",
                               "text/plain; charset=utf-8");
      }
      res.set_header("Set-Cookie", cookieName() + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict" +
                                       (tls_ ? "; Secure" : ""));
    }
    res.set_header("Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");  // the token stays in this page
    res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, mimeOf(path));
  });
}

std::vector<std::string> Panel::urls() const {
  // A wildcard address answers on every address of its family (:: on IPv4's
  // too): the host name, then each address, so that a browser elsewhere
  // finds one it can reach. The token works once, whichever URL carries it.
  std::vector<std::string> hosts;
  if (isWildcard(options_.listen)) {
    for (const std::string& name : HostPolicy::machineNames()) {
      const bool v6 = name.find(':') != std::string::npos;
      if (v6 && options_.listen == "0.0.0.0") continue;
      if (std::find(hosts.begin(), hosts.end(), name) == hosts.end()) hosts.push_back(name);
    }
  }
  if (hosts.empty()) hosts.push_back(options_.listen == "0.0.0.0" ? "127.0.0.1" : options_.listen == "::" ? "::1" : options_.listen);
  std::vector<std::string> list;
  for (std::string host : hosts) {
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    list.push_back(std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + "/?token=" + token_);
  }
  return list;
}

// Each supply's first open, side by side (an absent one costs its time-out
// once, not once for each after it): a name the VISA cannot read, or another
// maker's instrument, is the user's to fix before anything is served; one not
// there (yet), or busy with another program, is waited for.
void Panel::openAtStart() {
  std::vector<std::future<void>> opening;
  for (const auto& u : stations_)
    opening.push_back(std::async(std::launch::async, [this, &u] {
      withSession(*u, [](const Session&) { return 0; }, Open::IfClosed);
    }));
  const bool several = stations_.size() > 1;
  std::string fatal;
  ViStatus fatalStatus = 0;
  for (size_t i = 0; i < opening.size(); ++i) {
    try {
      opening[i].get();
    } catch (const DriverError& e) {
      const std::string& name = stations_[i]->supply.name;
      if (!worthWaitingFor(e.status)) {
        if (!several) throw;
        fatal += (fatal.empty() ? "" : "; ") + name + ": " + e.what();
        fatalStatus = e.status;
      } else if (several) {
        std::fprintf(stderr, "kelox: warning: %s: %s; the panel serves anyway and connects once it answers\n",
                     name.c_str(), e.what());
      } else {
        std::fprintf(stderr,
                     "kelox: warning: %s; the panel serves anyway and connects once the instrument answers\n",
                     e.what());
      }
    }
  }
  if (!fatal.empty()) throw DriverError(fatal, fatalStatus, 0);
}

int Panel::run() {
  // -r repeated or --bench: each supply by its alias or resource name. One
  // supply keeps the name it was given when the VISA cannot read it, so its
  // open says why.
  std::vector<Supply> supplies;
  if (options_.resources.size() > 1) {
    supplies = resolveSupplies(options_.resources, options_.session);
  } else {
    const std::string resource = resolveResource(options_.session.resource);
    try {
      supplies = resolveSupplies({resource}, options_.session);
    } catch (const UsageError&) {
      supplies = {Supply{resource, resource, options_.session}};
      supplies[0].options.resource = resource;
    }
  }
  for (Supply& s : supplies) stations_.push_back(std::make_unique<Station>(stations_.size(), std::move(s)));
  openAtStart();

  // Off loopback the token and the supply's controls cross a network:
  // HTTPS, unless the user asks for plain HTTP by an option that says what it is.
  const bool onLoopback = isLoopback(options_.listen);
  hosts_.listen = options_.listen;
  hosts_.allowed = options_.allowHosts;
  if (!onLoopback) {
    for (const std::string& name : HostPolicy::machineNames()) hosts_.allowed.push_back(name);
    if (!isWildcard(options_.listen)) hosts_.allowed.push_back(options_.listen);
  }
  const bool ownCertificate = !options_.certFile.empty() || !options_.keyFile.empty();
  if (ownCertificate && options_.insecureHttp) throw UsageError("--cert and --key do not go with --insecure-http");
  // On loopback HTTPS only when the user brings a certificate.
  if ((!onLoopback && !options_.insecureHttp) || ownCertificate)
    tls_ = std::make_unique<TlsContext>(options_.certFile, options_.keyFile, hosts_.allowed);
  if (!onLoopback && options_.insecureHttp)
    std::fprintf(stderr,
                 "kelox: warning: plain HTTP on %s: the access token and every setting cross the network "
                 "in the clear\n",
                 options_.listen.c_str());
  // A worker for each supply beyond the first two, so one supply's slow
  // answer (its time-out) leaves the others' requests served.
  ServerLimits limits;
  limits.tokenWorkers = std::max(limits.tokenWorkers, static_cast<int>(stations_.size()) + 1);
  server_ = std::make_unique<HttpServer>([this](const RequestHead& head) { return classify(head); },
                                         tls_ ? tls_->get() : nullptr, limits);
  port_ = server_->bind(options_.listen, options_.port > 0 ? options_.port : 0);
  hosts_.port = port_;
  server_->set_payload_max_length(1 << 20);  // a sequence file is far smaller
  routes();

  catchStopSignals();  // before the URL is out: whoever reads it may stop the panel at once
  const std::vector<std::string> addresses = urls();
  if (options_.json) {
    json printed = {{"url", addresses.front()}, {"urls", addresses}, {"token", token_}};
    if (tls_) printed["fingerprint"] = tls_->fingerprint();
    std::printf("%s\n", printed.dump().c_str());
  } else {
    for (const std::string& url : addresses) std::printf("%s\n", url.c_str());
    if (tls_) std::printf("certificate SHA-256 %s\n", tls_->fingerprint().c_str());
  }
  std::fflush(stdout);

  std::vector<std::thread> pollers;
  for (const auto& u : stations_) pollers.emplace_back([this, &u] { poll(*u); });
  auto stop = [this] {
    {
      std::lock_guard lock(stopMutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    { std::lock_guard lock(snapshotMutex_); }
    snapshotChanged_.notify_all();
  };
  std::thread watcher([this, &stop] {
    while (!stopRequested() && !stopping_) std::this_thread::sleep_for(50ms);
    stop();
    server_->stopServing();
  });
  server_->serve();
  stop();
  watcher.join();
  for (std::thread& t : pollers) t.join();
  return kExitOk;
}

}  // namespace

int runPanel(const PanelOptions& options) {
  Panel panel(options);
  return panel.run();
}

}  // namespace kelox::tool
