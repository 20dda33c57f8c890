/* An outside C89 program: includes the installed header and calls the
   installed library. */
#include <stdio.h>

#include <kelox_32.h>

int main(void) {
  ViChar text[256];
  ViStatus status = kelox_error_message(VI_NULL, VI_ERROR_PARAMETER2, text);
  printf("%ld %s\n", (long)status, text);
  return 0;
}
