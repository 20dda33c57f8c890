// Settings that are one real number: range, reply decimals and the soft
// limit window they belong to.
#include <array>

#include "command_table.hpp"
#include "number_text.hpp"

namespace kelox::sim {

namespace {

// A set point must lie inside its window; a limit must not leave the set
// point outside it.
enum class Window { none, voltsSetPoint, voltsLow, voltsHigh, ampsSetPoint, ampsLow, ampsHigh };

// min and max are the instrument's fixed range; window names the further check against settings
// that can change.
struct RealSetting {
  std::string_view header;
  double Settings::*field;
  double min, max;
  int decimals;
  Window window;
  bool heldBySequencer;  // the sequencer drives it while a run is active
};

constexpr std::array<RealSetting, 12> realSettings{{
    {"USET", &Settings::uset, 0.0, 60.0, 3, Window::voltsSetPoint, true},
    {"ISET", &Settings::iset, 0.0, 180.0, 3, Window::ampsSetPoint, true},
    {"PSET", &Settings::pset, 0.0, 4000.0, 1, Window::none, false},
    {"UL_L", &Settings::ulLow, 0.0, 60.0, 3, Window::voltsLow, false},
    {"UL_H", &Settings::ulHigh, 0.0, 60.0, 3, Window::voltsHigh, false},
    {"IL_L", &Settings::ilLow, 0.0, 180.0, 3, Window::ampsLow, false},
    {"IL_H", &Settings::ilHigh, 0.0, 180.0, 3, Window::ampsHigh, false},
    {"OVSET", &Settings::ovpLevel, 3.0, 80.0, 3, Window::none, false},
    {"OV_DELAY", &Settings::ovpDelay, 0.0, 65.535, 3, Window::none, false},
    {"OCSET", &Settings::ocpLevel, 3.0, 240.0, 3, Window::none, false},
    {"OC_DELAY", &Settings::ocpDelay, 0.0, 65.535, 3, Window::none, false},
    {"TDEF", &Settings::defaultTime, 0.001, 65.535, 3, Window::none, false},
}};

// Judges v against the other values of its group, equality being allowed. With USET 20 and UL_H
// 40, USET 50 is in range but gives outsideWindow, and UL_H 10 gives excludesSetPoint. To move the
// whole window up, send UL_H first, then USET, then UL_L.
Error windowError(const Settings& s, Window w, double v) {
  switch (w) {
    case Window::voltsSetPoint:
      return v < s.ulLow || v > s.ulHigh ? Error::outsideWindow : Error::none;
    case Window::voltsLow:
      return v > s.uset ? Error::excludesSetPoint : Error::none;
    case Window::voltsHigh:
      return v < s.uset ? Error::excludesSetPoint : Error::none;
    case Window::ampsSetPoint:
      return v < s.ilLow || v > s.ilHigh ? Error::outsideWindow : Error::none;
    case Window::ampsLow:
      return v > s.iset ? Error::excludesSetPoint : Error::none;
    case Window::ampsHigh:
      return v < s.iset ? Error::excludesSetPoint : Error::none;
    case Window::none:
      break;
  }
  return Error::none;
}

}  // namespace

std::optional<Handler> findRealCommand(std::string_view header) {
  const RealSetting* r = findRow(realSettings, header);
  if (r == nullptr) return std::nullopt;
  Handler h;
  h.set = [r](Instrument& in, std::string_view value) {
    double v = 0.0;
    if (Error e = readRealIn(value, r->min, r->max, v); e != Error::none) return e;
    // Held set points are refused during a run before the window is looked at, so an in-range USET
    // gives sequencerBusy whatever the limits are.
    if (r->heldBySequencer && in.sequencer.active()) return Error::sequencerBusy;
    if (Error e = windowError(in.settings, r->window, v); e != Error::none) return e;
    in.settings.*(r->field) = v;
    // Measurement, protections and event bits follow from the settings, so settle has to run after
    // the store. With the output and OVP on, lowering OVSET below the present voltage starts the
    // OVP delay, or trips at once if that delay is 0.
    in.settle();
    return Error::none;
  };
  // Replies use the row's decimals, one for PSET and three for the others.
  h.query = [r](Instrument& in) { return formatFixed(in.settings.*(r->field), r->decimals); };
  return h;
}

}  // namespace kelox::sim
