// Every setting of the driver under one name, shared word for word with the
// Python package's properties (a dot is an attribute step there). This is the
// one table behind `kelox get/set`, `kelox get --list`, the panel and the
// settings document.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session.hpp"
#include "units.hpp"

namespace kelox::tool {

// A keyword: the KELOX_ constant's name without its prefix, the instrument's
// own spelling (also accepted), and the value the driver takes.
struct Keyword {
  const char* name;
  const char* instrument;
  int value;
};

enum class Kind { Real, Bool, Keyword, Integer };

struct Field {
  const char* name;
  Kind kind;
  Unit unit = Unit::None;
  std::span<const Keyword> keywords = {};
  int min = 0, max = 0;        // Integer only
  double low = 0, high = 0;    // Real only: the range the driver accepts
};

using Values = std::vector<double>;  // one per field; booleans 0/1, keywords their driver value

struct Setting {
  const char* name;
  const char* group;  // where the panel shows it
  const char* help;
  std::vector<Field> fields;
  std::function<Values(const Session&)> get;
  std::function<void(const Session&, const Values&)> set;  // empty: read only
};

const std::vector<Setting>& settings();
const Setting* findSetting(std::string_view name);
const Setting& requireSetting(std::string_view name);  // UsageError when unknown

// Text arguments to values; UsageError naming the field when one is wrong.
Values parseValues(const Setting& setting, const std::vector<std::string>& args);
Values parseJsonValues(const Setting& setting, const nlohmann::json& value);
// One field is a scalar, more are an array: numbers, booleans, keyword names.
nlohmann::json valuesToJson(const Setting& setting, const Values& values);
std::string formatValues(const Setting& setting, const Values& values);
std::string describeFields(const Setting& setting);  // "<low LOW..HIGH V> <high LOW..HIGH V>"

// Keyword lookup by either spelling, case-insensitive; nullptr when unknown.
const Keyword* findKeyword(std::span<const Keyword> table, std::string_view text);
const Keyword* keywordByValue(std::span<const Keyword> table, int value);

// The step functions of the sequencer, in the order of their values.
std::span<const Keyword> stepFunctions();

nlohmann::json settingsDescription();  // for the panel: names, fields, choices

}  // namespace kelox::tool
