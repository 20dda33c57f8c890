// Sequences as CSV files (columns step, voltage, current, time and, optional,
// function, in any order, one header line; read with libcsv as spreadsheets
// save them) and the sequencer's run state.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session.hpp"

namespace kelox::tool {

struct Step {
  int row;  // line in the file, for messages
  int step;
  double voltage, current, time;
  int function;  // driver value of the step function
};

// Every error in the file, one line each ("row 3, column voltage: ..."), as
// one UsageError; nothing is sent until the whole file is valid. The steps
// must run without a gap from the first to the last (the run range).
std::vector<Step> parseSequenceCsv(const std::string& text);
// A regular file or a pipe of at most kSequenceFileMax bytes; UsageError otherwise.
std::string readTextFile(const std::string& path);
constexpr size_t kSequenceFileMax = 1 << 20;  // 4096 steps fit in a quarter of it

// [{"step": 1, "voltage": 5.0, "current": 1.0, "time": 0.5, "function": "NF"}, ...]:
// the values in V, A and s, the function by its keyword name.
nlohmann::json stepsToJson(const std::vector<Step>& steps);

// Stores the steps and sets the run range to the first and last step number.
void loadSequence(const Session& session, const std::vector<Step>& steps);

struct SequenceStatus {
  int state = 0;  // the index in the description's sequencer states
  int step = 0, pass = 0, place = 0;
  int start = 1, stop = 1, repetition = 0;
  double progress() const;  // 0 to 1 over all passes of the range
  const char* stateName() const;
};

SequenceStatus readSequenceStatus(const Session& session);
nlohmann::json toJson(const SequenceStatus& status);

}  // namespace kelox::tool
