// kelox-describe's second output: include/kelox_32.h with its generated
// regions written from the description.
#pragma once

namespace kelox::driver::model {

// Prints the header at path with every region rewritten; 1 after a message
// when a region is unknown, unterminated or missing.
int printHeader(const char* path);

}  // namespace kelox::driver::model
