// Where records of a keyed file live: the key hash `name_hash`, the order in
// which a search visits tracks (key area from the home track, cyclically,
// then the overflow area behind it), addressing by record number and the
// limits of the used part of the file. Pure arithmetic; the engine reads the
// tracks these functions name.
//
// NOTES ON THE PROBE
//  1. The key area is tracks 0 .. hash_tracks-1; the overflow area is every
//     track from hash_tracks to the end of the file, which extension can
//     lengthen. hash_tracks never changes after creation.
//  2. A scan never uses entry 0 of track 0 (first_scan_entry); only
//     addressing by record number reaches it.
//  3. In the key area a search moves to (track + 1) mod hash_tracks; the
//     key area is finished when the next track would be the stop track (by
//     key: the home track, which is never scanned twice; search for room:
//     the track where the command's search for room started) or, in
//     sequence, after track hash_tracks - 1. Once finished, the search goes
//     on from track hash_tracks track by track (at_end).
//  4. A search that continues after record r (r != 0) starts at position
//     r + 1. At entry 0 of a track the wrapped flag is set: the track before
//     it was finished. By key, entry 0 of track hash_tracks wraps to entry 1
//     of track 0, and a wrapped start on the home track means the whole key
//     area was scanned already, so the search starts in the overflow area.
//  5. Track numbers in a probe are 32-bit so that stepping past the last
//     16-bit track is seen by the caller, never wrapped to 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vurn {

// ---- The key hash -----------------------------------------------------------

// Frozen: hash class of each 7-bit character (0: the character is not
// hashed). Home tracks of every stored key, and the chains of every text
// file area index, depend on it.
inline constexpr std::array<std::uint8_t, 128> kHashClass = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x00
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x10
    36, 4,  5,  21, 26, 9,  10, 14, 15, 19, 20, 24, 25, 11, 6,  1,   // 0x20
    60, 2,  57, 5,  47, 15, 27, 35, 10, 52, 31, 29, 30, 34, 35, 46,  // 0x30
    0,  2,  3,  7,  8,  12, 13, 17, 18, 22, 23, 27, 28, 32, 33, 37,  // 0x40
    38, 42, 43, 47, 48, 51, 53, 55, 57, 59, 61, 39, 41, 40, 44, 16,  // 0x50
    39, 4,  5,  9,  10, 14, 15, 19, 20, 24, 25, 29, 30, 34, 35, 39,  // 0x60
    40, 44, 45, 49, 50, 52, 54, 56, 58, 60, 62, 40, 44, 45, 49, 50,  // 0x70
};

// Frozen: weight of hash class k at index k - 1.
inline constexpr std::array<std::int32_t, 62> kHashWeight = {
    1987,  4493,  7202,  7297,  7411,  7499,  7561,  7643,  7723,  7829,   // 1-10
    7919,  8017,  8111,  8219,  8291,  8387,  8501,  8597,  8677,  8741,   // 11-20
    8831,  8929,  9011,  9109,  9199,  9283,  9377,  9439,  9533,  9631,   // 21-30
    9733,  9811,  9887,  10099, 13007, 15971, 19121, 22123, 25303, 28499,  // 31-40
    31721, 34847, 38183, 41507, 44741, 48179, 51487, 51593, 54983, 58237,  // 41-50
    61717, 65267, 68713, 72109, 75619, 79181, 82559, 86197, 89759, 93179,  // 51-60
    96731, 100361,                                                         // 61-62
};

// Frozen with the tables: the running value is folded below this bound.
inline constexpr std::int32_t kHashFoldAbove = 100017887;
inline constexpr std::int32_t kHashFoldBy = 100017886;

namespace hash_detail {
constexpr bool classes_have_weights() {
  for (std::uint8_t k : kHashClass)
    if (k > kHashWeight.size()) return false;
  return true;
}
// h stays at most kHashFoldAbove between characters, so h * 11 + weight
// never leaves 32 bits.
static_assert(static_cast<std::int64_t>(kHashFoldAbove) * 11 + 100361 < INT32_MAX);
}  // namespace hash_detail
static_assert(hash_detail::classes_have_weights());

// The weight of each 7-bit character (0: the character does not count),
// the two tables above in one.
inline constexpr std::array<std::int32_t, 128> kHashWeightByChar = [] {
  std::array<std::int32_t, 128> weights{};
  for (std::size_t c = 0; c < weights.size(); ++c)
    weights[c] = kHashClass[c] == 0 ? 0 : kHashWeight[kHashClass[c] - 1u];
  return weights;
}();

// The hash of the first key_length characters of key (stopping early at a
// NUL or at the end of the view), as (h / 16) mod modulus; 0 when
// key_length < 1 or modulus is 0. Characters are taken by their low 7 bits.
constexpr std::int32_t name_hash(std::string_view key, std::int32_t key_length,
                                 std::uint32_t modulus) {
  if (key_length < 1) return 0;
  std::int32_t h = 0;
  const std::size_t n = static_cast<std::size_t>(key_length) < key.size()
                            ? static_cast<std::size_t>(key_length)
                            : key.size();
  for (std::size_t i = 0; i < n && key[i] != '\0'; ++i) {
    const std::int32_t weight = kHashWeightByChar[static_cast<unsigned char>(key[i]) & 0x7F];
    if (weight == 0) continue;
    h = h * 11 + weight;
    // kHashFoldBy taken away while h is above the bound, in one step.
    if (h > kHashFoldAbove) h -= (h - kHashFoldAbove + kHashFoldBy - 1) / kHashFoldBy * kHashFoldBy;
  }
  if (modulus == 0) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(h / 16) % modulus);
}

// ---- Record numbers ---------------------------------------------------------

struct RecordPosition {
  std::uint32_t track;
  std::uint32_t entry;
  friend constexpr bool operator==(const RecordPosition&, const RecordPosition&) = default;
};

// Track and entry of record number r (also of a moved entry's pointer):
// entry r mod S of track r / S. entries_per_track must be at least 1.
constexpr RecordPosition record_position(std::uint32_t record_number,
                                         std::uint32_t entries_per_track) {
  return {record_number / entries_per_track, record_number % entries_per_track};
}

constexpr std::uint32_t record_number_of(std::uint32_t track_no, std::uint32_t entry_index,
                                         std::uint32_t entries_per_track) {
  return track_no * entries_per_track + entry_index;
}

constexpr bool in_overflow_area(std::uint32_t track_no, std::uint32_t hash_tracks) {
  return track_no >= hash_tracks;
}

// Where addressing by record number lands, against the used part of the
// file.
enum class NumberReach : std::uint8_t {
  kInFile,        // read the record's track
  kTryExtension,  // exactly at the end of the used part: automatic extension may add it
  kBeyondFile,    // status 4
};

// Record number r of a file whose key area is hash_tracks tracks and which
// holds file_tracks whole tracks. A track in the key area is always in the
// file. Behind it the limit is the end of the used part: with an overflow
// area (file_tracks > hash_tracks), the record number of the first empty
// entry of the last track, whose used entries the caller counted
// (leading_used_entries); without one, hash_tracks * S. At exactly the limit,
// extension is tried when the last track is full or there is no overflow
// area; past it, the number is beyond the file. entries_per_track >= 1.
NumberReach record_number_reach(std::uint32_t record_number, std::uint32_t entries_per_track,
                                std::uint32_t hash_tracks, std::uint32_t file_tracks,
                                std::uint32_t last_track_used);

// ---- The probe --------------------------------------------------------------

enum class ProbeMode : std::uint8_t {
  kByKey,       // key search; stops the key area before the home track comes round again
  kSequential,  // record-number order; the key area ends after its last track
  kForRoom,     // search for a free entry; stops before the track the search started on
};

struct Probe {
  ProbeMode mode = ProbeMode::kSequential;
  std::uint32_t hash_tracks = 1;
  std::uint32_t stop_track = 0;   // by key: home track; for room: track the search started on
  std::uint32_t track = 0;        // the track to read
  std::uint32_t first_entry = 0;  // the entry of `track` to start at
  bool wrapped = false;           // the probe has left its first track
  bool at_end = false;            // key area finished; `track` is in the overflow area

  friend constexpr bool operator==(const Probe&, const Probe&) = default;
};

// A key search from the key's home track h = name_hash(key, key length,
// hash_tracks): entry 0 of h (entry 1 when h is 0).
Probe probe_from_home(std::uint32_t home_track, std::uint32_t hash_tracks);

// A key search with record number r != 0 (home_track: the key's hash), or
// a sequential read after record r (any r, home_track unused): position r + 1
// (see note 4).
Probe probe_after_record(ProbeMode mode, std::uint32_t record_number,
                         std::uint32_t entries_per_track, std::uint32_t hash_tracks,
                         std::uint32_t home_track);

// A search for a free entry that moves on from current_track, having started
// on start_track: it is at_end already when current_track lies in the
// overflow area. Call next_probe_track before reading: the current track had
// no room.
Probe probe_for_room(std::uint32_t start_track, std::uint32_t current_track,
                     std::uint32_t hash_tracks);

// The track after p.track (note 3). The caller compares the result's track
// with the file's whole-track count: behind the last track a writing command
// tries extension, anything else ends with status 2.
Probe next_probe_track(const Probe& p);

}  // namespace vurn
