#include "rack.hpp"

#include <visa.h>

#include <cstdio>
#include <future>

#include "aliases.hpp"
#include "errors.hpp"
#include "json_output.hpp"

namespace kelox::tool {

namespace {

std::string trimmed(std::string text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::vector<std::string> readBenchFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) throw UsageError("--bench: cannot read " + path);
  std::vector<std::string> names;
  std::string text;
  char chunk[4096];
  size_t got = 0;
  while (text.size() <= 65536 && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    text.append(chunk, got);
  std::fclose(f);
  if (text.size() > 65536) throw UsageError("--bench: " + path + " is longer than 64 KiB");
  int number = 0;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    ++number;
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    if (line.find_first_of(" \t") != std::string::npos)
      throw UsageError("--bench: " + path + ":" + std::to_string(number) +
                       ": one resource name or alias a line, not \"" + line + "\"");
    names.push_back(line);
  }
  if (names.empty()) throw UsageError("--bench: " + path + " names no supply");
  return names;
}

std::vector<Supply> resolveSupplies(const std::vector<std::string>& names,
                                    const SessionOptions& common) {
  ViSession rm = VI_NULL;
  if (const ViStatus st = viOpenDefaultRM(&rm); st < VI_SUCCESS)
    throw DriverError("open the VISA resource manager: " + statusName(st), st, 0);
  std::vector<Supply> supplies;
  for (const std::string& name : names) {
    ViUInt16 type = 0, board = 0;
    ViChar cls[VI_FIND_BUFLEN] = "", full[VI_FIND_BUFLEN] = "", alias[VI_FIND_BUFLEN] = "";
    const ViStatus st = viParseRsrcEx(rm, name.c_str(), &type, &board, cls, full, alias);
    if (st == VI_ERROR_INV_SETUP) {
      viClose(rm);
      throw UsageError(name + ": the aliases cannot be read: " + aliasesInForce().error);
    }
    if (st < VI_SUCCESS) {
      viClose(rm);
      throw UsageError("\"" + name +
                       "\" is neither a resource name nor an alias (see kelox alias list)");
    }
    Supply s{alias[0] != '\0' ? alias : full, full, common};
    s.options.resource = full;
    for (size_t i = 0; i < supplies.size(); ++i) {
      if (supplies[i].resource != s.resource) continue;
      viClose(rm);
      throw UsageError(names[i] == name
                           ? name + " is named twice"
                           : names[i] + " and " + name + " are the same supply, " + s.resource);
    }
    supplies.push_back(std::move(s));
  }
  viClose(rm);
  return supplies;
}

std::vector<std::unique_ptr<Session>> openAll(const std::vector<Supply>& supplies) {
  // Side by side: an absent supply costs its time-out once, not once for each one after it.
  std::vector<std::future<std::unique_ptr<Session>>> opening;
  for (const Supply& s : supplies)
    opening.push_back(
        std::async(std::launch::async, [&s] { return std::make_unique<Session>(s.options); }));
  std::vector<std::unique_ptr<Session>> sessions;
  std::string failed;
  ViStatus status = 0;
  for (size_t i = 0; i < supplies.size(); ++i) {
    try {
      sessions.push_back(opening[i].get());
    } catch (const DriverError& e) {
      sessions.push_back(nullptr);
      failed += std::string(failed.empty() ? "" : "; ") + supplies[i].name + ": " + e.what();
      status = e.status;
    }
  }
  if (!failed.empty()) throw DriverError(failed + " (nothing was sent to the others)", status, 0);
  return sessions;
}

std::vector<Outcome> eachInTurn(const std::vector<Supply>& supplies,
                                const std::vector<std::unique_ptr<Session>>& sessions,
                                const Action& action) {
  std::vector<Outcome> outcomes;
  for (size_t i = 0; i < supplies.size(); ++i) {
    Outcome o;
    try {
      auto [result, text] = action(*sessions[i], supplies[i]);
      o.ok = true;
      o.result = std::move(result);
      o.text = std::move(text);
    } catch (const DriverError& e) {
      o.text = e.what();
      o.status = e.status;
      o.instrumentError = e.instrumentError;
    }
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

int reportOutcomes(bool json, const std::vector<Supply>& supplies,
                   const std::vector<Outcome>& outcomes) {
  nlohmann::json list = nlohmann::json::array(), failed = nlohmann::json::array();
  for (size_t i = 0; i < supplies.size(); ++i) {
    const Supply& s = supplies[i];
    const Outcome& o = outcomes[i];
    nlohmann::json entry = {{"supply", s.name}, {"resource", s.resource}, {"ok", o.ok}};
    if (o.ok) {
      entry["result"] = o.result;
      if (!json) std::printf("%s: %s\n", s.name.c_str(), o.text.c_str());
    } else {
      failed.push_back(s.name);
      entry["error"] = o.text;
      if (o.status != 0) {
        entry["status"] = o.status;
        entry["status_name"] = statusName(o.status);
      }
      if (o.instrumentError != 0) entry["instrument_error"] = o.instrumentError;
      std::fprintf(stderr, "kelox: %s: failed: %s\n", s.name.c_str(), o.text.c_str());
    }
    list.push_back(std::move(entry));
  }
  if (json)
    std::printf("%s\n", jsonLine({{"supplies", list}, {"failed", failed}}).c_str());
  if (!failed.empty() && !json) {
    std::string names;
    for (const auto& n : failed) names += (names.empty() ? "" : ", ") + n.get<std::string>();
    std::fprintf(stderr, "kelox: %zu of %zu supplies failed: %s\n", failed.size(), supplies.size(),
                 names.c_str());
  }
  std::fflush(stdout);
  return failed.empty() ? kExitOk : kExitDriver;
}

}  // namespace kelox::tool
