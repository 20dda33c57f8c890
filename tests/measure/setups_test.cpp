// Setup memories saved and recalled.
#include <functional>
#include <ostream>

#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// Runs a table of save and recall calls through one test body, which compares the status and the
// lines sent. The rows take both ends of the memory range and the numbers just outside it.
class Setups : public ExchangeTest {};

TEST_P(Setups, SendExactlyTheLineOrNothing) { expectExchange(); }

// Memories 1 to 12 exist for both functions; 0 and 13 are blamed on parameter 2, and their empty
// line lists require that nothing reaches the instrument.
const Exchange setups[] = {
    {"SaveFirst", [](ViSession vi) { return kelox_SaveSetup(vi, 1); }, VI_SUCCESS, {"*SAV 1"}},
    {"SaveLast", [](ViSession vi) { return kelox_SaveSetup(vi, 12); }, VI_SUCCESS, {"*SAV 12"}},
    {"SaveZero", [](ViSession vi) { return kelox_SaveSetup(vi, 0); }, VI_ERROR_PARAMETER2, {}},
    {"SavePastLast", [](ViSession vi) { return kelox_SaveSetup(vi, 13); }, VI_ERROR_PARAMETER2, {}},
    {"RecallFirst", [](ViSession vi) { return kelox_RecallSetup(vi, 1); }, VI_SUCCESS, {"*RCL 1"}},
    {"RecallLast", [](ViSession vi) { return kelox_RecallSetup(vi, 12); }, VI_SUCCESS, {"*RCL 12"}},
    {"RecallZero", [](ViSession vi) { return kelox_RecallSetup(vi, 0); }, VI_ERROR_PARAMETER2, {}},
    {"RecallPastLast",
     [](ViSession vi) { return kelox_RecallSetup(vi, 13); },
     VI_ERROR_PARAMETER2,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Memories, Setups, ::testing::ValuesIn(setups),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelox::test
