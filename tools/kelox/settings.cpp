#include "settings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <stdexcept>

#include "errors.hpp"
#include "model/description.hpp"

namespace kelox::tool {

namespace {

namespace model = kelox::driver::model;

// ---- Fields from the description -----------------------------------------

Unit unitOf(std::string_view symbol) {
  for (Unit u : {Unit::Volt, Unit::Ampere, Unit::Watt, Unit::Second})
    if (symbol == unitSymbol(u)) return u;
  return Unit::None;
}

// A keyword list of the description as the tool looks keywords up: the
// driver's value of each, from its first on. Kept for the process's life.
std::span<const Keyword> keywordsOf(std::span<const model::Keyword> list, int firstValue) {
  static std::deque<std::vector<Keyword>> tables;
  std::vector<Keyword>& table = tables.emplace_back();
  for (std::size_t i = 0; i < list.size(); ++i)
    table.push_back({list[i].name, list[i].word, firstValue + static_cast<int>(i)});
  return table;
}

Field fieldOf(const model::FieldDescription& f) {
  switch (f.kind) {
    case model::FieldKind::real: {
      Field field{f.name, Kind::Real, unitOf(f.unit)};
      field.low = f.limits.min;
      field.high = f.limits.max;
      return field;
    }
    case model::FieldKind::onOff: return {f.name, Kind::Bool};
    case model::FieldKind::keyword:
      return {f.name, Kind::Keyword, Unit::None, keywordsOf(f.keywords, f.firstValue)};
    case model::FieldKind::integer:
      return {f.name, Kind::Integer, Unit::None, {}, f.range.min, f.range.max};
  }
  return {f.name, Kind::Real};
}

// ---- Adapters from the driver's function shapes to the table's ------------

using RealSet = ViStatus (*)(ViSession, ViReal64);
using RealGet = ViStatus (*)(ViSession, ViReal64*);
using BoolSet = ViStatus (*)(ViSession, ViBoolean);
using BoolGet = ViStatus (*)(ViSession, ViBoolean*);
using IntSet = ViStatus (*)(ViSession, ViInt32);
using IntGet = ViStatus (*)(ViSession, ViInt32*);
using Int2Set = ViStatus (*)(ViSession, ViInt32, ViInt32);
using Int2Get = ViStatus (*)(ViSession, ViInt32*, ViInt32*);
using LimitSet = ViStatus (*)(ViSession, ViInt32, ViReal64);
using LimitGet = ViStatus (*)(ViSession, ViInt32, ViReal64*);

// How the tool reads and writes one setting of the description.
struct Access {
  std::function<Values(const Session&)> get;
  std::function<void(const Session&, const Values&)> set;  // empty: read only
};

std::string doing(const char* verb, std::string_view name) {
  return std::string(verb) + " " + std::string(name);
}

std::string quantityText(double value, Unit unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%g%s%s", value, unit == Unit::None ? "" : " ", unitSymbol(unit));
  return text;
}

// A set point or window the instrument refused because of the other: the
// refusal in the bench's words, with what the instrument holds now. Any other
// refusal goes on as it came.
[[noreturn]] void refusedForTheWindow(const Session& s, const DriverError& e, std::string_view name,
                                      const Values& wanted) {
  const model::WindowedSetPoint* pair = nullptr;
  for (const model::WindowedSetPoint& w : model::windowedSetPoints)
    if (name == w.setPoint || name == w.window) pair = &w;
  if (pair == nullptr) throw e;
  const bool settingTheWindow = name == pair->window;
  const int expected = settingTheWindow ? model::errorWindowExcludesSetPoint : model::errorSetPointOutsideWindow;
  if (e.instrumentError != expected) throw e;
  const Setting& point = requireSetting(pair->setPoint);
  const Setting& window = requireSetting(pair->window);
  const Unit unit = point.fields.at(0).unit;
  std::string message;
  try {
    if (settingTheWindow) {
      message = std::string(pair->window) + " " + quantityText(wanted.at(0), Unit::None) + " to " +
                quantityText(wanted.at(1), unit) + " would leave the " + point.help + " " +
                quantityText(point.get(s).at(0), unit) + " outside it";
    } else {
      const Values now = window.get(s);
      message = std::string(pair->setPoint) + " " + quantityText(wanted.at(0), unit) + " is outside the " +
                pair->setPoint + " window " + quantityText(now.at(0), Unit::None) + " to " +
                quantityText(now.at(1), unit) + " (" + pair->window + ";";
    }
  } catch (const DriverError&) {
    throw e;  // not readable now: the instrument's own words
  }
  throw DriverError(message + (settingTheWindow ? " (" : " ") + "instrument error " + std::to_string(expected) + ")",
                    e.status, e.instrumentError);
}

Access real(std::string_view name, RealSet set, RealGet get) {
  return {[=](const Session& s) {
            ViReal64 v = 0;
            s.check(get(s.handle(), &v), doing("read", name));
            return Values{v};
          },
          [=](const Session& s, const Values& v) {
            try {
              s.check(set(s.handle(), v[0]), doing("set", name));
            } catch (const DriverError& e) {
              refusedForTheWindow(s, e, name, v);
            }
          }};
}

Access flag(std::string_view name, BoolSet set, BoolGet get) {
  return {[=](const Session& s) {
            ViBoolean v = VI_FALSE;
            s.check(get(s.handle(), &v), doing("read", name));
            return Values{v ? 1.0 : 0.0};
          },
          [=](const Session& s, const Values& v) {
            s.check(set(s.handle(), v[0] != 0 ? VI_TRUE : VI_FALSE), doing("set", name));
          }};
}

Access integer(std::string_view name, IntSet set, IntGet get) {
  return {[=](const Session& s) {
            ViInt32 v = 0;
            s.check(get(s.handle(), &v), doing("read", name));
            return Values{static_cast<double>(v)};
          },
          set ? std::function<void(const Session&, const Values&)>([=](const Session& s, const Values& v) {
            s.check(set(s.handle(), static_cast<ViInt32>(v[0])), doing("set", name));
          })
              : nullptr};
}

Access integers(std::string_view name, Int2Set set, Int2Get get) {
  return {[=](const Session& s) {
            ViInt32 x = 0, y = 0;
            s.check(get(s.handle(), &x, &y), doing("read", name));
            return Values{static_cast<double>(x), static_cast<double>(y)};
          },
          [=](const Session& s, const Values& v) {
            s.check(set(s.handle(), static_cast<ViInt32>(v[0]), static_cast<ViInt32>(v[1])),
                    doing("set", name));
          }};
}

// A window moves edge by edge, and the instrument refuses an upside-down
// window at every step: raise the high edge first when the window moves up.
// When the second edge is refused, the first goes back, so a refused window
// leaves the old one. Python's Window does the same (one case table tests both).
Access window(std::string_view name, LimitSet set, LimitGet get) {
  return {[=](const Session& s) {
            ViReal64 low = 0, high = 0;
            s.check(get(s.handle(), KELOX_MIN, &low), doing("read", name));
            s.check(get(s.handle(), KELOX_MAX, &high), doing("read", name));
            return Values{low, high};
          },
          [=](const Session& s, const Values& v) {
            if (v[0] > v[1]) throw UsageError(std::string(name) + ": low is above high");
            ViReal64 old[2] = {0, 0};
            s.check(get(s.handle(), KELOX_MIN, &old[0]), doing("read", name));
            s.check(get(s.handle(), KELOX_MAX, &old[1]), doing("read", name));
            const ViInt32 first = v[0] > old[1] ? KELOX_MAX : KELOX_MIN;
            const ViInt32 second = first == KELOX_MAX ? KELOX_MIN : KELOX_MAX;
            try {
              s.check(set(s.handle(), first, v[first]), doing("set", name));
              try {
                s.check(set(s.handle(), second, v[second]), doing("set", name));
              } catch (const DriverError&) {
                set(s.handle(), first, old[first]);
                throw;
              }
            } catch (const DriverError& e) {
              refusedForTheWindow(s, e, name, v);
            }
          }};
}

Access tripped(std::string_view name, bool overvoltage) {
  return {[=](const Session& s) {
            ViBoolean ovp = VI_FALSE, ocp = VI_FALSE;
            s.check(kelox_actProtectionStatus(s.handle(), &ovp, &ocp), doing("read", name));
            return Values{(overvoltage ? ovp : ocp) ? 1.0 : 0.0};
          },
          {}};
}

// The driver functions of each setting, by its name in the description.
std::vector<std::pair<std::string_view, Access>> accessTable() {
  return {
      {"voltage", real("voltage", kelox_SetVoltageValue, kelox_GetVoltageValue)},
      {"current", real("current", kelox_SetCurrentValue, kelox_GetCurrentValue)},
      {"power", real("power", kelox_SetPowerValue, kelox_GetPowerValue)},
      {"voltage_limits",
       window("voltage_limits", kelox_SetVoltageLimitValue, kelox_GetVoltageLimitValue)},
      {"current_limits",
       window("current_limits", kelox_SetCurrentLimitValue, kelox_GetCurrentLimitValue)},
      {"output", flag("output", kelox_ConfigureOutputState, kelox_GetOutputState)},
      {"output_mode", integer("output_mode", nullptr, kelox_GetOutputMode)},
      {"ovp.level", real("ovp.level", kelox_SetOvervoltageProtectionValue,
                         kelox_GetOvervoltageProtectionValue)},
      {"ovp.delay", real("ovp.delay", kelox_SetOvervoltageProtectionDelay,
                         kelox_GetOvervoltageProtectionDelay)},
      {"ovp.enabled", flag("ovp.enabled", kelox_SetOvervoltageProtectionState,
                           kelox_GetOvervoltageProtectionState)},
      {"ovp.tripped", tripped("ovp.tripped", true)},
      {"ocp.level", real("ocp.level", kelox_SetOvercurrentProtectionValue,
                         kelox_GetOvercurrentProtectionValue)},
      {"ocp.delay", real("ocp.delay", kelox_SetOvercurrentProtectionDelay,
                         kelox_GetOvercurrentProtectionDelay)},
      {"ocp.enabled", flag("ocp.enabled", kelox_SetOvercurrentProtectionState,
                           kelox_GetOvercurrentProtectionState)},
      {"ocp.tripped", tripped("ocp.tripped", false)},
      {"power_on_mode", integer("power_on_mode", kelox_SetPwrOnMode, kelox_GetPwrOnMode)},
      {"display", integers("display", kelox_SetDisplayFunction, kelox_GetDisplayFunction)},
      {"measurement_filter",
       integer("measurement_filter", kelox_SetMeasurementFilter, kelox_GetMeasurementFilter)},
      {"internal_sink",
       flag("internal_sink", kelox_SetInternalSinkState, kelox_GetInternalSinkState)},
      {"cc_regulation", integer("cc_regulation", kelox_SetConstantCurrentRegulation,
                                kelox_GetConstantCurrentRegulation)},
      {"trigger_mode", integers("trigger_mode", kelox_ConfigureTriggerMode, kelox_GetTriggerMode)},
      {"signal_function",
       {[](const Session& s) {
          ViInt32 a = 0, b = 0, c = 0;
          s.check(kelox_GetSignalFunction(s.handle(), &a, &b, &c), "read signal_function");
          return Values{double(a), double(b), double(c)};
        },
        [](const Session& s, const Values& v) {
          s.check(kelox_ConfigureSignalFunction(s.handle(), ViInt32(v[0]), ViInt32(v[1]),
                                                ViInt32(v[2])),
                  "set signal_function");
        }}},
      {"sset", flag("sset", kelox_SetSset, kelox_GetSset)},
      {"analog_interface", integers("analog_interface", kelox_SetAnalogInterfaceState,
                                    kelox_GetAnalogInterfaceState)},
      {"minmax.enabled", flag("minmax.enabled", kelox_SetMinMaxState, kelox_GetMinMaxState)},
      {"minmax.thresholds",
       {[](const Session& s) {
          ViReal64 a = 0, b = 0, c = 0, d = 0;
          s.check(kelox_GetMinMaxValues(s.handle(), &a, &b, &c, &d), "read minmax.thresholds");
          return Values{a, b, c, d};
        },
        [](const Session& s, const Values& v) {
          s.check(kelox_SetMinMaxValues(s.handle(), v[0], v[1], v[2], v[3]),
                  "set minmax.thresholds");
        }}},
      {"sequence.repetition",
       integer("sequence.repetition", kelox_SetSeqRepetition, kelox_GetSeqRepetition)},
      {"sequence.default_time",
       real("sequence.default_time", kelox_SetSeqDefaultTime, kelox_GetSeqDefaultTime)},
      {"sequence.range", integers("sequence.range", kelox_SetSeqRange, kelox_GetSeqRange)},
  };
}

// The description's settings in its order, each with its driver functions.
// A setting the description has and the tool cannot reach (or the reverse)
// is a build mistake, found on the first use.
std::vector<Setting> buildTable() {
  const auto access = accessTable();
  std::vector<Setting> table;
  for (const model::SettingDescription& d : model::settingDescriptions) {
    const auto found = std::find_if(access.begin(), access.end(),
                                    [&](const auto& entry) { return entry.first == d.name; });
    if (found == access.end()) throw std::logic_error(std::string("no driver call for ") + d.name);
    std::vector<Field> fields;
    for (const model::FieldDescription& f : d.fields()) fields.push_back(fieldOf(f));
    auto get = [read = found->second.get](const Session& s) {
      const Session::Unchecked unchecked(s);
      return read(s);
    };
    table.push_back({d.name, d.group, d.help, std::move(fields), std::move(get),
                     d.readOnly ? nullptr : found->second.set});
  }
  if (table.size() != access.size()) throw std::logic_error("a driver call without a setting");
  return table;
}

std::string choices(std::span<const Keyword> table) {
  std::string text;
  for (const auto& k : table) {
    if (!text.empty()) text += ' ';
    text += k.name;
  }
  return text;
}

double parseField(const Setting& setting, const Field& field, const std::string& text) {
  auto fail = [&](const std::string& why) {
    const bool one = setting.fields.size() == 1;
    return UsageError(std::string(setting.name) + (one ? "" : std::string(" ") + field.name) + ": " + why);
  };
  switch (field.kind) {
    case Kind::Real: {
      double value = 0;
      try {
        value = parseQuantity(text, field.unit);
      } catch (const UsageError& e) {
        throw fail(e.what());
      }
      // Refused here, before anything is sent, in the words of the range.
      auto quantity = [&](double v) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", v);
        return std::string(number) + (field.unit == Unit::None ? "" : std::string(" ") + unitSymbol(field.unit));
      };
      const std::string what = std::string(setting.name) +
                               (setting.fields.size() == 1 ? "" : std::string(" ") + field.name) + " " + quantity(value);
      if (value > field.high) throw UsageError(what + " is above the " + quantity(field.high) + " maximum");
      if (!(value >= field.low)) throw UsageError(what + " is below the " + quantity(field.low) + " minimum");
      return value;
    }
    case Kind::Bool: {
      for (const char* on : {"on", "1", "true", "yes"})
        if (equalsIgnoreCase(text, on)) return 1;
      for (const char* off : {"off", "0", "false", "no"})
        if (equalsIgnoreCase(text, off)) return 0;
      throw fail("\"" + text + "\": expected on or off");
    }
    case Kind::Keyword:
      if (const Keyword* k = findKeyword(field.keywords, text)) return k->value;
      throw fail("\"" + text + "\": expected one of " + choices(field.keywords));
    case Kind::Integer: {
      double v = 0;
      if (!parseNumber(text, v) || v != std::floor(v) || v < field.min || v > field.max)
        throw fail("\"" + text + "\": expected a whole number from " + std::to_string(field.min) +
                   " to " + std::to_string(field.max));
      return v;
    }
  }
  return 0;
}

nlohmann::json fieldToJson(const Field& field, double value) {
  switch (field.kind) {
    case Kind::Real: return value;
    case Kind::Bool: return value != 0;
    case Kind::Integer: return static_cast<int>(value);
    case Kind::Keyword:
      if (const Keyword* k = keywordByValue(field.keywords, static_cast<int>(value))) return k->name;
      return static_cast<int>(value);
  }
  return nullptr;
}

std::string fieldToText(const Field& field, double value) {
  switch (field.kind) {
    case Kind::Real: return formatQuantity(value, field.unit);
    case Kind::Bool: return value != 0 ? "on" : "off";
    case Kind::Integer: return std::to_string(static_cast<int>(value));
    case Kind::Keyword:
      if (const Keyword* k = keywordByValue(field.keywords, static_cast<int>(value))) return k->name;
      return std::to_string(static_cast<int>(value));
  }
  return {};
}

}  // namespace

const std::vector<Setting>& settings() {
  static const std::vector<Setting> table = buildTable();
  return table;
}

const Setting* findSetting(std::string_view name) {
  for (const auto& s : settings())
    if (name == s.name) return &s;
  return nullptr;
}

const Setting& requireSetting(std::string_view name) {
  if (const Setting* s = findSetting(name)) return *s;
  throw UsageError("unknown setting \"" + std::string(name) + "\" (see kelox get --list)");
}

const Keyword* findKeyword(std::span<const Keyword> table, std::string_view text) {
  for (const auto& k : table)
    if (equalsIgnoreCase(text, k.name) || equalsIgnoreCase(text, k.instrument)) return &k;
  return nullptr;
}

const Keyword* keywordByValue(std::span<const Keyword> table, int value) {
  for (const auto& k : table)
    if (k.value == value) return &k;
  return nullptr;
}

std::span<const Keyword> stepFunctions() {
  static const std::span<const Keyword> table = keywordsOf(model::seqFunctions, 0);
  return table;
}

Values parseValues(const Setting& setting, const std::vector<std::string>& args) {
  if (!setting.set) throw UsageError(std::string(setting.name) + " is read only");
  if (args.size() != setting.fields.size()) {
    // "12 V": the shell made two words of one value; say how to write it.
    std::vector<std::string> joined;
    for (const std::string& arg : args) {
      const bool unitOnly = !joined.empty() && !arg.empty() && arg.size() <= 3 &&
                            std::all_of(arg.begin(), arg.end(), [](unsigned char c) { return std::isalpha(c); });
      if (unitOnly)
        joined.back() += arg;
      else
        joined.push_back(arg);
    }
    std::string hint;
    if (joined.size() == setting.fields.size() && joined.size() < args.size()) {
      std::string written;
      for (const std::string& value : joined) written += " " + value;
      hint = " (the unit goes against the number: kelox set " + std::string(setting.name) + written + ")";
    }
    throw UsageError(std::string(setting.name) + " takes " + describeFields(setting) + hint);
  }
  Values values;
  for (size_t i = 0; i < args.size(); ++i) values.push_back(parseField(setting, setting.fields[i], args[i]));
  return values;
}

Values parseJsonValues(const Setting& setting, const nlohmann::json& value) {
  std::vector<std::string> args;
  auto text = [](const nlohmann::json& j) {
    if (j.is_string()) return j.get<std::string>();
    if (j.is_boolean()) return std::string(j.get<bool>() ? "on" : "off");
    if (j.is_number()) return j.dump();
    throw UsageError("a value must be a number, a boolean or a word");
  };
  if (value.is_array())
    for (const auto& item : value) args.push_back(text(item));
  else
    args.push_back(text(value));
  return parseValues(setting, args);
}

nlohmann::json valuesToJson(const Setting& setting, const Values& values) {
  if (values.size() == 1) return fieldToJson(setting.fields[0], values[0]);
  nlohmann::json array = nlohmann::json::array();
  for (size_t i = 0; i < values.size(); ++i) array.push_back(fieldToJson(setting.fields[i], values[i]));
  return array;
}

std::string formatValues(const Setting& setting, const Values& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ' ';
    text += fieldToText(setting.fields[i], values[i]);
  }
  return text;
}

std::string describeFields(const Setting& setting) {
  std::string text;
  for (const auto& f : setting.fields) {
    std::string one;
    switch (f.kind) {
      case Kind::Real: {
        char range[64];
        std::snprintf(range, sizeof range, " %g..%g", f.low, f.high);
        one = std::string(f.name) + range + (f.unit == Unit::None ? "" : std::string(" ") + unitSymbol(f.unit));
        break;
      }
      case Kind::Bool: one = "on|off"; break;
      case Kind::Integer: one = std::string(f.name) + " " + std::to_string(f.min) + ".." + std::to_string(f.max); break;
      case Kind::Keyword: {
        one = choices(f.keywords);
        for (char& c : one)
          if (c == ' ') c = '|';
        break;
      }
    }
    text += (text.empty() ? "<" : " <") + one + ">";
  }
  return text;
}

nlohmann::json settingsDescription() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : settings()) {
    nlohmann::json fields = nlohmann::json::array();
    for (const auto& f : s.fields) {
      static const char* kinds[] = {"real", "bool", "keyword", "integer"};
      nlohmann::json field = {{"name", f.name}, {"kind", kinds[static_cast<int>(f.kind)]},
                              {"unit", unitSymbol(f.unit)}};
      if (f.kind == Kind::Keyword) {
        field["choices"] = nlohmann::json::array();
        for (const auto& k : f.keywords) field["choices"].push_back(k.name);
      }
      if (f.kind == Kind::Integer) field["range"] = {f.min, f.max};
      if (f.kind == Kind::Real) field["range"] = {f.low, f.high};
      fields.push_back(field);
    }
    nlohmann::json entry = {{"name", s.name}, {"group", s.group}, {"help", s.help}, {"fields", fields},
                            {"readonly", !s.set}};
    for (const model::WindowedSetPoint& w : model::windowedSetPoints)
      if (std::string_view(s.name) == w.setPoint) entry["window"] = w.window;  // the setting it must stay in
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace kelox::tool
