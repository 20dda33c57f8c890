/*
 * Supplies the sequencer's words as null-terminated arrays in which position is meaning, so
 * reordering changes what a caller's number selects.
 */
#include "sequencer/sequence_keywords.hpp"

// Index 12 is R01, 24 is S01 and 35 is S12.
const char* const seqFunctionKeywords[] = {
    "CLR",  "NF",   "RU",  "RI",  "SOFF", "S_ON", "AUOF",  "AUON", "AUSS", "AIOF",
    "AION", "AISS", "R01", "R02", "R03",  "R04",  "R05",   "R06",  "R07",  "R08",
    "R09",  "R10",  "R11", "R12", "S01",  "S02",  "S03",   "S04",  "S05",  "S06",
    "S07",  "S08",  "S09", "S10", "S11",  "S12",  nullptr,
};

const char* const seqControlKeywords[] = {"GO", "STRT", "STOP", "STEP", "HOLD", nullptr};

const char* const seqStatusKeywords[] = {"RDY", "RUN", "HALT", nullptr};
