#include "formpad/output.h"

namespace formpad {

void p_out(const char* s) {
  if (outcount != 0) std::fputc(';', stdout);
  std::fputs(s, stdout);
  outcount += 1;
}

}  // namespace formpad
