// The @param lines of include/kelox_32.h whose ranges, units and choices the
// description holds: one region per function, "parameters of kelox_NAME",
// with a line for each such parameter (the session and the parameters with
// no fact in the description are written by hand around it).
#pragma once

#include <string>
#include <vector>

namespace kelox::driver::model {

struct ParameterRegion {
  std::string name;
  std::vector<std::string> lines;
};

// Every function's region, in the header's order.
const std::vector<ParameterRegion>& parameterRegions();

}  // namespace kelox::driver::model
