// Stand-in until the keyed-file statements land: no volume opened by a
// program (every slot -1).
#include "interp/core/file_statements.h"

namespace interp::core {

int volume_slot_table[128];

namespace {
[[maybe_unused]] const bool g_closed = [] {
  for (int& slot : volume_slot_table) slot = -1;
  return true;
}();
}  // namespace

}  // namespace interp::core
