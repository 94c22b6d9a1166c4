// The one record lock a process may hold: a shared byte-range lock on the
// data bytes of one record, taken by a read with LOCK and released by unlock,
// by rewriting or deleting that record, by closing its channel and by
// cleanup. Others test for it with a non-waiting exclusive lock.
#pragma once

#include <cstdint>

namespace vurn {

struct rec_lock_ctx {
  // None: every field all ones.
  std::uint16_t chan = 0xFFFF;         // channel the record was read on
  std::uint32_t position = 0xFFFFFFFF; // file byte of the record's data
  std::uint32_t length = 0xFFFFFFFF;   // bytes locked (the record's length)
  std::uint16_t home_track = 0xFFFF;   // the record's home entry
  std::uint16_t home_entry = 0xFFFF;
  int fd = -1;                         // descriptor the lock was taken through

  bool held() const { return chan != 0xFFFF; }
};

}  // namespace vurn
