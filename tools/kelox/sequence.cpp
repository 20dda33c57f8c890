#include "sequence.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <csv.h>

#include "errors.hpp"
#include "model/description.hpp"
#include "settings.hpp"
#include "units.hpp"

namespace kelox::tool {

namespace {

namespace model = kelox::driver::model;  // the sequencer's ranges

// The step functions' names, for a message that lists them.
std::string stepFunctionNames() {
  std::string names;
  for (const Keyword& k : stepFunctions()) names += (names.empty() ? "" : ", ") + std::string(k.name);
  return names;
}


// Columns in the order of kelox_ConfigureSeqStep's arguments (2 to 6), so a
// parameter error from the driver names its column too.
constexpr const char* kColumns[] = {"step", "voltage", "current", "time", "function"};
constexpr int kColumnCount = 5;
constexpr int kFunctionColumn = 4;

std::string trim(std::string s) {
  const char* blanks = " \t\r";
  s.erase(0, s.find_first_not_of(blanks));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

// One record of the file and the line it ends on (for messages).
struct Record {
  int line;
  std::vector<std::string> cells;
};

// The records of a CSV file as spreadsheets save it (RFC 4180: quoted fields
// with commas, quotes and line ends in them; CRLF or LF), read with libcsv;
// a UTF-8 byte order mark is dropped, and ';' separates when the first line
// has one and no comma (what a spreadsheet writes where the comma is the
// decimal sign). Blank lines hold no record.
std::vector<Record> readCsv(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::string_view first = text.substr(0, text.find('\n'));
  struct State {
    std::vector<Record> records;
    std::vector<std::string> cells;
    int line = 1;
  } state;
  csv_parser parser;
  if (csv_init(&parser, CSV_APPEND_NULL) != 0) throw UsageError("sequence file: out of memory");
  if (first.find(';') != std::string_view::npos && first.find(',') == std::string_view::npos)
    csv_set_delim(&parser, ';');
  auto field = [](void* bytes, std::size_t size, void* data) {
    static_cast<State*>(data)->cells.emplace_back(static_cast<const char*>(bytes), size);
  };
  auto record = [](int, void* data) {
    State& s = *static_cast<State*>(data);
    s.records.push_back({s.line, std::move(s.cells)});
    s.cells.clear();
  };
  // Line by line, so that each record knows the line it ends on.
  bool failed = false;
  for (std::size_t at = 0; at < text.size() && !failed;) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    failed = csv_parse(&parser, text.data() + at, end - at, field, record, &state) != end - at;
    if (text[end - 1] == '\n') ++state.line;
    at = end;
  }
  failed = failed || csv_fini(&parser, field, record, &state) != 0;
  csv_free(&parser);
  if (failed) throw UsageError("sequence file: " + std::string(csv_strerror(csv_error(&parser))));
  return std::move(state.records);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string at(int row, const char* column) {
  return "row " + std::to_string(row) + ", column " + column + ": ";
}

std::string range(double low, double high, const char* unit) {
  std::ostringstream text;
  text << "expected " << low << " to " << high << " " << unit;
  return text.str();
}

}  // namespace

std::string readTextFile(const std::string& path) {
  // A regular file or a pipe (a shell's <(...) included); a device such as
  // /dev/zero never ends, and a size cap stops a file that is not a sequence.
  // A named pipe is opened waiting for its writer; anything else without
  // waiting, so that opening a device does not block before it is refused.
  struct stat st {};
  const bool fifo = stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK));
  if (fd < 0) throw UsageError("cannot read " + path + ": " + std::strerror(errno));
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    close(fd);
    throw UsageError("cannot read " + path + ": neither a regular file nor a pipe");
  }
  if (!fifo) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // an open pipe's writer may be slow
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      throw UsageError("cannot read " + path + ": " + std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kSequenceFileMax) {
      close(fd);
      throw UsageError(path + " is larger than " + std::to_string(kSequenceFileMax / 1024) +
                       " KiB: not a sequence file");
    }
  }
  close(fd);
  return text;
}

std::vector<Step> parseSequenceCsv(const std::string& text) {
  std::vector<std::string> errors;
  std::vector<Step> steps;
  int columnOf[kColumnCount];
  bool haveHeader = false;
  std::set<int> seen;

  for (Record& record : readCsv(text)) {
    const int row = record.line;
    std::vector<std::string>& cells = record.cells;
    for (std::string& c : cells) c = trim(c);
    while (!cells.empty() && cells.back().empty() && cells.size() > static_cast<size_t>(kColumnCount)) cells.pop_back();
    if (cells.empty() || (cells.size() == 1 && cells[0].empty()) || cells[0].rfind('#', 0) == 0) continue;
    if (!haveHeader) {
      haveHeader = true;
      for (int c = 0; c < kColumnCount; ++c) {
        auto it = std::find_if(cells.begin(), cells.end(),
                               [&](const std::string& cell) { return lower(cell) == kColumns[c]; });
        columnOf[c] = it == cells.end() ? -1 : static_cast<int>(it - cells.begin());
        // Without a function column every step sets U and I (NF).
        if (columnOf[c] < 0 && c != kFunctionColumn)
          errors.push_back("row " + std::to_string(row) + ": the header has no column " + kColumns[c]);
      }
      if (!errors.empty()) break;
      continue;
    }
    auto cell = [&](int c) -> std::string {
      if (columnOf[c] < 0) return c == kFunctionColumn ? "NF" : std::string();
      return static_cast<size_t>(columnOf[c]) < cells.size() ? cells[columnOf[c]] : std::string();
    };
    Step step{row, 0, 0, 0, 0, 0};
    auto quantity = [&](int c, Unit unit, double low, double high, double& out) {
      const std::string value = cell(c);
      if (value.empty()) return errors.push_back(at(row, kColumns[c]) + "empty");
      try {
        out = parseQuantity(value, unit);
      } catch (const UsageError& e) {
        return errors.push_back(at(row, kColumns[c]) + e.what());
      }
      if (out < low || out > high)
        errors.push_back(at(row, kColumns[c]) + "\"" + value + "\": " + range(low, high, unitSymbol(unit)));
    };
    double number = 0;
    quantity(0, Unit::None, model::sequenceStepRange.min, model::sequenceStepRange.max, number);
    step.step = static_cast<int>(number);
    if (number != static_cast<double>(step.step))
      errors.push_back(at(row, "step") + "\"" + cell(0) + "\": expected a whole number");
    else if (step.step >= model::sequenceStepRange.min && !seen.insert(step.step).second)
      errors.push_back(at(row, "step") + "step " + cell(0) + " appears twice");
    quantity(1, Unit::Volt, model::voltageRange.min, model::voltageRange.max, step.voltage);
    quantity(2, Unit::Ampere, model::currentRange.min, model::currentRange.max, step.current);
    quantity(3, Unit::Second, model::sequenceTimeRange.min, model::sequenceTimeRange.max, step.time);
    if (const Keyword* f = findKeyword(stepFunctions(), cell(4)))
      step.function = f->value;
    else
      errors.push_back(at(row, "function") + "\"" + cell(4) + "\": not a step function (" +
                       stepFunctionNames() + ")");
    if (cells.size() > static_cast<size_t>(kColumnCount))
      errors.push_back("row " + std::to_string(row) + ": more cells than columns");
    steps.push_back(step);
  }
  if (!haveHeader) errors.push_back("no header line (step, voltage, current, time, function)");
  else if (errors.empty() && steps.empty()) errors.push_back("no steps after the header");
  else if (errors.empty()) {
    // The run range goes from the first step to the last, and the instrument's
    // steps cannot be read back: a step left out would run whatever an earlier
    // file stored there.
    std::string missing;
    int count = 0;
    for (int n = *seen.begin(); n <= *seen.rbegin(); ++n) {
      if (seen.count(n)) continue;
      int last = n;
      while (last + 1 <= *seen.rbegin() && !seen.count(last + 1)) ++last;
      missing += (missing.empty() ? "" : ", ") + std::to_string(n) + (last > n ? "-" + std::to_string(last) : "");
      count += last - n + 1;
      n = last;
    }
    if (count != 0)
      errors.push_back(std::string(count == 1 ? "step " : "steps ") + missing + " missing: the file sets the run range " +
                       std::to_string(*seen.begin()) + " to " + std::to_string(*seen.rbegin()) +
                       ", and a step it leaves out would run what an earlier file stored there");
  }
  if (!errors.empty()) {
    std::string message = "sequence file:";
    for (const auto& e : errors) message += "\n  " + e;
    throw UsageError(message);
  }
  return steps;
}

nlohmann::json stepsToJson(const std::vector<Step>& steps) {
  nlohmann::json list = nlohmann::json::array();
  for (const Step& s : steps) {
    const Keyword* function = keywordByValue(stepFunctions(), s.function);
    list.push_back({{"step", s.step},
                    {"voltage", s.voltage},
                    {"current", s.current},
                    {"time", s.time},
                    {"function", function ? function->name : "?"}});
  }
  return list;
}

void loadSequence(const Session& session, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    const ViStatus status = kelox_ConfigureSeqStep(session.handle(), s.step, s.voltage, s.current,
                                                   s.time, s.function);
    std::string where = "store row " + std::to_string(s.row);
    const long parameter = status - VI_ERROR_PARAMETER2;
    if (parameter >= 0 && parameter < kColumnCount) where += ", column " + std::string(kColumns[parameter]);
    session.check(status, where);
  }
  const auto [first, last] = std::minmax_element(
      steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.step < b.step; });
  session.check(kelox_SetSeqRange(session.handle(), first->step, last->step), "set sequence.range");
}

double SequenceStatus::progress() const {
  const int length = std::max(1, stop - start + 1);
  const int total = length * (repetition + 1);
  if (state == 0) return 0;
  const int done = std::max(0, pass - 1) * length + std::max(0, place - 1);
  return std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
}

const char* SequenceStatus::stateName() const {
  const auto& states = kelox::driver::model::seqStates;
  return state >= 0 && state < static_cast<int>(std::size(states)) ? states[state].name : "?";
}

SequenceStatus readSequenceStatus(const Session& session) {
  const Session::Unchecked unchecked(session);
  SequenceStatus s;
  session.check(kelox_actSeqStatus(session.handle(), &s.state, &s.step, &s.pass, &s.place),
                "read the sequencer status");
  session.check(kelox_GetSeqRange(session.handle(), &s.start, &s.stop), "read sequence.range");
  session.check(kelox_GetSeqRepetition(session.handle(), &s.repetition), "read sequence.repetition");
  return s;
}

nlohmann::json toJson(const SequenceStatus& s) {
  return {{"state", s.stateName()}, {"step", s.step},         {"pass", s.pass},
          {"place", s.place},       {"range", {s.start, s.stop}}, {"repetition", s.repetition},
          {"progress", s.progress()}};
}

}  // namespace kelox::tool
