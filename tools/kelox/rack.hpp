// Several supplies at once (-r A -r B ..., or --bench FILE): who they are,
// their sessions opened side by side, and one action taken on each in turn
// with every supply's outcome reported.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "session.hpp"

namespace kelox::tool {

struct Supply {
  std::string name;      // its alias, else its resource name as the VISA writes it
  std::string resource;  // the full resource name
  SessionOptions options;
};

// A bench file: one resource name or alias a line; '#' starts a comment,
// blank lines are skipped. UsageError naming the file and line of a bad one.
std::vector<std::string> readBenchFile(const std::string& path);

// The supplies the names give (resource names or aliases), each with the
// common options: UsageError for a name that is neither, or for one supply
// named twice (by its alias and its resource name, say).
std::vector<Supply> resolveSupplies(const std::vector<std::string>& names,
                                    const SessionOptions& common);

// Opens a session to each supply, all at once; a DriverError naming every
// one that did not open (the others are closed again: nothing has been done).
std::vector<std::unique_ptr<Session>> openAll(const std::vector<Supply>& supplies);

// What an action gave one supply: its result, or the error that stopped it.
struct Outcome {
  bool ok = false;
  nlohmann::json result;  // the action's result (ok)
  std::string text;       // the action's text, or the error's message
  ViStatus status = 0;
  ViInt32 instrumentError = 0;
};

// The action on each supply in turn, going on past a failure, so each
// supply's outcome is known; an action throws DriverError for a failure.
using Action = std::function<std::pair<nlohmann::json, std::string>(const Session&, const Supply&)>;
std::vector<Outcome> eachInTurn(const std::vector<Supply>& supplies,
                                const std::vector<std::unique_ptr<Session>>& sessions,
                                const Action& action);

// Prints every supply's outcome ("psu1: voltage = 12.000 V", "psu2: failed:
// ..." on standard error; one JSON object {"supplies": [...], "failed": [...]});
// the exit status: 0 when all went well, else 1.
int reportOutcomes(bool json, const std::vector<Supply>& supplies,
                   const std::vector<Outcome>& outcomes);

}  // namespace kelox::tool
