// Finding an index entry of a keyed file (data file, directory, a library's
// program-name index) for a record command: by record number, by key from
// the key's home track, or in record-number order, following a moved
// entry's pointer to the overflow entry that holds its data.
//
// NOTES ON THE SEARCH
//  1. Each step holds the index lock of exactly the track in the buffer;
//     moving to another track releases the one before. Tracks below
//     hash_tracks always exist; a track at or behind it is used only once
//     the file's whole-track count, read under the shared header lock, says
//     it exists (an extending process holds that lock exclusively until its
//     new tracks are written).
//  2. A home entry marked 0x80 belongs to a record some command is moving.
//     This library never writes the mark (a move switches the home to its
//     new place in one write), but a file may be shared with writers that
//     do. A search that meets a marked entry it would have taken (the key
//     matches, the number names it, a walk in order reaches it) lets go of
//     its lock, pauses and starts again, for a bounded time; only then does
//     it treat the mark as the stored state says (passed over, or status 1
//     by number).
//  3. Following a moved entry's pointer lets go of the home track. Readers
//     check at the target that the entry still belongs to the record (an
//     overflow entry with the home entry's key) and, after taking the data,
//     that the home entry (state, pointer and key) is still as they found
//     it; when not, the record moved meanwhile and the search starts again
//     (bounded). A home that reads as before may still have changed and
//     changed back, so a reader calls the file damaged (VURN error 2) only
//     when it meets the same mismatch, home and target alike, twice in a
//     row. A search never returns another record's data. Writers and
//     deleters check the same way: a record moved by its lock holder is
//     looked for again.
//  4. A library channel's records live in track 0 only (the later tracks
//     hold programs): its searches never leave track 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vurn/engine/result.h"
#include "vurn/engine/vurn_fcb.h"
#include "vurn/format/element_codec.h"
#include "vurn/l_cmdnum.h"

namespace vurn {

// How often a reader starts again because the record it followed (or read)
// moved away while it checked the record's home.
inline constexpr int kMovedRetries = 64;

// One record command's search: constant once made, except known_tracks,
// the patience left for marked entries, a reader's last mismatch and the
// failure of the search so far.
struct Search {
  const char* name = nullptr;   // the command's key; outlives the search
  int chan = -1;
  vurn_fcb* ch = nullptr;       // the channel's entry (in vurn_work)
  KeyedGeometry g;              // from the channel
  Cmd cmd = Cmd::kRdrec;        // 11-16 or 18
  bool nowait = false;          // NOWAIT: index locks are not waited for
  bool read_whole_tracks = false;  // reads take index and data in one transfer
  bool library = false;         // records in track 0 only
  std::uint32_t record_number = 0;  // by number: the record; by key or in order: start after it
  std::uint32_t known_tracks = 0;  // tracks known to exist (at least hash_tracks)
  int marked_waits = 0;         // pauses spent on marked entries
  long marked_wait_us = 0;      // and their time
  bool patience_gone = false;   // marked entries are now taken as stored
  Result failure;               // what a failed step of the search reports
  // A reader's last pointer whose target did not belong to the record while
  // the home read as before: the home entry and the target entry as seen.
  // (Set before they are read: left uninitialised, as search_begin makes a
  // search for every record command.)
  bool mismatch_seen = false;
  std::array<std::byte, kMaxEntryLength> mismatch_home;
  std::array<std::byte, kMaxEntryLength> mismatch_target;

  // The key cut to the key length, encoded as stored (high-bit); empty
  // when the search is not by key or the key cannot match any entry.
  std::array<std::uint8_t, kMaxKeyLength> key;
  std::size_t key_size = 0;
  bool by_key = false;
};

// The entry a search found.
struct Located {
  std::uint16_t track = 0;       // entry holding the record's data (or the free entry)
  std::uint16_t entry = 0;
  std::uint16_t home_track = 0;  // the record's home entry: its number is reported
  std::uint16_t home_entry = 0;
  bool followed = false;         // home is a moved entry; the data lies at (track, entry)
  std::array<std::byte, kMaxEntryLength> home_bytes{};  // the home entry as found
};

// Sets up the search of record command `cmd` on a validated channel: `key`
// (may be null; it outlives the search) for the commands by key, the record
// number to find (by number) or to start after (by key or in order).
[[nodiscard]] Search search_begin(int chan, Cmd cmd, bool nowait, const char* key, std::uint32_t record_number);

// Locates the packet's record: by number (rdrec, wrrec, delete, wrback), by
// key or in order (rdkey, wrkey, rdkeytfadir). wrkey and wrrec also stop at
// a free entry (the record to write). The buffer then holds the track of
// `out.track` under its index lock. Failures: -3 not found (or an empty or
// deleted entry by number), 1 an overflow entry by number, 2 no further
// record or no room, 4 beyond the file, VURN error 2 a pointer that leads
// nowhere; the marked home entry, if any, is restored.
[[nodiscard]] Result gettrak_locate(Search& s, Located& out);

// Pauses this process's searches have taken for marked entries, all told
// (tests count them: a file that no command is changing needs none).
long gettrak_marked_pauses();

// Readers after taking a moved record's data: whether its home entry is
// still the one the search followed, byte for byte (re-reads the home track).
[[nodiscard]] Result home_unchanged(Search& s, const Located& loc, bool& unchanged);

// The search for room: from the current track (not scanned again), the
// next track with an empty or deleted entry whose record number fits an
// overflow pointer, the search having started on `start_track`. Extends the
// file at its end when the command may. The buffer then holds that track
// and `entry` is the free entry (`found`). `found` false without a failure
// when there is no such entry (the caller reports status 2).
[[nodiscard]] Result gettrak_find_free_slot(Search& s, std::uint16_t start_track, std::uint16_t& track,
                                            std::uint16_t& entry, bool& found);

// Makes sure `track` exists (refreshing the track count, and extending the
// file for wrrec and wrkey): `found` false without a failure when it does
// not.
[[nodiscard]] Result track_exists(Search& s, std::uint32_t track, bool may_extend, bool& found);

// ---- Entries in the track buffer ------------------------------------------

// The E bytes of entry k of the buffered track.
std::span<std::byte> buffer_entry(const Search& s, std::uint32_t entry_index);
EntryState buffer_entry_state(const Search& s, std::uint32_t entry_index);
// Track byte of the record of a live or overflow entry, and its length.
std::uint32_t entry_offset_in_track(std::span<const std::byte> entry);
std::uint32_t entry_record_length(std::span<const std::byte> entry);
// Whether a live or overflow entry's record lies wholly inside the data area.
bool entry_record_in_track(const Search& s, std::span<const std::byte> entry);
// The stored key of an entry (up to and including its last byte).
std::span<const std::byte> entry_key(const Search& s, std::span<const std::byte> entry);

}  // namespace vurn
