// Data addresses that IL programs hand to the gateway (in the Z buffer, in a
// pointer slot): a place in the user area, the user page and its memory
// extension segments as allocated now. The library reads and writes these
// places directly, so every one is checked whole before it is handed on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interp/core/machine.h"

namespace interp::gateway {

// Host address of `length` bytes at partition offset `offset`, or nullptr
// when they do not lie wholly inside the partition. Valid until the
// partition next changes its size.
inline std::uint8_t* user_area_at(std::size_t offset, std::size_t length) {
  const std::size_t size = core::g_machine.part_size;
  if (offset > size || length > size - offset) return nullptr;
  return core::part() + offset;
}

}  // namespace interp::gateway
