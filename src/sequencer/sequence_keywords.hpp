// The sequencer's keyword tables: a caller's value is the index of its
// keyword; each table ends with a null entry.
#pragma once

#include "frame/settings.hpp"

// Step functions, indexed by the KELOX_SEQFUNC_ values (36 keywords).
extern const char* const seqFunctionKeywords[];
// Run control commands, indexed by the KELOX_SEQTRIG_ values (5 keywords).
extern const char* const seqControlKeywords[];
// Run states in the first field of the "SEQUENCE?" reply: 0 RDY, 1 RUN, 2 HALT.
extern const char* const seqStatusKeywords[];
