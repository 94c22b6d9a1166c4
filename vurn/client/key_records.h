// The records stored under one key of a keyed data file, read in turn: each
// read by key continues after the record the previous one returned, as a
// file that holds several records under one key (the system control file
// "/SCF") is read. On a file without key hashing a read by key returns the
// next record of any key, so the key of each record is compared and the
// records of other keys are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vurn {

// Whether the key the last read returned (c_key) is `key`: the file keeps
// its keys cut to its key length (c_keyln).
bool returned_key_is(const char* key);

class KeyRecords {
 public:
  // The records of `key` (NUL-terminated) on channel `chan`. The key must
  // outlive the reader.
  KeyRecords(int chan, const char* key) : chan_(chan), key_(key) {}

  // The next record of the key into *record (valid until the next call):
  // true; false when no further record of the key exists or a read failed
  // (the status triple then tells which).
  bool next(std::span<const std::uint8_t>* record);

 private:
  int chan_;
  const char* key_;
  std::int32_t rec_ = 0;  // the record the last read returned, 0 before the first
  std::uint8_t buffer_[256] = {};
};

}  // namespace vurn
