// The word-processing machine's view of the IL partition for one call: the
// control block at the user-page offset in N24's low word, the partition's
// bytes by 16-bit offset, and the checks every address taken from the IL
// program passes before it is used (run-time error 6 otherwise, before
// anything is changed).
//
// Host addresses taken here are valid for the call: nothing the machine does
// changes the partition's size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interp/wp/wp_control.h"

namespace interp::wp {

class Block {
 public:
  // The control block of the current call: error 6 unless it lies wholly
  // (through byte 3326) inside the partition.
  static Block locate();
  // The partition alone, for the functions that use no control block.
  static Block partition_only();

  std::uint8_t u8(Field f) const { return cb_[f.offset]; }
  void set_u8(Field f, int v) { cb_[f.offset] = static_cast<std::uint8_t>(v); }
  std::uint16_t u16(Field f) const {
    return static_cast<std::uint16_t>(cb_[f.offset] | cb_[f.offset + 1] << 8);
  }
  void set_u16(Field f, int v) {
    cb_[f.offset] = static_cast<std::uint8_t>(v & 0xFF);
    cb_[f.offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  std::uint8_t* field(Field f) { return cb_ + f.offset; }
  // The control block's kControlBytes bytes.
  std::uint8_t* control() const { return cb_; }

  // The partition byte at an IL offset (checked by the caller).
  std::uint8_t* at(std::uint32_t offset) const { return part_ + offset; }
  std::size_t size() const { return size_; }

  // n bytes from offset lie inside the partition.
  bool fits(std::int64_t offset, std::int64_t n) const {
    return offset >= 0 && n >= 0 && static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(n) <= size_;
  }
  // The 1024-byte block holding offset lies inside the partition.
  bool block_fits(std::uint16_t offset) const { return fits(offset & ~(kBlockBytes - 1), kBlockBytes); }

 private:
  std::uint8_t* part_ = nullptr;
  std::uint8_t* cb_ = nullptr;
  std::size_t size_ = 0;
};

// Run-time error 6: an address of the IL program outside the partition.
[[noreturn]] void out_of_partition();
// The check of the calls above: error 6 when ok is false.
inline void require(bool ok) {
  if (!ok) out_of_partition();
}

}  // namespace interp::wp
