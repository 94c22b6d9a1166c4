// Geometry arithmetic of keyed files: how an 8192-byte track of 32 sectors
// of 256 bytes is split between the index (after the 7-byte track head) and
// the records of a fixed-length directory.
#pragma once

namespace vurn {

inline constexpr int kTrackSectors = 32;
inline constexpr int kSectorBytes = 256;
inline constexpr int kTrackHeadBytes = 7;

// Records of length `record_len` that fit one track whose first
// `index_sectors` sectors hold index entries of `entry_len` bytes: the
// smaller of what the index and what the data area can hold. 0 for
// geometry that cannot be (a length of 0, sectors outside 1-31).
constexpr int dir_capacity(int index_sectors, int entry_len, int record_len) {
  if (entry_len <= 0 || record_len <= 0 || index_sectors < 1 || index_sectors >= kTrackSectors) return 0;
  const int by_index = (index_sectors * kSectorBytes - kTrackHeadBytes) / entry_len;
  const int by_data = ((kTrackSectors - index_sectors) * kSectorBytes) / record_len;
  return by_index < by_data ? by_index : by_data;
}

// The number of index sectors a directory of this geometry is created with:
// n = 32e / (e + r), or n + 1 when that holds more records.
constexpr int best_index_sectors(int entry_len, int record_len) {
  if (entry_len <= 0 || record_len <= 0) return 0;
  const int n = (kTrackSectors * entry_len) / (entry_len + record_len);
  return dir_capacity(n + 1, entry_len, record_len) > dir_capacity(n, entry_len, record_len) ? n + 1 : n;
}

}  // namespace vurn
