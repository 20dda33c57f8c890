// What the simulated supply says it is ("*IDN?").
#pragma once

#include <string_view>

namespace kelox::sim {

inline constexpr std::string_view manufacturer = "TARVELL-OSTRANIK";
inline constexpr std::string_view modelName = "PSU 60-180";
inline constexpr std::string_view serialNumber = "SIM000001";
inline constexpr std::string_view firmwareRevision = "1.00-SIM";

}  // namespace kelox::sim
