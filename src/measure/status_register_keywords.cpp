#include "measure/status_register_keywords.hpp"

const char* const statusRegisterKeywords[] = {
    "ERAE",  "ERBE", "ERCE",  // enable registers A, B, C
    "ERA",   "ERB",  "ERC",   // event registers A, B, C
    "CRA",   "CRB",           // condition registers A, B
    nullptr,
};
