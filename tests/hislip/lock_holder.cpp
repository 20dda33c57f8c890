// hislip_lock_holder RESOURCE exclusive|shared [KEY]: another process that
// holds a lock on RESOURCE through the bundled VISA until its standard input
// closes. Prints "locked" once it holds the lock, or the failing status.
#include <visa.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  ViSession rm = VI_NULL, vi = VI_NULL;
  if (viOpenDefaultRM(&rm) != VI_SUCCESS) return 1;
  ViStatus st = viOpen(rm, argv[1], VI_NULL, 2000, &vi);
  if (st == VI_SUCCESS) {
    const bool shared = std::strcmp(argv[2], "shared") == 0;
    ViChar granted[256] = {};
    st = viLock(vi, shared ? VI_SHARED_LOCK : VI_EXCLUSIVE_LOCK, 2000,
                shared && argc > 3 ? argv[3] : VI_NULL, shared ? granted : VI_NULL);
  }
  if (st < VI_SUCCESS) {
    std::printf("status %ld\n", static_cast<long>(st));
  } else {
    std::printf("locked\n");
  }
  std::fflush(stdout);
  char buf[64];
  while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
  }
  viClose(rm);
  return st < VI_SUCCESS ? 1 : 0;
}
