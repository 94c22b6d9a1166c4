// The read-ahead cache of sequential READ KEY (see read_cache.h): the scan
// of a cached track and the choice between it and the library.
#include "interp/core/read_cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "interp/core/file_statements.h"
#include "interp/core/file_table.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/element_codec.h"
#include "vurn/format/element_format.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::core {
namespace {

ReadCache g_cache;

// The file's geometry as its open-file entry holds it.
struct Geometry {
  int tracks, per_track, slot_length, key_length;
};
Geometry geometry_of(int n) {
  const OpenFileEntry e = open_file_entry(n);
  return {e.tracks(), e.records(), e.index_length(), e.key_length()};
}

// The layout the index decoder needs of a data file, from what its open
// gave: the entry length E and the entries per track S, and the index
// sector count I that gives S entries of E bytes (the open does not give I).
// false when no I does: the file is read through the library alone.
bool index_geometry(const Geometry& g, vurn::KeyedGeometry* out) {
  if (g.slot_length < vurn::kEntryFixedBytes || g.slot_length > vurn::kMaxEntryLength) return false;
  for (int sectors = 1; sectors < static_cast<int>(vurn::kSectorsPerTrack); ++sectors) {
    if (vurn::data_entries_per_track(sectors, g.slot_length) != g.per_track) continue;
    out->kind = vurn::KeyedKind::kDataFile;
    out->index_sectors = static_cast<std::uint8_t>(sectors);
    out->key_length = static_cast<std::uint8_t>(g.key_length);
    out->entry_length = static_cast<std::uint8_t>(g.slot_length);
    out->entries_per_track = static_cast<std::uint16_t>(g.per_track);
    out->hash_tracks = static_cast<std::uint16_t>(g.tracks);
    return true;
  }
  return false;
}

// What one step of the cached scan ended with.
enum class Scan { kDelivered, kEnd, kDirect, kFailed };

// Scans the cached tracks from c_rec + 1 for the next live record of file n
// and copies it to `area` (kPageBytes). kFailed leaves the condition in
// *code. Each track is read once, whole, under its index lock as a keyed
// read takes it (with NOWAIT a held lock is status 3): writers change a
// track's bytes only under that lock, so the copy holds no record half
// written. Every index entry is read by the library's decoder, which checks
// its record against the track's data area: an entry that says otherwise
// ends the read with 255, never a copy from outside it. Tracks are numbered
// as the library numbers them (up to 65,535).
Scan cache_read_key(std::uint8_t* area, int n, std::uint32_t flags, int* code) {
  const Geometry g = geometry_of(n);
  vurn::KeyedGeometry layout;
  if (g.per_track <= 0 || !index_geometry(g, &layout)) return Scan::kDirect;
  for (;;) {
    c_rec += 1;
    const int track = c_rec / g.per_track;
    const int slot = c_rec % g.per_track;
    if (c_rec < 0 || track >= g.tracks) {
      c_rec -= 1;
      return Scan::kEnd;
    }
    if (g_cache.file != n || g_cache.track_no != track) {
      const int nowait = (flags & kAccessNoWait) != 0 ? 1 : 0;
      if (cif_rdtrack_indexed(nowait, n, track, reinterpret_cast<char*>(g_cache.track.get())) == 0) {
        g_cache.file = kCacheNoFile;
        *code = c_status;
        return Scan::kFailed;
      }
      g_cache.file = n;
      g_cache.track_no = track;
    }
    const std::uint8_t* buffer = g_cache.track.get();
    const std::size_t at = vurn::index_entry_offset(static_cast<std::uint32_t>(slot), layout.entry_length);
    vurn::index_entry entry;
    if (at + layout.entry_length > static_cast<std::size_t>(kCacheTrackBytes) ||
        vurn::index_entry::decode(std::as_bytes(std::span(buffer + at, layout.entry_length)), layout, entry) !=
            vurn::FormatFault::kOk) {
      *code = 255;
      return Scan::kFailed;
    }
    if (entry.state == vurn::EntryState::kMoved) {
      c_rec -= 1;  // the library follows the pointer
      return Scan::kDirect;
    }
    if (entry.state != vurn::EntryState::kLive) continue;
    c_keyln = g.key_length;
    if (g.key_length != 0) {
      // The stored key up to its last byte, bit 7 cleared; a key length from
      // a damaged file header never runs past c_key.
      const std::span<const std::uint8_t> key = entry.key_bytes();
      const std::size_t k = std::min({key.size(), static_cast<std::size_t>(g.key_length), sizeof c_key - 1});
      for (std::size_t i = 0; i < k; ++i) c_key[i] = static_cast<char>(key[i] & 0x7F);
      c_key[k] = 0;
    }
    c_strl = static_cast<std::int32_t>(entry.record_length());
    std::memcpy(area, buffer + entry.offset_in_track(), entry.record_length());
    return Scan::kDelivered;
  }
}

}  // namespace

const ReadCache& read_cache() { return g_cache; }

void read_cache_close(int n) {
  if (g_cache.file == n) read_cache_drop();
}

void read_cache_drop() {
  g_cache.state = ReadCacheState::kOff;
  g_cache.track.reset();
  g_cache.file = kCacheNoFile;
}

int cached_read_key(std::uint8_t* area, int n, std::uint32_t flags) {
  char* buffer = reinterpret_cast<char*>(area);
  if ((flags & kAccessLockNext) != 0) {
    read_cache_drop();
    return c_rdkey(buffer, n, static_cast<int>(flags));
  }
  if (c_key[0] != 0 || open_file_entry(n).flags() != 0) return c_rdkey(buffer, n, static_cast<int>(flags));
  if (c_rec == 0) {
    g_cache.state = ReadCacheState::kActive;
    g_cache.file = kCacheNoFile;
    if (!g_cache.track) {
      g_cache.track.reset(new (std::nothrow) std::uint8_t[kCacheTrackBytes]);
      if (!g_cache.track) g_cache.state = ReadCacheState::kOff;
    }
  }
  if (g_cache.state != ReadCacheState::kActive) return c_rdkey(buffer, n, static_cast<int>(flags));
  int code = 0;
  switch (cache_read_key(area, n, flags, &code)) {
    case Scan::kDelivered:
      c_status = 0;
      return 1;
    case Scan::kEnd:
    case Scan::kDirect:
      return c_rdkey(buffer, n, static_cast<int>(flags));
    case Scan::kFailed:
      break;
  }
  c_status = code;
  return 0;
}

}  // namespace interp::core
