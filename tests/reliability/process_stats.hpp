// What the process holds right now, read from /proc: open descriptors and
// resident memory. Used to show that repeated work leaves nothing behind.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace kelox::reliability {

inline int openFdCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count - 3;  // ".", ".." and the descriptor of the listing itself
}

// VmRSS in kB, or -1.
inline long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = -1;
      status >> kb;
      return kb;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

}  // namespace kelox::reliability
