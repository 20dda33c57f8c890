/*
 * Lowers the voltage set point to the current limit, then to the power limit: 60 V, 5 A and 4000 W
 * into 10 ohms give 50 V in cc, since sqrt(40000) is 200.
 */
#include "load_model.hpp"

#include <cmath>

namespace kelox::sim {

Measurement measureIntoResistor(bool outputOn, double uset, double iset, double pset, double ohms) {
  Measurement m;
  // The negated test also catches a NaN resistance, which then reads as off with zeros.
  if (!outputOn || !(ohms > 0.0)) return m;
  double volts = uset;
  m.mode = OutputMode::cv;
  if (iset * ohms < volts) {
    volts = iset * ohms;
    m.mode = OutputMode::cc;
  }
  const double powerLimited = std::sqrt(pset * ohms);
  if (powerLimited < volts) {
    volts = powerLimited;
    m.mode = OutputMode::cp;
  }
  m.volts = volts;
  m.amperes = m.mode == OutputMode::cc ? iset : volts / ohms;
  m.watts = m.volts * m.amperes;
  return m;
}

}  // namespace kelox::sim
