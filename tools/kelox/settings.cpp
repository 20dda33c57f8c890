#include "settings.hpp"

#include <cctype>
#include <cmath>

#include "errors.hpp"

namespace kelox::tool {

namespace {

// ---- Keyword tables: the header's constant groups ------------------------

constexpr Keyword kPowerOn[] = {{"RESET", "RST", KELOX_RESET}, {"RECALL", "RCL", KELOX_RECALL},
                                {"SBY", "SBY", KELOX_SBY}};
constexpr Keyword kDisplayA[] = {{"OFF", "OFF", KELOX_DISPLAY_OFF}, {"UOUT", "UO", KELOX_DISPLAY_UOUT},
                                 {"USET", "US", KELOX_DISPLAY_USET}, {"PSET", "PS", KELOX_DISPLAY_PSET}};
constexpr Keyword kDisplayB[] = {{"OFF", "OFF", KELOX_DISPLAY_OFF}, {"IOUT", "IO", KELOX_DISPLAY_IOUT},
                                 {"ISET", "IS", KELOX_DISPLAY_ISET}, {"POUT", "PO", KELOX_DISPLAY_POUT}};
constexpr Keyword kFilter[] = {{"1MS", "1", KELOX_FILTER_1MS}, {"10MS", "2", KELOX_FILTER_10MS},
                               {"50MS", "3", KELOX_FILTER_50MS}, {"400MS", "4", KELOX_FILTER_400MS}};
constexpr Keyword kRegulation[] = {{"R", "R", KELOX_CONSTANT_R}, {"L", "L", KELOX_CONSTANT_L}};
constexpr Keyword kTrigger[] = {
    {"OFF", "OFF", KELOX_TRIGGER_OFF}, {"OUT", "OUT", KELOX_TRIGGER_OUT},
    {"SQS", "SQS", KELOX_TRIGGER_SQS}, {"SEQ", "SEQ", KELOX_TRIGGER_SEQ},
    {"LOC", "LLO", KELOX_TRIGGER_LOC}, {"MINMAX", "MIN", KELOX_TRIGGER_MINMAX},
    {"AIX", "AIX", KELOX_TRIGGER_AIX}, {"AIU", "AIU", KELOX_TRIGGER_AIU},
    {"AII", "AII", KELOX_TRIGGER_AII}};
constexpr Keyword kSignal[] = {
    {"OFF", "OFF", KELOX_SIGNAL_OFF},    {"ON", "ON", KELOX_SIGNAL_ON},
    {"OUT", "OUT", KELOX_SIGNAL_OUT},    {"MODE", "MODE", KELOX_SIGNAL_MODE},
    {"SEQ", "SEQ", KELOX_SIGNAL_SEQ},    {"SSET", "SSET", KELOX_SIGNAL_SSET},
    {"ULOW", "U_LO", KELOX_SIGNAL_ULOW}, {"UHIG", "U_HI", KELOX_SIGNAL_UHIG},
    {"ILOW", "I_LO", KELOX_SIGNAL_ILOW}, {"IHIG", "I_HI", KELOX_SIGNAL_IHIG}};
constexpr Keyword kAnalog[] = {{"OFF", "OFF", KELOX_ANALOG_OFF}, {"ON", "ON", KELOX_ANALOG_ON},
                               {"SSET", "SSET", KELOX_ANALOG_SSET}};
constexpr Keyword kOutputMode[] = {{"OFF", "OFF", 0}, {"CV", "CV", 1}, {"CC", "CC", 2},
                                   {"OL", "OL", 3},   {"CP", "CP", 4}};
constexpr Keyword kStepFunctions[] = {
    {"CLR", "CLR", KELOX_SEQFUNC_CLR},    {"NF", "NF", KELOX_SEQFUNC_NF},
    {"RU", "RU", KELOX_SEQFUNC_RU},       {"RI", "RI", KELOX_SEQFUNC_RI},
    {"SOFF", "SOFF", KELOX_SEQFUNC_SOFF}, {"SON", "S_ON", KELOX_SEQFUNC_SON},
    {"AUOF", "AUOF", KELOX_SEQFUNC_AUOF}, {"AUON", "AUON", KELOX_SEQFUNC_AUON},
    {"AUSS", "AUSS", KELOX_SEQFUNC_AUSS}, {"AIOF", "AIOF", KELOX_SEQFUNC_AIOF},
    {"AION", "AION", KELOX_SEQFUNC_AION}, {"AISS", "AISS", KELOX_SEQFUNC_AISS},
    {"R01", "R01", KELOX_SEQFUNC_R01},    {"R02", "R02", KELOX_SEQFUNC_R02},
    {"R03", "R03", KELOX_SEQFUNC_R03},    {"R04", "R04", KELOX_SEQFUNC_R04},
    {"R05", "R05", KELOX_SEQFUNC_R05},    {"R06", "R06", KELOX_SEQFUNC_R06},
    {"R07", "R07", KELOX_SEQFUNC_R07},    {"R08", "R08", KELOX_SEQFUNC_R08},
    {"R09", "R09", KELOX_SEQFUNC_R09},    {"R10", "R10", KELOX_SEQFUNC_R10},
    {"R11", "R11", KELOX_SEQFUNC_R11},    {"R12", "R12", KELOX_SEQFUNC_R12},
    {"S01", "S01", KELOX_SEQFUNC_S01},    {"S02", "S02", KELOX_SEQFUNC_S02},
    {"S03", "S03", KELOX_SEQFUNC_S03},    {"S04", "S04", KELOX_SEQFUNC_S04},
    {"S05", "S05", KELOX_SEQFUNC_S05},    {"S06", "S06", KELOX_SEQFUNC_S06},
    {"S07", "S07", KELOX_SEQFUNC_S07},    {"S08", "S08", KELOX_SEQFUNC_S08},
    {"S09", "S09", KELOX_SEQFUNC_S09},    {"S10", "S10", KELOX_SEQFUNC_S10},
    {"S11", "S11", KELOX_SEQFUNC_S11},    {"S12", "S12", KELOX_SEQFUNC_S12}};

// ---- Field shapes ---------------------------------------------------------

Field real(const char* name, Unit unit) { return {name, Kind::Real, unit}; }
Field flag(const char* name) { return {name, Kind::Bool}; }
Field keyword(const char* name, std::span<const Keyword> table) {
  return {name, Kind::Keyword, Unit::None, table};
}
Field integer(const char* name, int min, int max) {
  return {name, Kind::Integer, Unit::None, {}, min, max};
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

std::string doing(const char* verb, const char* name) { return std::string(verb) + " " + name; }

Setting realSetting(const char* name, const char* group, const char* help, Unit unit, RealSet set,
                    RealGet get) {
  return {name, group, help, {real("value", unit)},
          [=](const Session& s) {
            ViReal64 v = 0;
            s.check(get(s.handle(), &v), doing("read", name));
            return Values{v};
          },
          [=](const Session& s, const Values& v) { s.check(set(s.handle(), v[0]), doing("set", name)); }};
}

Setting boolSetting(const char* name, const char* group, const char* help, BoolSet set, BoolGet get) {
  return {name, group, help, {flag("state")},
          [=](const Session& s) {
            ViBoolean v = VI_FALSE;
            s.check(get(s.handle(), &v), doing("read", name));
            return Values{v ? 1.0 : 0.0};
          },
          [=](const Session& s, const Values& v) {
            s.check(set(s.handle(), v[0] != 0 ? VI_TRUE : VI_FALSE), doing("set", name));
          }};
}

Setting intSetting(const char* name, const char* group, const char* help, Field field, IntSet set,
                   IntGet get) {
  return {name, group, help, {field},
          [=](const Session& s) {
            ViInt32 v = 0;
            s.check(get(s.handle(), &v), doing("read", name));
            return Values{static_cast<double>(v)};
          },
          set ? std::function<void(const Session&, const Values&)>([=](const Session& s, const Values& v) {
            s.check(set(s.handle(), static_cast<ViInt32>(v[0])), doing("set", name));
          })
              : nullptr};
}

Setting int2Setting(const char* name, const char* group, const char* help, Field a, Field b,
                    Int2Set set, Int2Get get) {
  return {name, group, help, {a, b},
          [=](const Session& s) {
            ViInt32 x = 0, y = 0;
            s.check(get(s.handle(), &x, &y), doing("read", name));
            return Values{static_cast<double>(x), static_cast<double>(y)};
          },
          [=](const Session& s, const Values& v) {
            s.check(set(s.handle(), static_cast<ViInt32>(v[0]), static_cast<ViInt32>(v[1])),
                    doing("set", name));
          }};
}

using LimitSet = ViStatus (*)(ViSession, ViInt32, ViReal64);
using LimitGet = ViStatus (*)(ViSession, ViInt32, ViReal64*);

// A window moves edge by edge, and the instrument refuses an upside-down
// window at every step: raise the high edge first when the window moves up.
// When the second edge is refused, the first goes back, so a refused window
// leaves the old one.
Setting limitSetting(const char* name, const char* help, Unit unit, LimitSet set, LimitGet get) {
  return {name, "setpoints", help, {real("low", unit), real("high", unit)},
          [=](const Session& s) {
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
            s.check(set(s.handle(), first, v[first]), doing("set", name));
            try {
              s.check(set(s.handle(), second, v[second]), doing("set", name));
            } catch (const DriverError&) {
              set(s.handle(), first, old[first]);
              throw;
            }
          }};
}

Setting trippedSetting(const char* name, const char* help, bool overvoltage) {
  return {name, "protection", help, {flag("tripped")},
          [=](const Session& s) {
            ViBoolean ovp = VI_FALSE, ocp = VI_FALSE;
            s.check(kelox_actProtectionStatus(s.handle(), &ovp, &ocp), doing("read", name));
            return Values{(overvoltage ? ovp : ocp) ? 1.0 : 0.0};
          },
          {}};
}

std::vector<Setting> buildTable() {
  const Unit V = Unit::Volt, A = Unit::Ampere, W = Unit::Watt, S = Unit::Second;
  std::vector<Setting> t;
  t.push_back(realSetting("voltage", "setpoints", "voltage set point", V, kelox_SetVoltageValue,
                          kelox_GetVoltageValue));
  t.push_back(realSetting("current", "setpoints", "current set point", A, kelox_SetCurrentValue,
                          kelox_GetCurrentValue));
  t.push_back(realSetting("power", "setpoints", "power set point", W, kelox_SetPowerValue,
                          kelox_GetPowerValue));
  t.push_back(limitSetting("voltage_limits", "window the voltage set point must stay in", V,
                           kelox_SetVoltageLimitValue, kelox_GetVoltageLimitValue));
  t.push_back(limitSetting("current_limits", "window the current set point must stay in", A,
                           kelox_SetCurrentLimitValue, kelox_GetCurrentLimitValue));
  t.push_back(boolSetting("output", "output", "output on or off (on also re-arms a tripped protection)",
                          kelox_ConfigureOutputState, kelox_GetOutputState));
  t.push_back(intSetting("output_mode", "output", "what limits the output now", keyword("mode", kOutputMode),
                         nullptr, kelox_GetOutputMode));
  t.push_back(realSetting("ovp.level", "protection", "over-voltage protection level", V,
                          kelox_SetOvervoltageProtectionValue, kelox_GetOvervoltageProtectionValue));
  t.push_back(realSetting("ovp.delay", "protection", "over-voltage protection delay", S,
                          kelox_SetOvervoltageProtectionDelay, kelox_GetOvervoltageProtectionDelay));
  t.push_back(boolSetting("ovp.enabled", "protection", "over-voltage protection on or off",
                          kelox_SetOvervoltageProtectionState, kelox_GetOvervoltageProtectionState));
  t.push_back(trippedSetting("ovp.tripped", "over-voltage protection has tripped", true));
  t.push_back(realSetting("ocp.level", "protection", "over-current protection level", A,
                          kelox_SetOvercurrentProtectionValue, kelox_GetOvercurrentProtectionValue));
  t.push_back(realSetting("ocp.delay", "protection", "over-current protection delay", S,
                          kelox_SetOvercurrentProtectionDelay, kelox_GetOvercurrentProtectionDelay));
  t.push_back(boolSetting("ocp.enabled", "protection", "over-current protection on or off",
                          kelox_SetOvercurrentProtectionState, kelox_GetOvercurrentProtectionState));
  t.push_back(trippedSetting("ocp.tripped", "over-current protection has tripped", false));
  t.push_back(intSetting("power_on_mode", "front", "state of the output after power-on",
                         keyword("mode", kPowerOn), kelox_SetPwrOnMode, kelox_GetPwrOnMode));
  t.push_back(int2Setting("display", "front", "what the two display fields show",
                          keyword("a", kDisplayA), keyword("b", kDisplayB), kelox_SetDisplayFunction,
                          kelox_GetDisplayFunction));
  t.push_back(intSetting("measurement_filter", "front", "measurement low-pass filter",
                         keyword("filter", kFilter), kelox_SetMeasurementFilter,
                         kelox_GetMeasurementFilter));
  t.push_back(boolSetting("internal_sink", "front", "internal sink on or off", kelox_SetInternalSinkState,
                          kelox_GetInternalSinkState));
  t.push_back(intSetting("cc_regulation", "front", "constant-current regulation",
                         keyword("regulation", kRegulation), kelox_SetConstantCurrentRegulation,
                         kelox_GetConstantCurrentRegulation));
  t.push_back(int2Setting("trigger_mode", "trigger", "functions of the two trigger inputs",
                          keyword("mode1", kTrigger), keyword("mode2", kTrigger),
                          kelox_ConfigureTriggerMode, kelox_GetTriggerMode));
  t.push_back({"signal_function", "trigger", "functions of the three signal outputs",
               {keyword("signal1", kSignal), keyword("signal2", kSignal), keyword("signal3", kSignal)},
               [](const Session& s) {
                 ViInt32 a = 0, b = 0, c = 0;
                 s.check(kelox_GetSignalFunction(s.handle(), &a, &b, &c), "read signal_function");
                 return Values{double(a), double(b), double(c)};
               },
               [](const Session& s, const Values& v) {
                 s.check(kelox_ConfigureSignalFunction(s.handle(), ViInt32(v[0]), ViInt32(v[1]),
                                                       ViInt32(v[2])),
                         "set signal_function");
               }});
  t.push_back(boolSetting("sset", "trigger", "Sset on or off", kelox_SetSset, kelox_GetSset));
  t.push_back(int2Setting("analog_interface", "trigger", "analog voltage and current inputs",
                          keyword("uext", kAnalog), keyword("iext", kAnalog),
                          kelox_SetAnalogInterfaceState, kelox_GetAnalogInterfaceState));
  t.push_back(boolSetting("minmax.enabled", "minmax", "min/max capture on or off", kelox_SetMinMaxState,
                          kelox_GetMinMaxState));
  t.push_back({"minmax.thresholds", "minmax", "thresholds of the U_LO, U_HI, I_LO and I_HI signals",
               {real("umin", V), real("umax", V), real("imin", A), real("imax", A)},
               [](const Session& s) {
                 ViReal64 a = 0, b = 0, c = 0, d = 0;
                 s.check(kelox_GetMinMaxValues(s.handle(), &a, &b, &c, &d), "read minmax.thresholds");
                 return Values{a, b, c, d};
               },
               [](const Session& s, const Values& v) {
                 s.check(kelox_SetMinMaxValues(s.handle(), v[0], v[1], v[2], v[3]),
                         "set minmax.thresholds");
               }});
  t.push_back(intSetting("sequence.repetition", "sequence", "passes after the first",
                         integer("count", 0, 255), kelox_SetSeqRepetition, kelox_GetSeqRepetition));
  t.push_back(realSetting("sequence.default_time", "sequence", "time of an empty step", S,
                          kelox_SetSeqDefaultTime, kelox_GetSeqDefaultTime));
  t.push_back(int2Setting("sequence.range", "sequence", "first and last step of a run",
                          integer("start", 1, 4096), integer("stop", 1, 4096), kelox_SetSeqRange,
                          kelox_GetSeqRange));
  return t;
}

std::string choices(std::span<const Keyword> table) {
  std::string text;
  for (const auto& k : table) text += (text.empty() ? "" : " ") + std::string(k.name);
  return text;
}

double parseField(const Setting& setting, const Field& field, const std::string& text) {
  auto fail = [&](const std::string& why) {
    const bool one = setting.fields.size() == 1;
    return UsageError(std::string(setting.name) + (one ? "" : std::string(" ") + field.name) + ": " + why);
  };
  switch (field.kind) {
    case Kind::Real:
      try {
        return parseQuantity(text, field.unit);
      } catch (const UsageError& e) {
        throw fail(e.what());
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

std::span<const Keyword> stepFunctions() { return kStepFunctions; }

Values parseValues(const Setting& setting, const std::vector<std::string>& args) {
  if (!setting.set) throw UsageError(std::string(setting.name) + " is read only");
  if (args.size() != setting.fields.size())
    throw UsageError(std::string(setting.name) + " takes " + describeFields(setting));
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
  for (size_t i = 0; i < values.size(); ++i)
    text += (i ? " " : "") + fieldToText(setting.fields[i], values[i]);
  return text;
}

std::string describeFields(const Setting& setting) {
  std::string text;
  for (const auto& f : setting.fields) {
    std::string one;
    switch (f.kind) {
      case Kind::Real: one = std::string(f.name) + (f.unit == Unit::None ? "" : std::string(" ") + unitSymbol(f.unit)); break;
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
      fields.push_back(field);
    }
    list.push_back({{"name", s.name}, {"group", s.group}, {"help", s.help}, {"fields", fields},
                    {"readonly", !s.set}});
  }
  return list;
}

}  // namespace kelox::tool
