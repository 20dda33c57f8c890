#include "commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <strings.h>
#include <unistd.h>
#include <visa.h>
#include <kelox_visa_io.h>

#include "errors.hpp"
#include "json_output.hpp"
#include "instrument_list.hpp"
#include "model/description.hpp"
#include "rack.hpp"
#include "sequence.hpp"
#include "settings.hpp"
#include "terminal.hpp"

namespace kelox::tool {

namespace {

// Keeps empty fields, so n commas always give n + 1 fields: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty field.
std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    fields.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) return fields;
    begin = comma + 1;
  }
}

// --settle: the output needs time to follow a change before a reading means
// anything. False when a stop signal came meanwhile.
bool settle(const Context& ctx) {
  // Written as a negated comparison so that NaN counts as no wait too. Stop signals are then left
  // as they were.
  if (!(ctx.settle > 0)) return true;
  catchStopSignals();
  // The fractional seconds are cut to the clock's whole ticks: 0.25 becomes 250 ms.
  return sleepUnlessStopped(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(ctx.settle)));
}

}  // namespace

std::string toolVersion() {
  return std::to_string(KELOX_VERSION_MAJOR) + "." + std::to_string(KELOX_VERSION_MINOR) + "." +
         std::to_string(KELOX_VERSION_PATCH);
}

void printResult(const Context& ctx, const nlohmann::json& result, const std::string& text) {
  if (ctx.json)
    std::printf("%s\n", jsonLine(result).c_str());
  else if (!text.empty())
    std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

int identify(const Context& ctx) {
  Session session(ctx.session);
  std::string reply = session.query("*IDN?");
  if (reply.rfind("*IDN", 0) == 0) reply.erase(0, reply.find_first_not_of(' ', 4));
  std::vector<std::string> f = splitFields(reply);
  f.resize(4);
  ViChar driver[256] = {}, firmware[256] = {};
  session.check(kelox_revision_query(session.handle(), driver, firmware), "read the revisions");
  nlohmann::json result = {{"manufacturer", f[0]}, {"model", f[1]}, {"serial", f[2]},
                           {"firmware", f[3]},     {"driver", driver}, {"resource", resolveResource(ctx.session.resource)},
                           {"version", toolVersion()}};
  // What the instrument sent reaches the terminal escaped (an escape sequence in *IDN? is text).
  printResult(ctx, result,
              "manufacturer  " + terminalSafe(f[0]) + "\nmodel         " + terminalSafe(f[1]) +
                  "\nserial        " + terminalSafe(f[2]) + "\nfirmware      " + terminalSafe(f[3]) +
                  "\ndriver        " + driver + "\nkelox         " + toolVersion());
  return kExitOk;
}

int reset(const Context& ctx) {
  Session session(ctx.session);
  session.check(kelox_reset(session.handle()), "reset");
  printResult(ctx, {{"reset", true}}, "reset: output off, settings at their defaults");
  return kExitOk;
}

int selfTest(const Context& ctx) {
  Session session(ctx.session);
  // Starts at a value that does not count as passed, since only 0 does.
  ViInt16 result = -1;
  session.check(kelox_self_test(session.handle(), &result, nullptr), "self-test");
  printResult(ctx, {{"result", result}, {"passed", result == 0}},
              result == 0 ? "self-test passed" : "self-test failed: result " + std::to_string(result));
  // A failed test is still a completed command: the result is printed first, and only the exit
  // code tells of the failure.
  return result == 0 ? kExitOk : kExitDriver;
}

int errors(const Context& ctx) {
  SessionOptions options = ctx.session;
  options.reportPending = false;
  Session session(options);
  // Checking is off while the number is read, so that a failing check does not fetch it first.
  const Session::Unchecked unchecked(session);
  ViInt32 number = 0;
  session.check(kelox_error_query(session.handle(), &number, nullptr), "read the error number");
  // Null for a number without a known meaning, which is why the JSON gets a fixed phrase instead
  // of the pointer.
  const char* meaning = kelox::driver::model::instrumentErrorMeaning(number);
  printResult(ctx, {{"instrument_error", number}, {"meaning", meaning != nullptr ? meaning : "not one the instrument defines"}},
              number == 0 ? "0 (no error)" : instrumentErrorText(number));
  return kExitOk;
}

int listSettings(const Context& ctx, bool markdown) {
  // JSON comes first, so markdown has no effect together with it. No form of the list opens a
  // session.
  if (ctx.json) {
    printResult(ctx, {{"settings", settingsDescription()}}, "");
    return kExitOk;
  }
  if (markdown) {
    std::printf("| kelox get/set | Python property | value | meaning |\n|---|---|---|---|\n");
    for (const auto& s : settings()) {
      std::string fields = describeFields(s);  // a bar would end the table cell
      // The search resumes at the replaced spot, and the new text holds no bar, so the loop ends:
      // "a|b" becomes "a / b".
      for (size_t at = fields.find('|'); at != std::string::npos; at = fields.find('|', at)) fields.replace(at, 1, " / ");
      std::printf("| `%s` | `supply.%s` | `%s`%s | %s |\n", s.name, s.name, fields.c_str(),
                  s.set ? "" : " (read only)", s.help);
    }
    return kExitOk;
  }
  for (const auto& s : settings())
    std::printf("%-22s %-34s %s%s\n", s.name, describeFields(s).c_str(), s.help, s.set ? "" : " (read only)");
  return kExitOk;
}

int getSettings(const Context& ctx, std::vector<std::string> names) {
  for (const auto& n : names) requireSetting(n);  // a typo fails before the session opens
  if (names.empty())
    for (const auto& s : settings()) names.push_back(s.name);
  Session session(ctx.session);
  nlohmann::json result = nlohmann::json::object();
  std::string text;
  for (const auto& n : names) {
    const Setting& s = requireSetting(n);
    const Values v = s.get(session);
    result[s.name] = valuesToJson(s, v);
    if (!text.empty()) text += '\n';
    if (names.size() != 1) text.append(s.name).append(" = ");
    text += formatValues(s, v);
  }
  printResult(ctx, result, text);
  return kExitOk;
}

namespace {

// The supplies of a command that takes several, their sessions open: a name
// that is none, or a supply that does not open, fails before anything is sent.
struct Rack {
  explicit Rack(const Context& ctx)
      : supplies(resolveSupplies(ctx.resources, ctx.session)), sessions(openAll(supplies)) {}
  std::vector<Outcome> each(const Action& action) const { return eachInTurn(supplies, sessions, action); }
  std::vector<Supply> supplies;
  std::vector<std::unique_ptr<Session>> sessions;
};

// Each supply set in turn, then (after --settle) each read back.
int setOnSeveral(const Context& ctx, const Setting& s, const Values& wanted) {
  const Rack rack(ctx);
  std::vector<Outcome> outcomes = rack.each([&](const Session& session, const Supply&) {
    s.set(session, wanted);
    return std::pair{nlohmann::json(), std::string()};
  });
  if (!settle(ctx)) {
    reportOutcomes(ctx.json, rack.supplies, outcomes);
    return interruptedExit();
  }
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i].ok) continue;
    try {
      const Values now = s.get(*rack.sessions[i]);
      outcomes[i].result = {{s.name, valuesToJson(s, now)}};
      outcomes[i].text = std::string(s.name) + " = " + formatValues(s, now);
    } catch (const DriverError& e) {
      outcomes[i] = Outcome{false, {}, std::string("set, but reading it back failed: ") + e.what(), e.status,
                            e.instrumentError};
    }
  }
  return reportOutcomes(ctx.json, rack.supplies, outcomes);
}

}  // namespace

int setSetting(const Context& ctx, const std::string& name, const std::vector<std::string>& args) {
  const Setting& s = requireSetting(name);
  const Values wanted = parseValues(s, args);
  if (ctx.several()) return setOnSeveral(ctx, s, wanted);
  Session session(ctx.session);
  s.set(session, wanted);
  if (!settle(ctx)) return interruptedExit();
  const Values now = s.get(session);
  printResult(ctx, {{s.name, valuesToJson(s, now)}}, std::string(s.name) + " = " + formatValues(s, now));
  return kExitOk;
}

int measure(const Context& ctx, bool watch, double watchInterval, const LogOptions& log) {
  if (watch && !log.file.empty()) throw UsageError("--watch and --log: choose one");
  if (watch && !(watchInterval > 0)) throw UsageError("--watch: the interval must be above 0");
  if (!(log.reconnect >= 0)) throw UsageError("--reconnect: the time must not be negative");
  if (ctx.several()) {
    if (log.file.empty()) throw UsageError("several supplies are measured with --log FILE");
    Rack rack(ctx);
    if (!settle(ctx)) return interruptedExit();
    return logOutput(rack.supplies, std::move(rack.sessions), log, ctx.json);
  }
  auto opened = std::make_unique<Session>(ctx.session);
  Session& session = *opened;
  if (!settle(ctx)) return interruptedExit();
  if (!log.file.empty()) {
    const std::string resource = resolveResource(ctx.session.resource);
    std::vector<std::unique_ptr<Session>> sessions;
    sessions.push_back(std::move(opened));
    return logOutput({Supply{resource, resource, ctx.session}}, std::move(sessions), log, ctx.json);
  }
  if (watch) return watchOutput(session, watchInterval, ctx.json);
  const Reading r = readOutput(session);
  printResult(ctx, toJson(r), formatReading(r));
  return kExitOk;
}

namespace {

std::pair<nlohmann::json, std::string> loadOne(const Session& session, const std::vector<Step>& steps) {
  loadSequence(session, steps);
  const Session::Unchecked unchecked(session);
  ViInt32 start = 0, stop = 0;
  session.check(kelox_GetSeqRange(session.handle(), &start, &stop), "read sequence.range");
  return {{{"steps", steps.size()}, {"range", {start, stop}}},
          std::to_string(steps.size()) + " steps loaded, sequence.range = " + std::to_string(start) + " " +
              std::to_string(stop)};
}

std::pair<nlohmann::json, std::string> stopOne(const Session& session) {
  session.check(kelox_actSendSeqTrigger(session.handle(), KELOX_SEQTRIG_STOP), "stop the sequence");
  return {{{"stopped", true}}, "sequence stopped"};
}

// Each supply's run started in turn; with wait, every started run followed
// to its end (Ctrl-C stops them all).
int runOnSeveral(const Context& ctx, bool wait) {
  const Rack rack(ctx);
  std::vector<Outcome> outcomes = rack.each([](const Session& session, const Supply&) {
    session.check(kelox_actSendSeqTrigger(session.handle(), KELOX_SEQTRIG_START), "start the sequence");
    return std::pair{nlohmann::json{{"started", true}}, std::string("sequence started")};
  });
  if (!wait) return reportOutcomes(ctx.json, rack.supplies, outcomes);
  catchStopSignals();
  const bool progress = !ctx.json && isTerminal(STDERR_FILENO);
  std::vector<bool> running(outcomes.size());
  for (size_t i = 0; i < outcomes.size(); ++i) running[i] = outcomes[i].ok;
  for (;;) {
    std::string shown;
    double fraction = 0;
    int count = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
      if (!running[i]) continue;
      try {
        const SequenceStatus status = readSequenceStatus(*rack.sessions[i]);
        if (status.state == 0) {
          running[i] = false;
          outcomes[i].result = {{"finished", true}, {"stopped", false}};
          outcomes[i].text = "sequence finished";
          continue;
        }
        fraction += status.progress();
        ++count;
        shown += "  " + rack.supplies[i].name + " " + status.stateName() + " step " + std::to_string(status.step);
      } catch (const DriverError& e) {
        running[i] = false;
        outcomes[i] = Outcome{false, {}, e.what(), e.status, e.instrumentError};
      }
    }
    if (count == 0) break;
    if (progress) drawProgress(fraction / count, shown.substr(2));
    if (!sleepUnlessStopped(std::chrono::milliseconds(100))) {
      // Ctrl-C while waiting ends every run: the user is no longer watching them.
      for (size_t i = 0; i < outcomes.size(); ++i) {
        if (!running[i]) continue;
        try {
          stopOne(*rack.sessions[i]);
          outcomes[i].result = {{"finished", false}, {"stopped", true}};
          outcomes[i].text = "sequence stopped";
        } catch (const DriverError& e) {
          outcomes[i] = Outcome{false, {}, e.what(), e.status, e.instrumentError};
        }
      }
      if (progress) endLine(true);
      reportOutcomes(ctx.json, rack.supplies, outcomes);
      return interruptedExit();
    }
  }
  if (progress) endLine(true);
  return reportOutcomes(ctx.json, rack.supplies, outcomes);
}

}  // namespace

int sequenceLoad(const Context& ctx, const std::string& file) {
  const std::vector<Step> steps = parseSequenceCsv(readTextFile(file));
  if (ctx.several()) {
    const Rack rack(ctx);
    return reportOutcomes(ctx.json, rack.supplies,
                          rack.each([&](const Session& session, const Supply&) { return loadOne(session, steps); }));
  }
  Session session(ctx.session);
  const auto [result, text] = loadOne(session, steps);
  printResult(ctx, result, text);
  return kExitOk;
}

namespace {

// Event register C latches the end of a run (bit 1, "sequence run ended" in
// the header's register table) until it is read, which clears the register.
constexpr ViInt32 kRunEndedEvent = 0x01;

bool runEndedSinceRead(const Session& session) {
  const Session::Unchecked unchecked(session);
  ViInt32 events = 0;
  session.check(kelox_getStatusRegister(session.handle(), KELOX_REG_C_EVENT, &events), "read event register C");
  return (events & kRunEndedEvent) != 0;
}

}  // namespace

int sequenceRun(const Context& ctx, bool wait) {
  if (ctx.several()) return runOnSeveral(ctx, wait);
  Session session(ctx.session);
  runEndedSinceRead(session);  // an earlier run's end is not this one's
  session.check(kelox_actSendSeqTrigger(session.handle(), KELOX_SEQTRIG_START), "start the sequence");
  if (!wait) {
    printResult(ctx, {{"started", true}}, "sequence started");
    return kExitOk;
  }
  catchStopSignals();
  const bool progress = !ctx.json && isTerminal(STDERR_FILENO);
  SequenceStatus status = readSequenceStatus(session);
  while (status.state != 0) {
    if (progress)
      drawProgress(status.progress(), std::string(status.stateName()) + "  step " + std::to_string(status.step) +
                                          "  pass " + std::to_string(status.pass));
    if (!sleepUnlessStopped(std::chrono::milliseconds(100))) {
      // Ctrl-C while waiting ends the run too: the user is no longer watching it.
      session.check(kelox_actSendSeqTrigger(session.handle(), KELOX_SEQTRIG_STOP), "stop the sequence");
      if (progress) endLine(true);
      printResult(ctx, {{"finished", false}, {"stopped", true}}, "sequence stopped");
      return interruptedExit();
    }
    status = readSequenceStatus(session);
  }
  if (progress) {
    drawProgress(1.0, "done");
    endLine(true);
  }
  printResult(ctx, {{"finished", true}, {"stopped", false}}, "sequence finished");
  return kExitOk;
}

int sequenceStop(const Context& ctx) {
  if (ctx.several()) {
    const Rack rack(ctx);
    return reportOutcomes(ctx.json, rack.supplies,
                          rack.each([](const Session& session, const Supply&) { return stopOne(session); }));
  }
  Session session(ctx.session);
  const auto [result, text] = stopOne(session);
  printResult(ctx, result, text);
  return kExitOk;
}

int sequenceStatus(const Context& ctx) {
  Session session(ctx.session);
  const SequenceStatus s = readSequenceStatus(session);
  char text[160];
  nlohmann::json result = toJson(s);
  if (s.state == 0) {
    // Ready shows no step: say whether a run has ended since the last look.
    const bool finished = runEndedSinceRead(session);
    result["finished"] = finished;
    const int passes = s.repetition + 1;
    std::snprintf(text, sizeof text, "%s  range %d..%d  %d %s", finished ? "finished (ready)" : "ready, not running",
                  s.start, s.stop, passes, passes == 1 ? "pass" : "passes");
  } else {
    std::snprintf(text, sizeof text, "%s  step %d  pass %d of %d  place %d  range %d..%d  %.0f%%", s.stateName(),
                  s.step, s.pass, s.repetition + 1, s.place, s.start, s.stop, s.progress() * 100);
  }
  printResult(ctx, result, text);
  return kExitOk;
}

namespace {

void requireOneLine(const std::string& line) {
  // Refusing an empty line also keeps sendRaw's look at the last character valid.
  if (line.empty() || line.find_first_of("\r\n") != std::string::npos)
    throw UsageError("raw: give one line, without line ends");
}

// One line of the command language; returns what to print. A query's reply
// is read; a line the instrument refused throws with its error number, unless
// --check off, which sends the line and asks nothing after it.
std::pair<nlohmann::json, std::string> sendRaw(Session& session, const std::string& line) {
  const bool isQuery = line.back() == '?';
  nlohmann::json result = {{"sent", line}};
  std::string text;
  if (session.checkMode() == CheckMode::Off) {
    if (isQuery)
      result["reply"] = text = session.query(line);
    else
      session.writeLine(line);
    return {result, text};
  }
  // Raw lines bypass the driver's status check: ask the instrument whether it
  // took the line. The check is off meanwhile, so the number is not read by
  // a failing check first, and the event status is cleared by hand.
  const Session::Unchecked unchecked(session);
  auto refusal = [&]() {
    ViInt32 number = 0;
    session.check(kelox_error_query(session.handle(), &number, nullptr), "check \"" + line + "\"");
    session.query("*ESR?");
    return number;
  };
  if (isQuery) {
    try {
      text = session.query(line);
    } catch (const DriverError& e) {
      // A refused query gets no reply: the time-out says only that nothing came.
      if (e.status != VI_ERROR_TMO) throw;
      const ViInt32 number = refusal();
      if (number == 0) throw;
      throw DriverError("\"" + line + "\": no reply: the instrument refused the line (" +
                            instrumentErrorText(number) + ")",
                        KELOX_ERROR_INSTRUMENT_ERROR, number);
    }
    result["reply"] = text;
  } else {
    session.writeLine(line);
  }
  if (const ViInt32 number = refusal(); number != 0)
    throw DriverError("\"" + line + "\" refused: instrument error " + instrumentErrorText(number),
                      KELOX_ERROR_INSTRUMENT_ERROR, number);
  return {result, text};
}

}  // namespace

int raw(const Context& ctx, const std::string& line) {
  requireOneLine(line);
  Session session(ctx.session);
  const auto [result, text] = sendRaw(session, line);
  printResult(ctx, result, text);
  return kExitOk;
}

namespace {

// "help" in an interactive session: the command language, from the model,
// each header with its query; "help WORD" only the commands that begin so.
std::string commandHelp(const std::string& prefix) {
  std::vector<std::pair<std::string, const char*>> rows;
  size_t width = 0;
  for (const auto& c : kelox::driver::model::commandDescriptions) {
    const std::string header = c.header ? c.header : "", query = c.query ? c.query : "";
    auto begins = [&](const std::string& word) {
      return !word.empty() && word.size() >= prefix.size() && strncasecmp(word.c_str(), prefix.c_str(), prefix.size()) == 0;
    };
    if (!prefix.empty() && !begins(header) && !begins(query)) continue;
    std::string words = header.empty() ? query : header + (c.value ? std::string(" ") + c.value : "");
    if (!header.empty() && !query.empty()) words += ", " + query;
    width = std::max(width, words.size());
    rows.emplace_back(words, c.help);
  }
  std::string text;
  for (const auto& [words, help] : rows)
    text += "  " + words + std::string(width + 2 - words.size(), ' ') + help + "\n";
  if (text.empty()) return "no command begins with \"" + prefix + "\" (help lists them all)\n";
  if (prefix.empty())
    text = "The instrument's commands (a line ending in ? is a query and prints its reply; Tab completes a\n"
           "header at a terminal; Ctrl-D ends the session):\n" + text + "  *IDN?, *ESR?" + std::string(width - 10, ' ') +
           "identification; event status (reading clears it)\n";
  return text;
}

// Completion words: every header and query.
std::vector<std::string> commandWords() {
  std::vector<std::string> words = {"help", "*IDN?", "*ESR?"};
  for (const auto& c : kelox::driver::model::commandDescriptions)
    for (const char* word : {c.header, c.query})
      if (word != nullptr && std::string_view(word).find(' ') == std::string_view::npos) words.emplace_back(word);
  return words;
}

}  // namespace

int rawInteractive(const Context& ctx) {
  Session session(ctx.session);
  LineReader reader("kelox> ", historyPath("history"), commandWords());
  std::string line;
  while (reader.next(line)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // "help" is the tool's: the instrument has no such command.
    const size_t first = line.find_first_not_of(" \t");
    const size_t end = line.find_first_of(" \t", first);
    if (strcasecmp(line.substr(first, end - first).c_str(), "help") == 0) {
      const size_t arg = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
      std::fputs(commandHelp(arg == std::string::npos ? "" : line.substr(arg, line.find_last_not_of(" \t") - arg + 1)).c_str(),
                 stdout);
      std::fflush(stdout);
      continue;
    }
    try {
      const auto [result, text] = sendRaw(session, line);
      printResult(ctx, result, text);
    } catch (const DriverError& e) {
      // A refused line is the user's to correct; a lost session ends it.
      if (e.status != KELOX_ERROR_INSTRUMENT_ERROR) throw;
      std::fprintf(stderr, "kelox: %s\n", e.what());
      if (ctx.json) printResult(ctx, {{"sent", line}, {"error", e.what()}, {"instrument_error", e.instrumentError}}, "");
    }
  }
  return kExitOk;
}

int listInstruments(const Context& ctx, bool aliases, bool details) {
  if (details) return listInstrumentDetails(ctx, aliases);
  std::vector<std::string> found;
  for (const FoundName& f : findResources(aliases, false)) found.push_back(f.name);
  std::string text;
  for (const auto& name : found) text += (text.empty() ? "" : "\n") + name;
  printResult(ctx, {{"resources", found}}, text);
  return kExitOk;
}

}  // namespace kelox::tool
