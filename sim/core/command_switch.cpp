// Settings that are on or off.
#include <array>

#include "command_table.hpp"

namespace kelox::sim {

namespace {

struct SwitchSetting {
  std::string_view header;
  // A member pointer is enough here because the rows all name bools inside Settings.
  bool Settings::*field;
};

constexpr std::array<SwitchSetting, 4> switchSettings{{
    {"OVP", &Settings::ovpOn},
    {"OCP", &Settings::ocpOn},
    {"SINK", &Settings::sink},
    {"SSET", &Settings::sset},
}};

}  // namespace

std::optional<Handler> findSwitchCommand(std::string_view header) {
  const SwitchSetting* r = findRow(switchSettings, header);
  if (r == nullptr) return std::nullopt;
  Handler h;
  h.set = [r](Instrument& in, std::string_view value) {
    const auto on = readSwitch(value);
    if (!on) return Error::noSuchChoice;
    // settle acts on the new switch at once: OVP ON with the output above its level starts the
    // delay, and OVP OFF drops a pending trip.
    in.settings.*(r->field) = *on;
    in.settle();
    return Error::none;
  };
  h.query = [r](Instrument& in) { return std::string(in.settings.*(r->field) ? "ON" : "OFF"); };
  return h;
}

}  // namespace kelox::sim
