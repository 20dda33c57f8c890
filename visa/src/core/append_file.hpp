// The files this library writes on request (the I/O trace, recordings):
// opened for appending only, and only when they are regular files of the
// user's.
#pragma once

namespace kelox::visa {

// Opens path to append to it: the open never blocks (a FIFO would hold the
// program), never follows a symbolic link in the last component, and a new
// file is private (0600); what is there must be a regular file owned by the
// user. Returns the descriptor, or -1 with *why saying why in a few words
// (a static text or strerror's).
int openAppendFile(const char* path, const char** why) noexcept;

// "kelox_visa: <what>: <path>: <why>" on standard error, in one write.
void warnAboutFile(const char* what, const char* path, const char* why) noexcept;

}  // namespace kelox::visa
