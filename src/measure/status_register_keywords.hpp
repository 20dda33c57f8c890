// The status registers, indexed by the KELOX_REG_ values (8 keywords, null
// entry last). Each keyword with "?" appended reads its register; the first
// three (the enable registers) are also the headers that write them.
#pragma once

extern const char* const statusRegisterKeywords[];
