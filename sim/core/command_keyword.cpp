// Settings that are one keyword or a comma list of keywords, one list per field.
#include <array>
#include <span>
#include <string>

#include "command_line.hpp"
#include "command_table.hpp"
#include "keyword_tables.hpp"

namespace kelox::sim {

namespace {

// A stored setting is the index of its keyword in the field's list, so the order of a list fixes
// what the ints mean.
struct KeywordSetting {
  std::string_view header;
  std::array<KeywordList, 3> fieldKeywords;  // the first `fields` are used
  std::size_t fields;
  // Views the ints in the instrument itself, so writes take effect there; it must cover at least
  // `fields` of them. A lone int such as regulation is wrapped as a span of one.
  std::span<int> (*field)(Instrument&);
};

const std::array<KeywordSetting, 6> keywordSettings{{
    {"DISPLAY",
     {displayAKeywords, displayBKeywords, {}},
     2,
     [](Instrument& in) { return std::span<int>(in.settings.display); }},
    {"T_MODE",
     {triggerModeKeywords, triggerModeKeywords, {}},
     2,
     [](Instrument& in) { return std::span<int>(in.settings.trigger); }},
    {"SIG123",
     {signalFunctionKeywords, signalFunctionKeywords, signalFunctionKeywords},
     3,
     [](Instrument& in) { return std::span<int>(in.settings.signal); }},
    {"ANALOG_IN",
     {analogInterfaceKeywords, analogInterfaceKeywords, {}},
     2,
     [](Instrument& in) { return std::span<int>(in.settings.analog); }},
    {"C_DYN",
     {regulationKeywords, {}, {}},
     1,
     [](Instrument& in) { return std::span<int>(&in.settings.regulation, 1); }},
    {"POWER_ON",
     {powerOnModeKeywords, {}, {}},
     1,
     [](Instrument& in) { return std::span<int>(&in.powerOnMode, 1); }},
}};

}  // namespace

std::optional<Handler> findKeywordCommand(std::string_view header) {
  const KeywordSetting* r = findRow(keywordSettings, header);
  if (r == nullptr) return std::nullopt;
  Handler h;
  h.set = [r](Instrument& in, std::string_view value) {
    const auto fields = splitFields(value);
    // The count has to match exactly: T_MODE with one keyword is badSyntax, while an unknown
    // keyword in either place is noSuchChoice.
    if (fields.size() != r->fields) return Error::badSyntax;
    // All fields are looked up before any is stored, so a bad second keyword leaves the first
    // setting unchanged as well.
    std::array<int, 3> chosen{};
    for (std::size_t i = 0; i < r->fields; ++i) {
      const auto index = keywordIndex(r->fieldKeywords[i], fields[i]);
      if (!index) return Error::noSuchChoice;
      chosen[i] = *index;
    }
    auto target = r->field(in);
    for (std::size_t i = 0; i < r->fields; ++i) target[i] = chosen[i];
    in.settle();
    return Error::none;
  };
  h.query = [r](Instrument& in) {
    std::string text;
    const auto values = r->field(in);
    for (std::size_t i = 0; i < r->fields; ++i) {
      if (i) text += ',';
      // The stored int must be a valid index into this list; set keeps to that by storing only
      // what keywordIndex found.
      text += r->fieldKeywords[i][static_cast<std::size_t>(values[i])];
    }
    return text;
  };
  return h;
}

}  // namespace kelox::sim
