/*
 * Pins the hash of keyed files, the reach of a record number, and the order in which a probe reads
 * tracks. The hash turns a key into a number below the modulus. A probe for a key starts on its
 * home track, goes through the key area once, wrapping at the end, and then continues into the
 * overflow tracks behind it. The hash answers are fixed numbers, because another answer would send
 * a lookup to a different place than the one where the record was stored.
 */
#include "vurn/keyed/name_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vurn/format/element_format.h"

namespace vurn {
namespace {

// The hash is part of every stored file: these answers must never change.
static_assert(name_hash("ABC", 3, 10) == 2);
// These two are checked by the compiler, so name_hash has to stay usable in constant expressions.
static_assert(name_hash("A", 1, 7) == 0);

TEST(NameHash, KnownAnswers) {
  struct Case {
    std::string key;
    int key_length;
    std::uint32_t modulus;
    std::int32_t hash;
  };
  const Case cases[] = {
      // h = 630436 before the division, so h / 16 is 39402.
      {"ABC", 3, 10, 2},
      {"ABC", 3, 100000, 39402},
      {"A", 1, 7, 0},
      // Long keys fold the running value; these were worked out by hand from
      // the class and weight tables.
      {"zzzzzzzzzzzzzzzzzzzz", 20, 1000003, 215181},
      {"zzzzzzzzzzzzzzzzzzzz", 20, 10, 6},
      {"~~~~~~~~~~~~~~~~~~~~", 20, 1000003, 865376},
      {"CUSTOMER-00017", 14, 1000003, 873718},
      {"CUSTOMER-00017", 20, 10, 3},
      // Text file names hash their first five characters into 23 chains.
      {"report.txt", 5, 23, 5},
      {"Hello, World!", 5, 23, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " n=" + std::to_string(c.key_length) + " m=" + std::to_string(c.modulus));
    EXPECT_EQ(name_hash(c.key, c.key_length, c.modulus), c.hash);
  }
}

// The running value folded a step at a time, as the hash is defined.
std::int32_t stepwise_hash(const std::string& key, std::uint32_t modulus) {
  // A direct reference for name_hash: it folds after every character that counts, so any quicker
  // folding there has to end on the same value.
  std::int32_t h = 0;
  for (const char c : key) {
    const std::uint8_t k = kHashClass[static_cast<unsigned char>(c) & 0x7F];
    // Characters of class 0 leave h as it is. The other classes count from 1, hence the k - 1 when
    // the weight is looked up.
    if (k == 0) continue;
    h = h * 11 + kHashWeight[k - 1u];
    while (h > kHashFoldAbove) h -= kHashFoldBy;
  }
  // The division has to come before the remainder: 630436 / 16 % 10 is 2, while 630436 % 10 / 16
  // would be 0.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(h / 16) % modulus);
}

TEST(NameHash, FoldsAsTheStepwiseDefinition) {
  // The fixed seed gives the same 20000 keys in every run, so a failure can be repeated. The seed
  // is unsigned, so its overflow wraps in a defined way.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    std::string key;
    // Lengths run from 1 to 20 in turn, up to the key length passed below.
    for (int n = 1 + i % 20; n > 0; --n) {
      seed = seed * 1103515245u + 12345u;
      // The low bits of such a generator repeat quickly, so the bits from 16 up are used. The
      // remainder gives 0x20 to 0x7E, the printable characters.
      key += static_cast<char>(0x20 + (seed >> 16) % 0x5F);
    }
    ASSERT_EQ(name_hash(key, 20, 1000003), stepwise_hash(key, 1000003)) << key;
  }
}

TEST(NameHash, CharactersThatDoNotCountLeaveTheHashAlone) {
  const std::uint32_t m = 1000003;
  const std::int32_t ab = name_hash("AB", 2, m);
  // '@' and the control characters have class 0.
  EXPECT_EQ(name_hash("A@B", 3, m), ab);
  // The literal is split because B is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(name_hash("A\x01\x1f" "B", 4, m), ab);
  // A NUL ends the key early, whatever the key length says.
  EXPECT_EQ(name_hash(std::string("AB\0C", 4), 4, m), ab);
  // Characters are taken by their low 7 bits ("\xC1" is 'A' with bit 7).
  EXPECT_EQ(name_hash("\xC1\xC2", 2, m), ab);
  // Only the first key_length characters count, and never past the key.
  EXPECT_EQ(name_hash("ABCD", 2, m), ab);
  EXPECT_EQ(name_hash("AB", 20, m), ab);
}

TEST(NameHash, EmptyKeyLengthOrModulusGivesZero) {
  EXPECT_EQ(name_hash("ABC", 0, 10), 0);
  EXPECT_EQ(name_hash("ABC", -1, 10), 0);
  // A zero modulus has to be caught before the remainder is taken, which would divide by zero.
  EXPECT_EQ(name_hash("ABC", 3, 0), 0);
  EXPECT_EQ(name_hash("", 3, 10), 0);
}

TEST(NameHash, StaysInsideTheModulusForEveryByte) {
  for (int c = 0; c < 256; ++c) {
    // Where char is signed, values from 128 up become negative here, so this also covers the
    // masking that keeps the class lookup inside its table.
    const std::string key(20, static_cast<char>(c));
    const std::int32_t h = name_hash(key, 20, 7);
    EXPECT_GE(h, 0) << c;
    EXPECT_LT(h, 7) << c;
  }
}

// ---- Addressing by record number ---------------------------------------------

TEST(KeyedAddressing, KeyAreaAlwaysAndOverflowAreaUpToItsUsedPart) {
  struct Case {
    const char* name;
    std::uint32_t record;
    std::uint32_t file_tracks;
    std::uint32_t last_used;
    NumberReach reach;
  };
  // S = 10, key area of 3 tracks.
  const Case cases[] = {
      {"entry 0 of track 0", 0, 3, 0, NumberReach::kInFile},
      {"last entry of the key area", 29, 3, 0, NumberReach::kInFile},
      {"no overflow area: first record behind the key area", 30, 3, 0,
       NumberReach::kTryExtension},
      {"no overflow area: one past that", 31, 3, 0, NumberReach::kBeyondFile},
      {"overflow area, last track half used: inside", 43, 5, 4, NumberReach::kInFile},
      {"overflow area: first empty entry of the last track", 44, 5, 4, NumberReach::kInFile},
      {"overflow area: one past the first empty entry", 45, 5, 4, NumberReach::kBeyondFile},
      {"overflow area: a full earlier overflow track", 35, 5, 4, NumberReach::kInFile},
      {"overflow area, last track full: its last entry", 49, 5, 10, NumberReach::kInFile},
      {"overflow area, last track full: the next record", 50, 5, 10,
       NumberReach::kTryExtension},
      {"overflow area, last track full: one past", 51, 5, 10, NumberReach::kBeyondFile},
      {"overflow area, last track empty", 40, 5, 0, NumberReach::kInFile},
      {"overflow area, last track empty: second entry", 41, 5, 0, NumberReach::kBeyondFile},
  };
  // The limit is the end of the used part: 3 * 10 = 30 without an overflow area, otherwise (tracks
  // - 1) * 10 + last_used. Records below it are in the file, the one at the limit can still be
  // reached, and the next is beyond. Five tracks with 4 entries used give 44, an empty entry in
  // the last track; with 10 used the limit is 50, behind the last track, so the file would have to
  // be extended.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record_number_reach(c.record, 10, 3, c.file_tracks, c.last_used), c.reach);
  }
}

// ---- The probe ----------------------------------------------------------------

using Visit = std::pair<std::uint32_t, std::uint32_t>;  // track, first entry

// The tracks a probe reads until it steps behind a file of file_tracks.
std::vector<Visit> walk(Probe p, std::uint32_t file_tracks) {
  std::vector<Visit> visits;
  // The bound of 100 visits ends the walk if a probe never leaves the file.
  while (p.track < file_tracks && visits.size() < 100) {
    visits.emplace_back(p.track, p.first_entry);
    p = next_probe_track(p);
  }
  visits.emplace_back(p.track, p.first_entry);  // the step behind the file
  return visits;
}

TEST(KeyedProbe, VisitsEveryTrackOnceInTheOrderOfItsMode) {
  struct Case {
    const char* name;
    Probe start;
    std::uint32_t file_tracks;
    std::vector<Visit> visits;
  };
  // Ten entries to a track, so record 25 is entry 5 of track 2 and the search goes on at entry 6.
  const std::uint32_t s = 10;
  // Visits to track 0 begin at entry 1, whatever the mode. A key search resumed after record 23
  // goes on at entry 4 of track 2, then takes tracks 3, 0 and 1 before the overflow area. After
  // record 19 the next track would be home track 2, which was read first, so the search goes
  // straight to overflow track 4.
  const Case cases[] = {
      {"key homed on 7 of 10, two overflow tracks", probe_from_home(7, 10), 12,
       {{7, 0}, {8, 0}, {9, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0},
        {10, 0}, {11, 0}, {12, 0}}},
      {"key homed on track 0 starts at entry 1", probe_from_home(0, 3), 3,
       {{0, 1}, {1, 0}, {2, 0}, {3, 0}}},
      {"one-track key area", probe_from_home(0, 1), 2, {{0, 1}, {1, 0}, {2, 0}}},
      {"sequential from the start skips entry 0 of track 0",
       probe_after_record(ProbeMode::kSequential, 0, s, 3, 0), 4,
       {{0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
      {"sequential after record 25", probe_after_record(ProbeMode::kSequential, 25, s, 3, 0), 4,
       {{2, 6}, {3, 0}, {4, 0}}},
      {"sequential after the last entry of the key area",
       probe_after_record(ProbeMode::kSequential, 29, s, 3, 0), 5, {{3, 0}, {4, 0}, {5, 0}}},
      {"key continued inside its home track",
       probe_after_record(ProbeMode::kByKey, 23, s, 4, 2), 5,
       {{2, 4}, {3, 0}, {0, 1}, {1, 0}, {4, 0}, {5, 0}}},
      {"key continued after the last entry before its home track",
       probe_after_record(ProbeMode::kByKey, 19, s, 4, 2), 6, {{4, 0}, {5, 0}, {6, 0}}},
      {"key continued after the last entry of the key area",
       probe_after_record(ProbeMode::kByKey, 39, s, 4, 1), 5, {{0, 1}, {4, 0}, {5, 0}}},
      {"key homed on 0 continued after the last entry of the key area",
       probe_after_record(ProbeMode::kByKey, 39, s, 4, 0), 5, {{4, 0}, {5, 0}}},
      {"key continued in the overflow area",
       probe_after_record(ProbeMode::kByKey, 45, s, 4, 1), 6, {{4, 6}, {5, 0}, {6, 0}}},
      {"room searched from track 2", next_probe_track(probe_for_room(2, 2, 4)), 5,
       {{3, 0}, {0, 1}, {1, 0}, {4, 0}, {5, 0}}},
      {"room searched again after a move into the overflow area",
       next_probe_track(probe_for_room(2, 4, 4)), 6, {{5, 0}, {6, 0}}},
      {"room in a one-track key area", next_probe_track(probe_for_room(0, 0, 1)), 1, {{1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.start, c.file_tracks), c.visits);
  }
}

TEST(KeyedProbe, FlagsTellWrappedAndOverflowApart) {
  Probe p = probe_from_home(2, 3);
  EXPECT_FALSE(p.wrapped);
  EXPECT_FALSE(p.at_end);
  // Home track 2 is the last of three, so the next track is 0 and wrapped is set while the search
  // is still in the key area.
  p = next_probe_track(p);  // track 0
  EXPECT_TRUE(p.wrapped);
  EXPECT_FALSE(p.at_end);
  // After track 1 comes home track 2, which is not read again; the search moves to track 3 and
  // sets at_end.
  p = next_probe_track(next_probe_track(p));  // 1, then the overflow area
  EXPECT_EQ(p.track, 3u);
  EXPECT_TRUE(p.at_end);

  // A continued search that starts at entry 0 has finished the track before.
  EXPECT_TRUE(probe_after_record(ProbeMode::kByKey, 9, 10, 4, 3).wrapped);
  // With ten entries to a track, record 9 ends track 0, so that search resumes at entry 0 of track
  // 1 with wrapped set. After record 10 it resumes inside track 1, at entry 1, and wrapped stays
  // clear.
  EXPECT_FALSE(probe_after_record(ProbeMode::kByKey, 10, 10, 4, 3).wrapped);
}

TEST(KeyedProbe, NeverWrapsPastTheLastPossibleTrack) {
  // With one entry to a track, record and track numbers are equal, so the next record would lie on
  // track 0xFFFFFFFF. The probe comes out at kMaxTracks instead.
  Probe p = probe_after_record(ProbeMode::kSequential, 0xFFFFFFFEu, 1, 1, 0);
  EXPECT_EQ(p.track, kMaxTracks);
  p = next_probe_track(p);
  // The step has to give a larger number and not wrap to a low track, because a loop such as walk
  // ends only when the track reaches the file's track count.
  EXPECT_GT(p.track, kMaxTracks);
}

}  // namespace
}  // namespace vurn
