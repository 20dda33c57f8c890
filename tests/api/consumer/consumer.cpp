// An outside C++ program: includes the installed header and calls the
// installed library.
#include <kelox_32.h>

#include <iostream>
#include <string>

int main() {
  ViChar text[256] = {};
  const ViStatus status = kelox_error_message(VI_NULL, VI_ERROR_PARAMETER2, text);
  std::cout << status << ' ' << std::string(text) << '\n';
}
