// Settings that are one integer within a range.
#include <array>
#include <string>

#include "command_table.hpp"

namespace kelox::sim {

namespace {

struct IntegerSetting {
  std::string_view header;
  // A function instead of a member pointer, as the rows reach both into settings and into the
  // enable array of Instrument.
  int& (*field)(Instrument&);
  long min, max;
};

constexpr std::array<IntegerSetting, 5> integerSettings{{
    {"MEAS_LPF", [](Instrument& in) -> int& { return in.settings.filter; }, 1, 4},
    {"REPETITION", [](Instrument& in) -> int& { return in.settings.repetition; }, 0, 255},
    {"ERAE", [](Instrument& in) -> int& { return in.enable[0]; }, 0, 255},
    {"ERBE", [](Instrument& in) -> int& { return in.enable[1]; }, 0, 255},
    {"ERCE", [](Instrument& in) -> int& { return in.enable[2]; }, 0, 255},
}};

}  // namespace

// The handlers keep a pointer to the row, which stays valid because the table has static storage.
std::optional<Handler> findIntegerCommand(std::string_view header) {
  const IntegerSetting* r = findRow(integerSettings, header);
  if (r == nullptr) return std::nullopt;
  Handler h;
  h.set = [r](Instrument& in, std::string_view value) {
    long v = 0;
    // Both ends are allowed: MEAS_LPF takes 1 and 4 but refuses 5 with outOfRange and keeps its
    // old value.
    if (Error e = readIntegerIn(value, r->min, r->max, v); e != Error::none) return e;
    r->field(in) = static_cast<int>(v);
    in.settle();
    return Error::none;
  };
  h.query = [r](Instrument& in) { return std::to_string(r->field(in)); };
  return h;
}

}  // namespace kelox::sim
