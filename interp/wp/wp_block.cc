/*
 * Builds views of the machine's partition and, for locate(), of the control block inside it.
 */
#include "interp/wp/wp_block.h"

#include "interp/core/machine.h"
#include "interp/core/syserr.h"

namespace interp::wp {

void out_of_partition() { core::il_error(core::err::kBufferOverflow); }

Block Block::partition_only() {
  Block b;
  b.part_ = core::g_machine.part;
  b.size_ = core::g_machine.part_size;
  return b;
}

Block Block::locate() {
  Block b = partition_only();
  // Only the low 16 bits count: 65541 gives offset 5.
  const auto offset = static_cast<std::uint16_t>(core::nreg_get(24) & 0xFFFF);
  require(b.fits(offset, kControlBytes));
  b.cb_ = b.part_ + offset;
  return b;
}

}  // namespace interp::wp
