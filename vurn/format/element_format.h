// Byte layout of element files (data files, directories, program libraries,
// resident areas, work files) and the byte ranges that processes lock on
// them. Readers and writers of these files take every size, offset and range
// from here; element_codec.h turns the stored structures into values.
//
// FILE
//   A file of N tracks is N * 8192 + 20 bytes: N tracks of 32 sectors of 256
//   bytes, then the 20-byte file control area at byte N * 8192. The number of
//   whole tracks of a file is its size / 8192 (rounded down); the control
//   area is always read at that many tracks * 8192. Track t starts at byte
//   t * 8192, sector s of track t at (t * 32 + s) * 256. Track numbers are
//   16-bit (0xFFFF stands for "no track" in the engine), so a file has at most
//   65535 tracks. All integers are little-endian.
//
// UNFINISHED TRACK
//   A keyed file grows by one track at a time in two writes (extend.h): the
//   control area at its new place behind the new track first, then the new
//   track over the old control area. A process killed between the two
//   leaves a last track whose first 20 bytes are still a copy of the control
//   area behind it. Such a track is no track yet: readers count the file's
//   tracks without it and the next extension writes it. A real track never
//   begins so: behind track 0 its head's bytes 5-6 are 0, the area's bytes
//   5-6 the complement of hash_tracks, which is below 0xFFFF in any file
//   that can grow.
//
// FILE CONTROL AREA, data variant (data files and directories)
//   OFFSET SIZE MEANING
//        0    1 index sectors per track I (1-31 when created)
//        1    1 data file: index entry length E (key length + 3);
//               directory: record length R (0 = 256)
//        2    1 key byte: bits 0-5 key length (0-20), bit 7 no-hash flag
//               (records not placed by the key hash), bit 6 always 0
//        3    2 hash_tracks: tracks of the key area, the hash modulus; the
//               track count at creation or formatting, kept when the file
//               grows (the tracks behind it are the overflow area)
//        5    2 ones' complement of bytes 3-4; the area is valid only when
//               the two agree. An invalid area is no error: the track count
//               is then the file's whole-track count
//        7    1 extension flags: 0 = automatic extension allowed; bit 0 set
//               when switched off; any non-zero value stops extension
//        8    1 extension increment in tracks, 1-8 (any other value: 1)
//        9    2 maximum tracks for automatic extension, 0 = no maximum
//       11    1 option flags: bit 0 set and read through file parameter 4
//       12    8 zero
//
// FILE CONTROL AREA, library variant (program libraries)
//   OFFSET SIZE MEANING
//        0    3 creator's control bytes: [0] key length of the program-name
//               index (below 21), [1] stored only, [2] library number 0-63
//        3    2 zero
//        5    8 library name, high-bit string (bit 7 set on all bytes but the
//               last); bytes after its last byte are not significant
//       13    1 installed flag
//       14    6 zero
//   Resident areas and work files keep their control area zero.
//
// TRACK HEAD (7 bytes at the start of every track of a data file or
// directory; the library name index keeps its head at byte 1024)
//   OFFSET SIZE TRACK 0                              OTHER TRACKS
//        0    2 data file: free_position             the same, for this track
//               directory: entries per track S
//        2    1 index sectors I                      0
//        3    1 data file: E; directory: R (0=256)   0
//        4    1 key byte as control byte 2, plus     bit 6 gap_flag, others 0
//               bit 6 gap_flag
//        5    2 hash_tracks                          0
//   free_position: first free byte of the track's data area, I * 256 in an
//   empty track, at most 8192. gap_flag: a record of the track was shortened,
//   moved or abandoned, so compaction could win room; compaction clears it.
//
// KEYED TRACK
//   OFFSET            SIZE          MEANING
//        0               7          track head
//        7           S * E          index entries 0 .. S-1, packed
//   7 + S * E  I*256 - 7 - S*E      zero
//   I * 256     8192 - I*256        data area: data files pack variable-length
//                                   records (1-256 bytes) from I*256 up to
//                                   free_position; directories keep record k
//                                   at I*256 + k*R
//   Data file: S = (I*256 - 7) / E. Directory: S = dir_capacity(I, E, R) and
//   I must be best_index_sectors(E, R).
//   Invariant: a record lies wholly inside the data area of its track; the
//   last byte of a record is at most byte 8191 of the track (a record may end
//   exactly at the track end, never beyond it).
//
// INDEX ENTRY (E bytes, entry k of a track at track byte 7 + k * E)
//   OFFSET SIZE MEANING
//        0    1 bits 7-6 state, bits 5-0 high bits of position or pointer
//        1    1 middle byte: byte offset of the record within its sector
//        2    1 low byte: record length (0 = 256) for a record in this track;
//               lowest 8 bits of the pointer of a moved entry
//        3  E-3 key, high-bit string; bytes after its last byte are not
//               significant
//   See kEntryStateRanges for the states. Record number of an entry:
//   track * S + entry index. Byte address of its record:
//   (track * 32 + (byte 0 & 31)) * 256 + byte 1. The scans by key, in
//   sequence and for a free entry never use entry 0 of track 0; only
//   addressing by record number reaches it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vurn {

// ---- Geometry ---------------------------------------------------------------

// Frozen: the track and sector sizes of every element file.
inline constexpr std::uint32_t kSectorSize = 256;
inline constexpr std::uint32_t kSectorsPerTrack = 32;
inline constexpr std::uint32_t kTrackSize = kSectorSize * kSectorsPerTrack;
static_assert(kTrackSize == 8192);

// Track numbers are 16-bit and 0xFFFF means "no track".
inline constexpr std::uint32_t kMaxTracks = 0xFFFF;

// ---- File control area ------------------------------------------------------

// Frozen: the control area trails the last whole track of every element file.
inline constexpr std::uint32_t kControlAreaSize = 20;

// Offsets in the data variant. Frozen: stored in every data file and directory.
inline constexpr std::uint32_t kCaIndexSectors = 0;
inline constexpr std::uint32_t kCaLengthByte = 1;     // E (data file) or R (directory)
inline constexpr std::uint32_t kCaKeyByte = 2;
inline constexpr std::uint32_t kCaHashTracks = 3;
inline constexpr std::uint32_t kCaHashCheck = 5;      // ~hash_tracks
inline constexpr std::uint32_t kCaExtensionFlags = 7;
inline constexpr std::uint32_t kCaExtensionIncrement = 8;
inline constexpr std::uint32_t kCaExtensionMaximum = 9;
inline constexpr std::uint32_t kCaOptionFlags = 11;
inline constexpr std::uint32_t kCaReserved = 12;
inline constexpr std::uint32_t kCaReservedSize = kControlAreaSize - kCaReserved;

// Offsets in the library variant. Frozen: stored in every program library.
inline constexpr std::uint32_t kLcaControlBytes = 0;  // 3 bytes
inline constexpr std::uint32_t kLcaName = 5;
inline constexpr std::uint32_t kLcaNameSize = 8;
inline constexpr std::uint32_t kLcaInstalled = 13;
static_assert(kLcaName + kLcaNameSize == kLcaInstalled && kLcaInstalled < kControlAreaSize);

// Extension increments outside 1-8 count as 1.
inline constexpr std::uint8_t kMaxExtensionIncrement = 8;

// ---- Key byte (control byte 2, head byte 4) ---------------------------------

// Frozen: bit assignment of the key byte.
inline constexpr std::uint8_t kKeyLengthMask = 0x3F;
inline constexpr std::uint8_t kGapFlag = 0x40;     // head byte 4 only
inline constexpr std::uint8_t kNoHashFlag = 0x80;

inline constexpr std::uint8_t kMaxKeyLength = 20;
inline constexpr std::uint8_t kEntryFixedBytes = 3;  // E = key length + 3
inline constexpr std::uint8_t kMaxEntryLength = kMaxKeyLength + kEntryFixedBytes;
inline constexpr std::uint32_t kMaxRecordLength = 256;  // stored as 0
inline constexpr std::uint8_t kMaxCreatedIndexSectors = 31;

// ---- Track head -------------------------------------------------------------

// Frozen: the head of every keyed track.
inline constexpr std::uint32_t kTrackHeadSize = 7;
inline constexpr std::uint32_t kThFreeOrEntries = 0;  // free_position / entries per track
inline constexpr std::uint32_t kThIndexSectors = 2;
inline constexpr std::uint32_t kThLengthByte = 3;
inline constexpr std::uint32_t kThKeyByte = 4;
inline constexpr std::uint32_t kThHashTracks = 5;
static_assert(kThHashTracks + 2 == kTrackHeadSize);

// The program-name index of a library starts behind the library header.
// Frozen: the library header occupies sectors 0-3.
inline constexpr std::uint32_t kLibraryIndexBase = 1024;

// ---- Index entries ----------------------------------------------------------

// Frozen: state bits of entry byte 0.
inline constexpr std::uint8_t kStateMask = 0xC0;
inline constexpr std::uint8_t kStateInTrack = 0x00;   // empty or live
inline constexpr std::uint8_t kStateMoved = 0x40;     // "01": data in an overflow entry
inline constexpr std::uint8_t kStateOverflow = 0x80;  // "10": data of a moved record
inline constexpr std::uint8_t kStateDeleted = 0xC0;   // "11"
inline constexpr std::uint8_t kMarkedHomeByte = 0x80;  // byte 0 of a marked home entry
inline constexpr std::uint8_t kReclaimedByte = 0xFF;   // bytes 0-2 of a reclaimed entry
inline constexpr std::uint8_t kSectorMask = 0x1F;      // sector of a record
inline constexpr std::uint8_t kLowBitsMask = 0x3F;     // bits kept below the state

// A moved entry points at its overflow entry by a 22-bit record number.
inline constexpr std::uint32_t kMaxOverflowPointer = (1u << 22) - 1;

enum class EntryState : std::uint8_t {
  kEmpty,       // never used; free for a new record
  kLive,        // record in this track at sector (byte 0 & 31), byte 1, length byte 2
  kMoved,       // record's data in the overflow entry whose record number is bytes 0-2 & 0x3FFFFF
  kMarkedHome,  // a home entry while its own process changes the record (byte 0 = 0x80)
  kOverflow,    // data of a record whose home entry lies elsewhere; never matched by key
  kDeleted,     // free for a new record; its data still counts as used until compaction
  kReclaimed,   // deleted, data space given back by compaction (bytes 0-2 = FF FF FF)
  kInvalid,     // byte 0 in no state (0x20-0x3F): the index is damaged
};

struct EntryStateRange {
  std::uint8_t first;
  std::uint8_t last;
  EntryState state;
};

// State of an entry by its byte 0. 0xFF is listed as deleted; with bytes 1
// and 2 also 0xFF it is reclaimed (entry_state below). Frozen: stored in the
// index of every keyed track.
inline constexpr std::array<EntryStateRange, 7> kEntryStateRanges = {{
    {0x00, 0x00, EntryState::kEmpty},
    {0x01, 0x1F, EntryState::kLive},
    {0x20, 0x3F, EntryState::kInvalid},
    {0x40, 0x7F, EntryState::kMoved},
    {0x80, 0x80, EntryState::kMarkedHome},
    {0x81, 0xBF, EntryState::kOverflow},
    {0xC0, 0xFF, EntryState::kDeleted},
}};

namespace format_detail {
constexpr bool ranges_cover_all_bytes() {
  unsigned next = 0;
  for (const EntryStateRange& r : kEntryStateRanges) {
    if (r.first != next || r.last < r.first) return false;
    next = r.last + 1u;
  }
  return next == 256;
}
constexpr std::array<EntryState, 256> build_state_by_byte0() {
  std::array<EntryState, 256> table{};
  for (const EntryStateRange& r : kEntryStateRanges)
    for (unsigned b = r.first; b <= r.last; ++b) table[b] = r.state;
  return table;
}
}  // namespace format_detail
static_assert(format_detail::ranges_cover_all_bytes(), "every byte 0 has exactly one state");

inline constexpr std::array<EntryState, 256> kEntryStateByByte0 =
    format_detail::build_state_by_byte0();

constexpr EntryState entry_state(std::uint8_t byte0, std::uint8_t byte1, std::uint8_t byte2) {
  if (byte0 == kReclaimedByte && byte1 == kReclaimedByte && byte2 == kReclaimedByte)
    return EntryState::kReclaimed;
  return kEntryStateByByte0[byte0];
}

// Whether a new record may take the entry (empty, deleted or reclaimed).
constexpr bool entry_is_free(EntryState s) {
  return s == EntryState::kEmpty || s == EntryState::kDeleted || s == EntryState::kReclaimed;
}

// The same by byte 0 alone (a reclaimed entry's byte 0 is a deleted one's):
// the scans for a free entry test nothing else.
constexpr bool free_by_byte0(std::uint8_t byte0) { return byte0 == 0 || byte0 >= kStateDeleted; }

namespace format_detail {
constexpr bool free_by_byte0_agrees() {
  for (unsigned b0 = 0; b0 < 256; ++b0)
    for (const unsigned rest : {0x00u, 0x5Au, 0xFFu}) {
      const auto b = static_cast<std::uint8_t>(b0);
      const auto r = static_cast<std::uint8_t>(rest);
      if (entry_is_free(entry_state(b, r, r)) != free_by_byte0(b)) return false;
    }
  return true;
}
}  // namespace format_detail
static_assert(format_detail::free_by_byte0_agrees());

// ---- Keyed track arithmetic -------------------------------------------------

// Entry length E of a key length.
constexpr std::uint32_t entry_length_for_key(std::uint32_t key_length) {
  return key_length + kEntryFixedBytes;
}

// Entries per track of a data file: S = (I*256 - 7) / E, 0 when E is 0 or
// the index has no room behind the head.
constexpr std::int32_t data_entries_per_track(std::int32_t index_sectors,
                                              std::int32_t entry_length) {
  if (entry_length <= 0) return 0;
  const std::int32_t room = index_sectors * static_cast<std::int32_t>(kSectorSize) -
                            static_cast<std::int32_t>(kTrackHeadSize);
  return room > 0 ? room / entry_length : 0;
}

// How many fixed-length records fit one track with s of its 32 sectors used
// for the index: min((s*256 - 7) / e, ((32 - s) * 256) / r). 0 for a
// geometry that cannot be (a length below 1, s outside 1-31).
constexpr std::int32_t dir_capacity(std::int32_t index_sectors, std::int32_t entry_length,
                                    std::int32_t record_length) {
  if (entry_length < 1 || record_length < 1 || index_sectors < 1 ||
      index_sectors >= static_cast<std::int32_t>(kSectorsPerTrack))
    return 0;
  const std::int32_t by_index = (index_sectors * static_cast<std::int32_t>(kSectorSize) -
                                 static_cast<std::int32_t>(kTrackHeadSize)) /
                                entry_length;
  const std::int32_t by_data =
      (static_cast<std::int32_t>(kSectorsPerTrack) - index_sectors) *
      static_cast<std::int32_t>(kSectorSize) / record_length;
  return std::min(by_index, by_data);
}

// The one index sector count a directory may have: n = 32e / (e + r), or
// n + 1 when that holds more records. 0 when e or r is below 1.
constexpr std::int32_t best_index_sectors(std::int32_t entry_length, std::int32_t record_length) {
  if (entry_length < 1 || record_length < 1) return 0;
  const std::int32_t n =
      static_cast<std::int32_t>(kSectorsPerTrack) * entry_length / (entry_length + record_length);
  return dir_capacity(n + 1, entry_length, record_length) >
                 dir_capacity(n, entry_length, record_length)
             ? n + 1
             : n;
}

// Track byte of index entry k (the same offset in the track buffer, which
// holds the index sectors from the start of the index).
constexpr std::uint32_t index_entry_offset(std::uint32_t entry_index, std::uint32_t entry_length) {
  return kTrackHeadSize + entry_index * entry_length;
}

// The first entry a scan of a track uses: entry 0 of track 0 is never scanned.
constexpr std::uint32_t first_scan_entry(std::uint32_t track_no) { return track_no == 0 ? 1 : 0; }

// File byte of a track, of a sector, and of a record given by its entry's
// sector and byte.
constexpr std::int64_t track_offset(std::uint32_t track_no) {
  return static_cast<std::int64_t>(track_no) * kTrackSize;
}
constexpr std::int64_t sector_offset(std::uint32_t track_no, std::uint32_t sector) {
  return (static_cast<std::int64_t>(track_no) * kSectorsPerTrack + sector) * kSectorSize;
}
constexpr std::int64_t record_offset(std::uint32_t track_no, std::uint32_t sector,
                                     std::uint32_t byte_in_sector) {
  return sector_offset(track_no, sector) + byte_in_sector;
}

// The boundary between the two memory pages of a track (tracks begin at
// multiples of 8192): a kill can cut a write there (see vurn/host/sys_io.h),
// so a change that must be whole lies on one side of it or is written in
// an order that survives the cut.
inline constexpr std::uint32_t kTrackPageBoundary = kTrackSize / 2;
// Whether track bytes [from, to) lie within one page.
constexpr bool within_one_page(std::uint32_t from, std::uint32_t to) {
  return from >= to || from / kTrackPageBoundary == (to - 1) / kTrackPageBoundary;
}

// Whole tracks of a file of this size, and where its control area lies.
constexpr std::uint64_t whole_tracks(std::uint64_t file_size) { return file_size / kTrackSize; }
constexpr std::uint64_t control_area_offset(std::uint64_t file_size) {
  return whole_tracks(file_size) * kTrackSize;
}
// Size of a file of n tracks.
constexpr std::uint64_t element_file_size(std::uint64_t tracks) {
  return tracks * kTrackSize + kControlAreaSize;
}

// Whether the last whole track `track` of a keyed file, beginning with
// `track_start`, is unfinished (see UNFINISHED TRACK): behind track 0 and
// its first kControlAreaSize bytes those of `control_area`.
constexpr bool track_unfinished(std::uint64_t track, std::span<const std::byte> track_start,
                                std::span<const std::byte> control_area) {
  return track > 0 && track_start.size() >= kControlAreaSize && control_area.size() >= kControlAreaSize &&
         std::equal(control_area.begin(), control_area.begin() + kControlAreaSize, track_start.begin());
}

// ---- Lock ranges ------------------------------------------------------------
//
// Element files are shared between processes only through byte-range locks
// on these ranges (fcntl/lockf regions: start, length; length > 0).
//
//   RANGE                                       NAME             HELD
//   bytes 0-1                                   header_lock      shared while the control area is
//                                                                read; exclusive while it is changed
//                                                                or the file grows; a shared one
//                                                                stays while the process protects
//                                                                the file
//   track*8192 + 7, length I*256 - 7            index_lock       exclusive while a process reads or
//   (library: track*8192 + 1024, length I*256)                   changes one track's index
//   the record's own bytes                      record lock      shared, the one locked record of a
//                                                                process (tested by others with a
//                                                                non-waiting exclusive lock)
//   track*8192 + I*256 to the end of the track  data-area lock   exclusive during compaction
//   the sectors of a sector or track read       sector lock      exclusive until written back
//   with lock
//   byte 2 to tracks*8192                       protection       exclusive while a channel protects
//                                                                the file
//
// The header lock overlaps the first two bytes of track 0: a sector or track
// lock taken on track 0 releases bytes 0-1 again, so that it never holds the
// header lock. The index lock of a data file leaves out the 7-byte head, so
// it never touches bytes 0-1 either. Protection starts at byte 2 for the
// same reason and covers every index, record and sector range of the tracks
// it was taken for.

struct LockRange {
  std::int64_t start;
  std::int64_t length;
  friend constexpr bool operator==(const LockRange&, const LockRange&) = default;
};

inline constexpr LockRange kHeaderLockRange{0, 2};

constexpr LockRange index_lock_range(std::uint32_t track_no, std::uint32_t index_sectors) {
  return {track_offset(track_no) + kTrackHeadSize,
          static_cast<std::int64_t>(index_sectors) * kSectorSize - kTrackHeadSize};
}

constexpr LockRange library_index_lock_range(std::uint32_t track_no,
                                             std::uint32_t index_sectors) {
  return {track_offset(track_no) + kLibraryIndexBase,
          static_cast<std::int64_t>(index_sectors) * kSectorSize};
}

// byte_address: the record's file byte (record_offset); length 1-256.
constexpr LockRange record_lock_range(std::int64_t byte_address, std::uint32_t length) {
  return {byte_address, static_cast<std::int64_t>(length)};
}

constexpr LockRange data_area_lock_range(std::uint32_t track_no, std::uint32_t index_sectors) {
  return {track_offset(track_no) + static_cast<std::int64_t>(index_sectors) * kSectorSize,
          static_cast<std::int64_t>(kTrackSize) -
              static_cast<std::int64_t>(index_sectors) * kSectorSize};
}

constexpr LockRange sector_lock_range(std::uint32_t track_no, std::uint32_t sector,
                                      std::uint32_t sector_count) {
  return {sector_offset(track_no, sector), static_cast<std::int64_t>(sector_count) * kSectorSize};
}

constexpr LockRange protection_range(std::uint32_t tracks) {
  return {kHeaderLockRange.length, track_offset(tracks) - kHeaderLockRange.length};
}

}  // namespace vurn
