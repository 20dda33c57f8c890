// The Configure composites: an ordered list of calls of exported setters,
// each with the renumbering of its parameter error to the composite's own
// parameter position. The first negative status ends the run; nothing that
// was sent before is undone.
#pragma once

#include <kelox_32.h>

#include <utility>

namespace kelox::output {

template <typename Call>
struct Step {
  Call call;
  ViStatus from;  // this status of the call ...
  ViStatus to;    // ... is reported as this one
};

// A step whose statuses pass unchanged.
template <typename Call>
Step<Call> step(Call call) noexcept {
  return {std::move(call), VI_SUCCESS, VI_SUCCESS};
}

// A step whose parameter error `from` names the composite's parameter `to`.
template <typename Call>
Step<Call> step(Call call, ViStatus from, ViStatus to) noexcept {
  return {std::move(call), from, to};
}

// Runs the steps in order and returns the first negative status, renumbered,
// or else the status of the last step.
template <typename... Calls>
ViStatus runSteps(const Step<Calls>&... steps) noexcept {
  ViStatus status = VI_SUCCESS;
  const auto run = [&status](const auto& s) noexcept {
    status = s.call();
    if (status < VI_SUCCESS && status == s.from) status = s.to;
    return status >= VI_SUCCESS;
  };
  (run(steps) && ...);
  return status;
}

}  // namespace kelox::output
