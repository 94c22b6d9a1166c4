// The transfer to a negative program number (a system routine). A number
// without a native routine is a call of IL program 256 + n in the library
// that trof_target chose. A number whose native routine is not part of this
// build raises error 64 naming it, rather than running an IL program of
// that number by mistake; the native routines join the list here as they
// are built.
#include "interp/core/il_loop.h"
#include "interp/core/syserr.h"
#include "interp/core/transfer.h"

namespace interp::core {

namespace {

// The negated numbers that have a native routine.
constexpr int kNativeRoutines[] = {2,  4,  6,  7,  8,  28,  30,  31,  32,  34,  35,  39,
                                   58, 60, 61, 62, 63, 70,  76,  93,  94,  95,  96,  115,
                                   138, 188, 192, 200, 236, 237, 240, 245, 246, 248, 253};

bool has_native_routine(int k) {
  for (int r : kNativeRoutines)
    if (r == k) return true;
  return false;
}

}  // namespace

void sys_gosub(int pvol, int lib, int n) {
  const int k = -n;
  if (k > 253 || !has_native_routine(k)) {
    seg_load(pvol, lib, n + 256, 0);
    return;
  }
  il_error(err::kSystemRoutineMissing, n);
}

}  // namespace interp::core
