// The read-ahead cache of sequential READ KEY: one track of one plain data
// file, loaded by a sequential READ KEY (empty KEY) and read slot by slot
// until the scan leaves the track. Dropped by every write, delete, OPEN
// DATA, locking read and by CLOSE of its file; a track once loaded is not
// re-read while it stays, so another process's change inside it shows only
// once the scan reaches a read that goes to the file.
//
// The library is reached through its c_ wrappers as the file statements
// reach it (interp/core/file_statements.h); the cache's track read passes its
// track number itself, at the library's width.
#pragma once

#include <cstdint>
#include <memory>

namespace interp::core {

inline constexpr int kCacheTrackBytes = 8192;
inline constexpr int kCacheNoFile = 255;

enum class ReadCacheState : std::uint8_t {
  kOff = 0,     // reads go to the library; the next scan from REC 0 turns it on
  kActive = 1,  // a scan from REC 0 began: its sequential reads are served here
};

struct ReadCache {
  ReadCacheState state = ReadCacheState::kOff;
  std::unique_ptr<std::uint8_t[]> track;  // kCacheTrackBytes, null when off
  int file = kCacheNoFile;                // file of the loaded track; kCacheNoFile: none loaded
  int track_no = 0;
};
const ReadCache& read_cache();
void read_cache_drop();
// CLOSE of file n: a track of it goes from the cache.
void read_cache_close(int n);

// READ KEY of file n into `area` (256 bytes) with c_key and c_rec as the
// library takes them, through the cache where it can serve: a sequential
// read (empty key) of a plain data file that is not locking (flags bit 6).
// The library's result with c_status, c_rec, c_key and c_strl as it leaves
// them.
int cached_read_key(std::uint8_t* area, int n, std::uint32_t flags);

}  // namespace interp::core
