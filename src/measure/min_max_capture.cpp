// The recorded extremes: fetching them one query each, and clearing them.
#include "frame/settings.hpp"

// A NULL output is skipped without a query; the first failing query ends
// the fetch with the earlier outputs written and the later ones not asked.
// A query that gave a warning wrote no output, so a later success must not
// hide it: the first warning stays the result.
ViStatus _VI_FUNC kelox_fetchMinMax(ViSession instrSession, ViReal64* minVoltage,
                                    ViReal64* maxVoltage, ViReal64* minCurrent,
                                    ViReal64* maxCurrent) noexcept {
  struct Extreme {
    const char* query;
    ViReal64* output;
  };
  const Extreme extremes[] = {
      {"UMIN?", minVoltage},
      {"UMAX?", maxVoltage},
      {"IMIN?", minCurrent},
      {"IMAX?", maxCurrent},
  };

  ViStatus status = VI_SUCCESS;
  for (const Extreme& extreme : extremes) {
    if (extreme.output == nullptr) continue;
    const ViStatus queried =
        kelox_getReal64Setting(instrSession, extreme.query, extreme.output, VI_ERROR_PARAMETER2);
    if (queried < VI_SUCCESS) return queried;
    if (status == VI_SUCCESS) status = queried;
  }
  return status;
}

ViStatus _VI_FUNC kelox_resetMinMax(ViSession instrSession) noexcept {
  return kelox_sendCommand(instrSession, "MINMAX RST");
}
