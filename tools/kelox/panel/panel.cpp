#include "panel/panel.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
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
constexpr size_t kLogLength = 50;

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

class Panel {
 public:
  explicit Panel(const PanelOptions& options) : options_(options), token_(makeToken()) {}
  int run();

 private:
  // Every driver call goes through here: one thread at a time on the session.
  template <class F>
  auto withSession(F&& f) {
    std::lock_guard lock(driverMutex_);
    try {
      if (!session_) {
        session_ = std::make_unique<Session>(options_.session);
        if (!session_->pending().empty())
          logError("pending from before this panel opened its session: " + session_->pending() +
                       " (another program's, or an earlier session's)",
                   0);
      }
      open_ = true;
      everOpen_ = true;
      return f(*session_);
    } catch (const DriverError& e) {
      if (sessionLost(e.status)) session_.reset();
      open_ = session_ != nullptr;
      throw;
    }
  }

  void poll();
  json readState(const Session& s);
  void logTrips(const json& state);
  json rearm();
  json settingValues(const Session& s);
  // The page's log: kind "error", "warning", "success" or "info", with the date and time.
  void log(const char* kind, const std::string& message, ViInt32 instrumentError = 0);
  void logError(const std::string& message, ViInt32 instrumentError) { log("error", message, instrumentError); }
  void publish(json snapshot);
  void routes();
  // One URL per address the panel answers on, the host name first.
  std::vector<std::string> urls() const;
  Lane classify(const RequestHead& head);
  bool authorised(const httplib::Request& req, httplib::Response& res, bool stateChanging);
  void reply(httplib::Response& res, const json& body, int status = 200);
  std::string cookieName() const { return "kelox_token_" + std::to_string(port_); }

  PanelOptions options_;
  std::string token_;
  std::atomic<bool> linkUsed_{false};  // the printed URL opens the panel once
  std::unique_ptr<TlsContext> tls_;
  std::unique_ptr<HttpServer> server_;
  HostPolicy hosts_;
  int port_ = 0;

  std::mutex driverMutex_;
  std::unique_ptr<Session> session_;
  std::atomic<bool> open_{false};  // session_ is set; read outside the lock
  std::atomic<bool> everOpen_{false};  // a session has been open since the start

  std::mutex snapshotMutex_;
  std::condition_variable snapshotChanged_;
  json snapshot_ = json::object();
  uint64_t snapshotNumber_ = 0;
  std::deque<json> log_;
  uint64_t logNumber_ = 0;
  std::atomic<bool> stopping_{false};

  // What the poll last saw of each protection (poll thread only): a change to
  // tripped goes into the log once.
  struct Seen {
    bool known = false;
    std::array<bool, 2> tripped = {};  // in the order of kProtections
  } seen_;
};

void Panel::log(const char* kind, const std::string& message, ViInt32 instrumentError) {
  std::lock_guard lock(snapshotMutex_);
  json entry = {{"id", ++logNumber_}, {"kind", kind}, {"message", message}};
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char when[32];
  std::tm tm = {};
  localtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  entry["time"] = when;
  if (instrumentError != 0) entry["instrument_error"] = instrumentError;
  log_.push_back(entry);
  while (log_.size() > kLogLength) log_.pop_front();
}

void Panel::publish(json snapshot) {
  {
    std::lock_guard lock(snapshotMutex_);
    snapshot["log"] = json(log_);
    snapshot["number"] = ++snapshotNumber_;
    snapshot_ = std::move(snapshot);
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

void Panel::logTrips(const json& state) {
  const Seen before = seen_;
  seen_.known = true;
  for (size_t i = 0; i < std::size(kProtections); ++i) {
    const Protection& p = kProtections[i];
    seen_.tripped[i] = state.value(p.tripped, false);
    if (!seen_.tripped[i] || (before.known && before.tripped[i])) continue;
    const std::string what = std::string(p.label) + (before.known ? " tripped, the output is off"
                                                                  : " had tripped when the panel opened its session");
    try {
      log("warning", withSession([&](const Session& s) { return withCause(s, p, what); }));
    } catch (const std::exception&) {
      log("warning", what);
    }
  }
}

// Switching the output on re-arms a tripped protection; one whose cause
// remains trips again at once (or after its delay), and the log says why.
json Panel::rearm() {
  return withSession([&](const Session& s) -> json {
    auto tripped = [&] {
      const Session::Unchecked unchecked(s);
      ViBoolean ovp = VI_FALSE, ocp = VI_FALSE;
      s.check(kelox_actProtectionStatus(s.handle(), &ovp, &ocp), "read the protection status");
      return std::array<bool, 2>{ovp != VI_FALSE, ocp != VI_FALSE};
    };
    const std::array<bool, 2> before = tripped();
    if (!before[0] && !before[1]) {
      const std::string message = "re-arm: no protection has tripped; the output stays as it is";
      log("info", message);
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
      log("error", message);
      return {{"ok", false}, {"error", message}};
    }
    const std::string message = "re-armed " + rearmed + ": the output is on";
    log("success", message);
    return {{"ok", true}, {"message", message}};
  });
}

void Panel::poll() {
  auto next = std::chrono::steady_clock::now();
  auto retryAt = next;
  bool connected = false, wasOpen = false;
  std::string lastProblem;
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    if (connected || now >= retryAt) {
      try {
        json state = withSession([&](const Session& s) { return readState(s); });
        if (!connected && !lastProblem.empty())
          log("success", wasOpen ? "session open again" : "session open: the instrument answers");
        wasOpen = true;
        logTrips(state);
        publish(std::move(state));
        connected = true;
        lastProblem.clear();
      } catch (const std::exception& e) {
        const DriverError* driver = dynamic_cast<const DriverError*>(&e);
        const bool lost = !driver || !open_;
        if (e.what() != lastProblem) logError(e.what(), driver ? driver->instrumentError : 0);
        lastProblem = e.what();
        if (lost) {
          connected = false;
          seen_ = {};  // what a new session finds tripped is said again
          retryAt = now + kReopenPeriod;
          publish({{"connected", false}, {"problem", e.what()}, {"was_connected", wasOpen}});
        }
      }
    }
    next += kPollPeriod;
    if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
    std::unique_lock lock(snapshotMutex_);
    snapshotChanged_.wait_until(lock, next, [&] { return stopping_.load(); });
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

void Panel::routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (hostAllowed(req.get_header_value("Host"), hosts_)) return httplib::Server::HandlerResponse::Unhandled;
    reply(res, {{"ok", false}, {"error", "wrong Host header"}}, 403);
    return httplib::Server::HandlerResponse::Handled;
  });

  server_->Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res, false)) return;
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [this, seen = uint64_t{0}](size_t, httplib::DataSink& sink) mutable {
      std::unique_lock lock(snapshotMutex_);
      snapshotChanged_.wait_for(lock, 1s, [&] { return stopping_ || snapshotNumber_ != seen; });
      if (stopping_) return false;
      std::string message = ": still here\n\n";
      if (snapshotNumber_ != seen) {
        seen = snapshotNumber_;
        message = "data: " + snapshot_.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
      }
      lock.unlock();
      return sink.write(message.data(), message.size());
    });
  });

  server_->Get("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res, false)) return;
    try {
      json values = withSession([&](const Session& s) { return settingValues(s); });
      reply(res, {{"ok", true}, {"settings", settingsDescription()}, {"setups", setupMemories()}, {"values", values}});
    } catch (const std::exception& e) {
      reply(res, {{"ok", false}, {"error", e.what()}, {"settings", settingsDescription()}, {"setups", setupMemories()}});
    }
  });

  server_->Post("/api/set", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res, true)) return;
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() || !body.contains("value"))
      return reply(res, {{"ok", false}, {"error", "expected {\"name\": ..., \"value\": ...}"}}, 400);
    const Setting* setting = findSetting(body["name"].get<std::string>());
    if (!setting) return reply(res, {{"ok", false}, {"error", "unknown setting"}}, 400);
    json result = {{"ok", true}, {"name", setting->name}};
    try {
      const Values wanted = parseJsonValues(*setting, body["value"]);
      withSession([&](const Session& s) { setting->set(s, wanted); return 0; });
    } catch (const DriverError& e) {
      result["ok"] = false;
      result["error"] = e.what();
      logError(e.what(), e.instrumentError);
    } catch (const UsageError& e) {  // outside the described range: nothing sent
      result["ok"] = false;
      result["error"] = e.what();
      logError(e.what(), 0);
    } catch (const std::exception& e) {
      result["ok"] = false;
      result["error"] = e.what();
    }
    // The control shows what the instrument holds now, accepted or not.
    try {
      result["value"] = withSession([&](const Session& s) { return valuesToJson(*setting, setting->get(s)); });
    } catch (const std::exception&) {
    }
    reply(res, result);
  });

  server_->Post("/api/action", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res, true)) return;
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
    if (action == "rearm") {
      try {
        return reply(res, rearm());
      } catch (const DriverError& e) {
        logError(e.what(), e.instrumentError);
        return reply(res, {{"ok", false}, {"error", e.what()}});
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
        withSession([&](const Session& s) {
          s.check(action == "save" ? kelox_SaveSetup(s.handle(), n) : kelox_RecallSetup(s.handle(), n),
                  action == "save" ? "save setup " + std::to_string(n) : "recall setup " + std::to_string(n));
          return 0;
        });
      } catch (const DriverError& e) {
        logError(e.what(), e.instrumentError);
        return reply(res, {{"ok", false}, {"error", e.what()}});
      }
      const std::string message =
          action == "save" ? "setup saved into memory " + std::to_string(n) : "setup memory " + std::to_string(n) + " recalled";
      log("success", message);
      return reply(res, {{"ok", true}, {"message", message}});
    }
    if (action == "clear_log") {
      std::lock_guard lock(snapshotMutex_);
      log_.clear();
      return reply(res, {{"ok", true}});
    }
    for (const Action& a : actions) {
      if (action != a.name) continue;
      try {
        withSession([&](const Session& s) { s.check(a.call(s.handle()), action); return 0; });
        return reply(res, {{"ok", true}});
      } catch (const DriverError& e) {
        logError(e.what(), e.instrumentError);
        return reply(res, {{"ok", false}, {"error", e.what()}});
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
      std::string text = req.body;
      if (req.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.value("csv", json()).is_string())
          return reply(res, {{"ok", false}, {"error", "expected {\"csv\": ...} or the file as text/csv"}}, 400);
        text = body["csv"].get<std::string>();
      }
      try {
        const std::vector<Step> steps = parseSequenceCsv(text);
        if (store) withSession([&](const Session& s) { loadSequence(s, steps); return 0; });
        reply(res, {{"ok", true}, {"steps", stepsToJson(steps)}});
      } catch (const DriverError& e) {
        logError(e.what(), e.instrumentError);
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
    try {
      std::string idn = withSession([](const Session& s) { return s.query("*IDN?"); });
      if (idn.rfind("*IDN", 0) == 0) idn.erase(0, idn.find_first_not_of(' ', 4));
      reply(res, {{"ok", true}, {"identity", idn}, {"resource", options_.session.resource}});
    } catch (const std::exception& e) {
      reply(res, {{"ok", false}, {"error", e.what()}, {"resource", options_.session.resource}});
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

int Panel::run() {
  options_.session.resource = resolveResource(options_.session.resource);
  // Open once before serving, so a wrong resource fails at once; an
  // instrument not reachable yet is waited for (the poll tries every second).
  try {
    withSession([](const Session&) { return 0; });
  } catch (const DriverError& e) {
    if (!worthWaitingFor(e.status)) throw;
    std::fprintf(stderr, "kelox: warning: %s; the panel serves anyway and connects once the instrument answers\n",
                 e.what());
  }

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
  server_ = std::make_unique<HttpServer>([this](const RequestHead& head) { return classify(head); },
                                         tls_ ? tls_->get() : nullptr);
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

  std::thread poller([this] { poll(); });
  std::thread watcher([this] {
    while (!stopRequested() && !stopping_) std::this_thread::sleep_for(50ms);
    stopping_ = true;
    snapshotChanged_.notify_all();
    server_->stopServing();
  });
  server_->serve();
  stopping_ = true;
  snapshotChanged_.notify_all();
  watcher.join();
  poller.join();
  return kExitOk;
}

}  // namespace

int runPanel(const PanelOptions& options) {
  Panel panel(options);
  return panel.run();
}

}  // namespace kelox::tool
