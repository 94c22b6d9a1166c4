// The stored structures of element files (file control area, track head,
// index entry) as plain values with encode/decode, and the geometry a keyed
// file's control area gives its channel. Pure: no I/O, no engine state.
// Layouts and offsets are in element_format.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vurn/format/element_format.h"

namespace vurn {

// ---- Faults -------------------------------------------------------------------

// Why stored bytes were refused. A decoder never trusts a stored length,
// offset or count: whatever would make later code read or write outside its
// track, divide by zero or misplace a record comes back as one of these.
enum class FormatFault : std::uint8_t {
  kOk,
  kTruncated,        // fewer bytes than the structure holds
  kBadGeometry,      // control area: index sectors, key/entry length or track count unusable
  kBadFreePosition,  // head: free_position outside the data area of the track
  kBadEntryState,    // entry byte 0 in no defined state
  kOutsideTrack,     // entry: record not wholly inside the data area of its track
  kHeadMismatch,     // track 0's head disagrees with the control area (bad file)
};

struct FormatFaultInfo {
  FormatFault fault;
  int vurn_code;  // VURN error the engine raises for it (0: none)
  std::string_view what;
};

// Turns a fault into the VURN error of the command that met it.
inline constexpr std::array<FormatFaultInfo, 7> kFormatFaults = {{
    {FormatFault::kOk, 0, "ok"},
    {FormatFault::kTruncated, 3, "structure cut short"},
    {FormatFault::kBadGeometry, 3, "bad geometry"},
    {FormatFault::kBadFreePosition, 3, "free position outside the data area"},
    {FormatFault::kBadEntryState, 3, "index entry in no state"},
    {FormatFault::kOutsideTrack, 3, "record outside its track's data area"},
    {FormatFault::kHeadMismatch, 7, "track head does not match the control area"},
}};

namespace codec_detail {
constexpr bool faults_in_order() {
  for (std::size_t i = 0; i < kFormatFaults.size(); ++i)
    if (static_cast<std::size_t>(kFormatFaults[i].fault) != i) return false;
  return true;
}
}  // namespace codec_detail
static_assert(codec_detail::faults_in_order(), "entry i describes FormatFault i");

constexpr const FormatFaultInfo& format_fault_info(FormatFault f) {
  return kFormatFaults[static_cast<std::size_t>(f)];
}

// ---- File control area ------------------------------------------------------

// The data variant of the 20-byte file control area (data files and
// directories). Every stored byte is kept, so decode then encode gives the
// same bytes back, also for an area whose check does not hold.
struct file_control_area {
  static constexpr std::size_t kEncodedLength = kControlAreaSize;

  std::uint8_t index_sectors = 0;        // byte 0
  std::uint8_t length_byte = 0;          // byte 1: E (data file) or R, 0 = 256 (directory)
  std::uint8_t key_byte = 0;             // byte 2: key length, no-hash flag
  std::uint16_t hash_tracks = 0;         // bytes 3-4
  std::uint16_t hash_check = 0;          // bytes 5-6: ~hash_tracks when valid
  std::uint8_t extension_flags = 0;      // byte 7: 0 = automatic extension allowed
  std::uint8_t extension_increment = 0;  // byte 8
  std::uint16_t extension_maximum = 0;   // bytes 9-10: 0 = none
  std::uint8_t option_flags = 0;         // byte 11
  std::array<std::uint8_t, kCaReservedSize> reserved{};  // bytes 12-19

  // A fresh valid area: the three control bytes, the track count and its
  // complement; extension allowed, increment 1 (stored 0), no maximum.
  static constexpr file_control_area create(std::uint8_t byte0, std::uint8_t byte1,
                                            std::uint8_t byte2, std::uint16_t tracks) {
    file_control_area area;
    area.index_sectors = byte0;
    area.length_byte = byte1;
    area.key_byte = byte2;
    area.hash_tracks = tracks;
    area.hash_check = static_cast<std::uint16_t>(~tracks);
    return area;
  }

  constexpr bool check_valid() const {
    return hash_tracks == static_cast<std::uint16_t>(~hash_check);
  }
  constexpr std::uint8_t key_length() const { return key_byte & kKeyLengthMask; }
  constexpr bool no_hash() const { return (key_byte & kNoHashFlag) != 0; }

  // Tracks of the key area: bytes 3-4 when the area is valid, else the
  // whole-track count of the file.
  constexpr std::uint32_t track_count(std::uint64_t whole_track_count) const {
    if (check_valid()) return hash_tracks;
    return whole_track_count > kMaxTracks ? kMaxTracks
                                          : static_cast<std::uint32_t>(whole_track_count);
  }

  // The area to write back when this one is invalid: rebuilt from bytes 0-2
  // and the whole-track count the file had before the change.
  constexpr file_control_area rebuilt(std::uint16_t previous_tracks) const {
    return create(index_sectors, length_byte, key_byte, previous_tracks);
  }

  constexpr bool auto_extension_allowed() const { return extension_flags == 0; }
  // Tracks one extension step adds: byte 8 when 1-8, else 1.
  constexpr std::uint32_t increment_tracks() const {
    return extension_increment >= 1 && extension_increment <= kMaxExtensionIncrement
               ? extension_increment
               : 1;
  }

  void encode(std::span<std::byte, kEncodedLength> out) const;
  // Only a short input is refused: an invalid check is a state of the area
  // (check_valid), not a decoding failure.
  [[nodiscard]] static FormatFault decode(std::span<const std::byte> in, file_control_area& out);

  friend constexpr bool operator==(const file_control_area&, const file_control_area&) = default;
};

// How many tracks automatic extension adds to a file of whole_track_count
// tracks: the increment, cut to the maximum in bytes 9-10 when that is set
// (0 at or past it) and to the 16-bit track limit. Does not look at byte 7.
std::uint32_t extension_track_count(const file_control_area& area,
                                    std::uint64_t whole_track_count);

// The library variant of the file control area.
struct lib_control_area {
  static constexpr std::size_t kEncodedLength = kControlAreaSize;

  std::array<std::uint8_t, 3> control{};           // bytes 0-2; [2] library number
  std::array<std::uint8_t, 2> zero_3{};            // bytes 3-4
  std::array<std::uint8_t, kLcaNameSize> name{};   // bytes 5-12, high-bit string
  std::uint8_t installed = 0;                      // byte 13
  std::array<std::uint8_t, 6> zero_14{};           // bytes 14-19

  constexpr std::uint8_t library_number() const { return control[2]; }

  void encode(std::span<std::byte, kEncodedLength> out) const;
  // Decodes the bytes of any element's control area (listings read them for
  // every element); only a short input is refused. The library code checks
  // the control bytes against the library header.
  [[nodiscard]] static FormatFault decode(std::span<const std::byte> in, lib_control_area& out);

  friend constexpr bool operator==(const lib_control_area&, const lib_control_area&) = default;
};

// ---- Keyed geometry ---------------------------------------------------------

enum class KeyedKind : std::uint8_t {
  kDataFile,      // variable-length records, E from control byte 1
  kDirectory,     // fixed records of R bytes, E = key length + 3
  kLibraryIndex,  // the program-name index of a program library
};

// The layout of a keyed file's tracks as its channel keeps it. Made only by
// keyed_geometry (or kLibraryIndexGeometry), which guarantees:
//   1 <= index_sectors <= 32, key_length <= 20, entry_length == key_length + 3,
//   entries_per_track >= 1 and 7 + S*E fits the index sectors,
//   hash_tracks >= 1, record_length 1-256 for fixed records.
struct KeyedGeometry {
  KeyedKind kind = KeyedKind::kDataFile;
  std::uint8_t index_sectors = 0;      // I
  std::uint8_t key_length = 0;
  std::uint8_t entry_length = 0;       // E
  bool no_hash = false;                // records not placed by the key hash
  std::uint16_t record_length = 0;     // R of fixed-record files; 0 for data files
  std::uint16_t entries_per_track = 0; // S
  std::uint16_t hash_tracks = 0;       // key area, the hash modulus
  std::uint16_t index_base = 0;        // track byte where the index starts (library: 1024)

  constexpr bool fixed_records() const { return kind != KeyedKind::kDataFile; }
  // Track byte where the data area starts.
  constexpr std::uint32_t data_start() const {
    return index_base + static_cast<std::uint32_t>(index_sectors) * kSectorSize;
  }
  // Bytes of head plus index entries (the channel's "index bytes").
  constexpr std::uint32_t index_bytes() const {
    return static_cast<std::uint32_t>(entry_length) * entries_per_track + kTrackHeadSize;
  }
  // Bytes of the index sectors (what is read to search a track).
  constexpr std::uint32_t index_size() const {
    return static_cast<std::uint32_t>(index_sectors) * kSectorSize;
  }
  // Record number of entry k of a track.
  constexpr std::uint32_t record_number(std::uint32_t track_no, std::uint32_t entry_index) const {
    return track_no * entries_per_track + entry_index;
  }

  friend constexpr bool operator==(const KeyedGeometry&, const KeyedGeometry&) = default;
};

// The geometry of a data file or directory from its control area and the
// size of its file, as a channel takes it at open. kBadGeometry (VURN error 3)
// unless: the file holds at least one whole track and its control area;
// 1 <= I <= 32; key length <= 20; a data file's E is key length + 3; at least
// one entry fits a track; the key area (bytes 3-4 of a valid area, else the
// whole tracks) is at least 1 track and lies inside the file.
[[nodiscard]] FormatFault keyed_geometry(const file_control_area& area, KeyedKind kind,
                                         std::uint64_t file_size, KeyedGeometry& out);

// The fixed geometry through which record commands reach a library's
// program-name index: 24 index sectors from byte 1024, keys of 20, 257
// entries of 3-byte records per track, no hash, one key-area track.
inline constexpr KeyedGeometry kLibraryIndexGeometry = {
    KeyedKind::kLibraryIndex, 24, kMaxKeyLength, kMaxEntryLength, true, 3, 257, 1,
    kLibraryIndexBase};
static_assert(kLibraryIndexGeometry.index_bytes() == 5918);
static_assert(kLibraryIndexGeometry.data_start() + 257 * 3 <= kTrackSize);

// ---- Track head -------------------------------------------------------------

struct track_head {
  static constexpr std::size_t kEncodedLength = kTrackHeadSize;

  // bytes 0-1: free_position (data file) or entries per track (directory)
  std::uint16_t free_or_entries = 0;
  std::uint8_t index_sectors = 0;  // byte 2, track 0 only
  std::uint8_t length_byte = 0;    // byte 3, track 0 only: E or R (0 = 256)
  std::uint8_t key_byte = 0;       // byte 4 without the gap flag: key length, no-hash (track 0)
  bool gap_flag = false;           // byte 4 bit 6
  std::uint16_t hash_tracks = 0;   // bytes 5-6, track 0 only

  // The head of a freshly formatted track: data files free_position = I*256,
  // directories and the library index S; track 0 also carries the geometry.
  static constexpr track_head fresh(const KeyedGeometry& g, std::uint32_t track_no) {
    track_head head;
    head.free_or_entries = static_cast<std::uint16_t>(
        g.kind == KeyedKind::kDataFile ? g.data_start() : g.entries_per_track);
    if (track_no == 0) {
      head.index_sectors = g.index_sectors;
      head.length_byte = static_cast<std::uint8_t>(
          g.kind == KeyedKind::kDataFile ? g.entry_length : g.record_length & 0xFF);
      head.key_byte = static_cast<std::uint8_t>(g.key_length | (g.no_hash ? kNoHashFlag : 0));
      head.hash_tracks = g.hash_tracks;
    }
    return head;
  }

  void encode(std::span<std::byte, kEncodedLength> out) const;
  // The fields as stored, unchecked (what first-access validation compares).
  static track_head parse(std::span<const std::byte, kEncodedLength> in);
  // Refuses a short input, and for data files a free_position outside
  // [data start, 8192] (a record placed there would overwrite the index or
  // run off the track).
  [[nodiscard]] static FormatFault decode(std::span<const std::byte> in, const KeyedGeometry& g,
                                          track_head& out);

  friend constexpr bool operator==(const track_head&, const track_head&) = default;
};

// Formats whole tracks as a keyed file's creation does: the fresh head of
// each track in `tracks` (tracks `first_track` on, from a track's start).
// The bytes behind the heads are the caller's to zero.
void encode_fresh_heads(const KeyedGeometry& g, std::uint32_t first_track, std::span<std::byte> tracks);

// First-access comparison of track 0's head with the channel's geometry:
// kHeadMismatch (VURN error 7, the bad-file flag) when the index sectors,
// length byte (E, or R with 0 for 256), key length or hash_tracks differ, a
// data file's E - 3 is not its key length, or a directory's I is not
// best_index_sectors(E, R) or its entries per track not dir_capacity(I, E, R).
[[nodiscard]] FormatFault check_track0_head(const track_head& head, const KeyedGeometry& g);

// ---- Index entry ------------------------------------------------------------

// The overflow pointer of a moved entry: bits 21-16 in the low bits of byte
// 0 (below the state bits), bits 15-8 in byte 1, bits 7-0 in byte 2.
struct MovedEntryHead {
  std::uint8_t byte0 = 0;  // kStateMoved | pointer bits 21-16
  std::uint8_t byte1 = 0;
  std::uint8_t byte2 = 0;
};
// pointer must be at most kMaxOverflowPointer (fits_overflow_pointer).
constexpr MovedEntryHead encode_overflow_pointer(std::uint32_t pointer) {
  return {static_cast<std::uint8_t>(kStateMoved | ((pointer >> 16) & kLowBitsMask)),
          static_cast<std::uint8_t>((pointer >> 8) & 0xFF), static_cast<std::uint8_t>(pointer & 0xFF)};
}
constexpr std::uint32_t decode_overflow_pointer(std::uint8_t byte0, std::uint8_t byte1, std::uint8_t byte2) {
  return static_cast<std::uint32_t>(byte0 & kLowBitsMask) << 16 | static_cast<std::uint32_t>(byte1) << 8 | byte2;
}

// Where a live or overflow entry's record lies in its track, from the
// entry's stored bytes: the sector in the low bits of byte 0, the offset in
// that sector in byte 1, the length in byte 2 (0 = 256).
constexpr std::uint32_t decode_record_offset(std::uint8_t byte0, std::uint8_t byte1) {
  return static_cast<std::uint32_t>(byte0 & kSectorMask) * kSectorSize + byte1;
}
constexpr std::uint32_t decode_record_length(std::uint8_t byte2) {
  return byte2 == 0 ? kMaxRecordLength : byte2;
}

struct index_entry {
  EntryState state = EntryState::kEmpty;
  std::uint8_t low_bits = 0;   // byte 0 bits 5-0 (sector, or pointer bits 21-16)
  std::uint8_t byte1 = 0;      // byte offset in the sector, or pointer bits 15-8
  std::uint8_t byte2 = 0;      // length (0 = 256), or pointer bits 7-0
  std::uint8_t key_size = 0;   // stored key field width: E - 3
  std::array<std::uint8_t, kMaxKeyLength> key{};  // high-bit key, key_size bytes used

  // Live and overflow entries: where the record lies in its track.
  constexpr std::uint32_t sector() const { return low_bits & kSectorMask; }
  constexpr std::uint32_t offset_in_sector() const { return byte1; }
  constexpr std::uint32_t offset_in_track() const { return decode_record_offset(low_bits, byte1); }
  constexpr std::uint32_t record_length() const { return decode_record_length(byte2); }
  // Moved entries: record number of the overflow entry holding the data.
  constexpr std::uint32_t pointer() const { return decode_overflow_pointer(low_bits, byte1, byte2); }
  // The stored key up to and including its last byte (the first with bit 7
  // clear); the whole field when no byte ends it.
  std::span<const std::uint8_t> key_bytes() const;

  // Entries as the writers make them. key_size is the file's E - 3; keys are
  // set with set_key. A record's sector is in the data area, never 0 (a live
  // entry of sector 0 would read back as empty); length 256 is stored as 0.
  static constexpr index_entry live(std::uint32_t sector, std::uint32_t offset,
                                    std::uint32_t length, std::uint8_t key_size) {
    return in_track(EntryState::kLive, sector, offset, length, key_size);
  }
  static constexpr index_entry overflow(std::uint32_t sector, std::uint32_t offset,
                                        std::uint32_t length, std::uint8_t key_size) {
    return in_track(EntryState::kOverflow, sector, offset, length, key_size);
  }
  // pointer must be at most kMaxOverflowPointer (fits_overflow_pointer).
  static constexpr index_entry moved(std::uint32_t pointer, std::uint8_t key_size) {
    const MovedEntryHead head = encode_overflow_pointer(pointer);
    index_entry e;
    e.state = EntryState::kMoved;
    e.low_bits = static_cast<std::uint8_t>(head.byte0 & kLowBitsMask);
    e.byte1 = head.byte1;
    e.byte2 = head.byte2;
    e.key_size = key_size;
    return e;
  }
  // Deleting keeps the low bits of byte 0, bytes 1-2 and the key.
  constexpr index_entry deleted() const {
    index_entry e = *this;
    e.state = EntryState::kDeleted;
    return e;
  }
  // Marking keeps bytes 1-2 and the key; byte 0 becomes exactly 0x80.
  constexpr index_entry marked_home() const {
    index_entry e = *this;
    e.state = EntryState::kMarkedHome;
    e.low_bits = 0;
    return e;
  }
  constexpr index_entry reclaimed() const {
    index_entry e = *this;
    e.state = EntryState::kReclaimed;
    e.low_bits = kLowBitsMask;
    e.byte1 = kReclaimedByte;
    e.byte2 = kReclaimedByte;
    return e;
  }

  // Stores a packet key cut to key_size characters as a high-bit string
  // (an empty key as one 0 byte); the rest of the field becomes 0.
  void set_key(std::string_view packet_key);
  // The key search's rule: the packet key cut to key_size characters equals
  // the stored bytes with bit 7 cleared, and ends exactly where the stored
  // key ends (its byte with bit 7 clear).
  bool key_matches(std::string_view packet_key) const;

  // Writes bytes 0-2 and the key field: kEncodedLength() bytes; false and
  // nothing written when out is shorter.
  constexpr std::size_t encoded_length() const { return kEntryFixedBytes + key_size; }
  [[nodiscard]] bool encode(std::span<std::byte> out) const;
  // Reads an entry of E = g.entry_length bytes. Refuses a short input, a
  // byte 0 in no state, and a live or overflow entry whose record does not
  // lie wholly inside the data area of the track (start at or behind
  // g.data_start(), end at or before byte 8192). A moved entry's pointer is
  // not checked against the file here: the caller knows the file's size.
  [[nodiscard]] static FormatFault decode(std::span<const std::byte> in, const KeyedGeometry& g,
                                          index_entry& out);

  friend constexpr bool operator==(const index_entry&, const index_entry&) = default;

 private:
  static constexpr index_entry in_track(EntryState state, std::uint32_t sector,
                                        std::uint32_t offset, std::uint32_t length,
                                        std::uint8_t key_size) {
    index_entry e;
    e.state = state;
    e.low_bits = static_cast<std::uint8_t>(sector & kSectorMask);
    e.byte1 = static_cast<std::uint8_t>(offset & 0xFF);
    e.byte2 = static_cast<std::uint8_t>(length & 0xFF);  // 256 is stored as 0
    e.key_size = key_size;
    return e;
  }
};

constexpr bool fits_overflow_pointer(std::uint32_t record_number) {
  return record_number <= kMaxOverflowPointer;
}

// Entries of an index counted from entry 0 while they are not empty: the
// used part of the last track when addressing by number past the key area.
// index holds the index sectors of one track.
std::uint32_t leading_used_entries(std::span<const std::byte> index, const KeyedGeometry& g);

}  // namespace vurn
