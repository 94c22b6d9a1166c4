/*
 * Pins the stored byte layout of keyed files and libraries, together with the geometry, file
 * positions and lock ranges derived from it. Golden hex strings go through unhex into the
 * decoders, and encoded values come back through hex, so both directions are held against fixed
 * text and not merely against each other. A control area yields a KeyedGeometry, which is then
 * needed to decode track heads and index entries, because it tells how long an entry is and where
 * the data area begins. Decoding and judging are separate steps: an inconsistent control area or a
 * mismatched track 0 head still decodes, and check_valid or check_track0_head reports it. The
 * tests share only constants and helpers, so they do not depend on their order.
 */
#include "vurn/format/element_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

// ---- Fixture helpers ----------------------------------------------------------

// "03 0c 09" -> bytes; blanks are ignored.
std::vector<std::byte> unhex(const std::string& text) {
  // Digits are taken in pairs while both exist, so an odd last digit is dropped without an error
  // and shows up only as a short result. A pair such as "zz" makes stoul throw.
  std::vector<std::byte> bytes;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<std::byte>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string hex(std::span<const std::byte> bytes) {
  std::string text;
  // Room for a blank, two digits and the terminating NUL. The blank is left out before the first
  // byte, which gives the spelling of the golden strings and lets the tests compare plain text.
  char cell[4];
  for (std::byte b : bytes) {
    std::snprintf(cell, sizeof cell, text.empty() ? "%02x" : " %02x",
                  std::to_integer<unsigned>(b));
    text += cell;
  }
  return text;
}

template <class T>
std::string encoded_hex(const T& value) {
  // The length is a constant of the type, which suits the control areas and the track head. An
  // index entry grows with its key, so entry_hex asks the entry for its length at run time.
  std::array<std::byte, T::kEncodedLength> out{};
  value.encode(out);
  return hex(out);
}

std::string entry_hex(const index_entry& e) {
  std::vector<std::byte> out(e.encoded_length());
  // EXPECT and not ASSERT: gtest's fatal checks return without a value and do not compile in a
  // function that returns a string.
  EXPECT_TRUE(e.encode(out));
  return hex(out);
}

KeyedGeometry geometry_of(const file_control_area& area, KeyedKind kind, std::uint64_t tracks) {
  KeyedGeometry g;
  // The file size passed on is that of the given whole tracks plus the control area. A refused
  // geometry marks the test as failed but g is still returned, so later failures in the same test
  // may merely follow from this one.
  EXPECT_EQ(keyed_geometry(area, kind, element_file_size(tracks), g), FormatFault::kOk);
  return g;
}

// Data file, key length 9 (E = 12), 3 index sectors, 10 tracks.
const file_control_area kDataArea = file_control_area::create(3, 12, 9, 10);
// Directory, key length 8 (E = 11), records of 64 bytes: best is 5 index sectors.
const file_control_area kDirArea = file_control_area::create(5, 64, 8, 4);

// ---- File control area --------------------------------------------------------

TEST(ElementCodec, ControlAreaGoldenBytes) {
  struct Case {
    const char* name;
    file_control_area area;
    const char* bytes;
  };
  // Fills fields that are zero in the other cases, so their positions can be told apart. The
  // maximum has two different bytes on purpose: 0x1234 must appear as 34 12, and a swapped order
  // would show.
  file_control_area grown = file_control_area::create(3, 12, 9, 10);
  grown.extension_flags = 1;
  grown.extension_increment = 4;
  grown.extension_maximum = 0x1234;
  grown.option_flags = 1;
  const Case cases[] = {
      {"data file of 10 tracks", kDataArea,
       "03 0c 09 0a 00 f5 ff 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"directory, key 8, records of 64, no hash, 4 tracks", file_control_area::create(5, 64, 0x88, 4),
       "05 40 88 04 00 fb ff 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"directory, key 20, records of 256, 300 tracks", file_control_area::create(3, 0, 20, 300),
       "03 00 14 2c 01 d3 fe 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"extension switched off, increment 4, maximum 0x1234, option bit", grown,
       "03 0c 09 0a 00 f5 ff 01 04 34 12 01 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The track count is stored low byte first and followed by its complement: 300 is 0x012c,
    // stored as 2c 01, and the complement 0xfed3 follows as d3 fe. Checking encode and decode
    // separately against the text catches a mistake made the same way in both, which a round trip
    // would hide.
    EXPECT_EQ(encoded_hex(c.area), c.bytes);
    file_control_area decoded;
    ASSERT_EQ(file_control_area::decode(unhex(c.bytes), decoded), FormatFault::kOk);
    EXPECT_EQ(decoded, c.area);
    EXPECT_TRUE(decoded.check_valid());
  }
}

TEST(ElementCodec, InvalidControlAreaIsReadNotRefused) {
  // Bytes 5-6 do not complement bytes 3-4, and the reserved bytes are dirty.
  const auto bytes = unhex("03 0c 09 0a 00 f4 ff 00 00 00 00 00 aa 00 00 00 00 00 00 bb");
  file_control_area area;
  // Track count 0x000a needs the complement 0xfff5, but 0xfff4 is stored. Decoding must accept
  // this all the same, because the rebuild below still needs bytes 0-2 of the damaged area.
  ASSERT_EQ(file_control_area::decode(bytes, area), FormatFault::kOk);
  EXPECT_FALSE(area.check_valid());
  // Every stored byte survives a rewrite.
  EXPECT_EQ(encoded_hex(area), hex(bytes));
  // The track count comes from the file size instead of bytes 3-4.
  EXPECT_EQ(area.track_count(14), 14u);
  // A valid area answers with its stored 10 although the file has 14 whole tracks. The argument
  // counts only when the complement check fails.
  EXPECT_EQ(kDataArea.track_count(14), 10u);
  // Rebuilding keeps bytes 0-2, takes the previous whole-track count and
  // clears bytes 7-19.
  EXPECT_EQ(encoded_hex(area.rebuilt(14)),
            "03 0c 09 0e 00 f1 ff 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(ElementCodec, ShortInputsAreTruncated) {
  // Apart from the empty span, the inputs are exactly one byte short: 19 of 20 bytes for the two
  // control areas, 6 of 7 for a track head and 11 of 12 for an entry with a 9-byte key. A decoder
  // that checks its length too loosely by one would read past the buffer here.
  const std::vector<std::byte> bytes(kControlAreaSize - 1);
  file_control_area area;
  lib_control_area lib;
  track_head head;
  index_entry entry;
  const KeyedGeometry g = geometry_of(kDataArea, KeyedKind::kDataFile, 10);
  EXPECT_EQ(file_control_area::decode(bytes, area), FormatFault::kTruncated);
  EXPECT_EQ(lib_control_area::decode(bytes, lib), FormatFault::kTruncated);
  EXPECT_EQ(track_head::decode(std::span(bytes).first(6), g, head), FormatFault::kTruncated);
  EXPECT_EQ(index_entry::decode(std::span(bytes).first(11), g, entry), FormatFault::kTruncated);
  EXPECT_EQ(file_control_area::decode({}, area), FormatFault::kTruncated);
}

TEST(ElementCodec, LibraryControlAreaGoldenBytes) {
  lib_control_area lib;
  lib.control = {0x14, 0x00, 0x05};
  // Bit 7 is set on each character but the last, and the first byte without it ends the string: P
  // and A become d0 and c1, while Y stays 59. The rest of the 8-byte field is zero. In the golden
  // text the name starts at byte 5 and the installed flag is byte 13.
  lib.name = {0xd0, 0xc1, 0x59, 0, 0, 0, 0, 0};  // "PAY" as a high-bit string
  lib.installed = 1;
  const char* golden = "14 00 05 00 00 d0 c1 59 00 00 00 00 00 01 00 00 00 00 00 00";
  EXPECT_EQ(encoded_hex(lib), golden);
  lib_control_area decoded;
  ASSERT_EQ(lib_control_area::decode(unhex(golden), decoded), FormatFault::kOk);
  EXPECT_EQ(decoded, lib);
  EXPECT_EQ(decoded.library_number(), 5);
}

TEST(ElementCodec, ExtensionTrackCount) {
  struct Case {
    const char* name;
    std::uint8_t increment;
    std::uint16_t maximum;
    std::uint64_t tracks;
    std::uint32_t added;
  };
  // An increment outside 1 to 8 falls back to 1, and a maximum of 0 means no limit but the 16-bit
  // one. The result is cut to the room that is left: 12 - 11 gives 1 although the increment is 4,
  // and 65535 - 65530 gives 5 instead of 8. Once a limit is passed the answer must be 0; an
  // unsigned difference such as 12 - 13 would wrap to a huge count.
  const Case cases[] = {
      {"increment 0 counts as 1", 0, 0, 10, 1},
      {"increment 9 counts as 1", 9, 0, 10, 1},
      {"increment 8, no maximum", 8, 0, 10, 8},
      {"maximum 12, 11 tracks, increment 4", 4, 12, 11, 1},
      {"maximum reached", 4, 12, 12, 0},
      {"maximum already passed", 4, 12, 13, 0},
      {"never past the last 16-bit track", 8, 0, 65530, 5},
      {"at the last 16-bit track", 8, 0, 65535, 0},
      {"a file longer than 16-bit tracks", 8, 0, 70000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_control_area area = kDataArea;
    area.extension_increment = c.increment;
    area.extension_maximum = c.maximum;
    EXPECT_EQ(extension_track_count(area, c.tracks), c.added);
  }
}

// ---- Geometry -----------------------------------------------------------------

TEST(ElementFormat, DirectoryCapacityAndBestIndexSectors) {
  struct Case {
    std::int32_t sectors, entry_length, record_length, capacity;
  };
  // Index and data area compete for the 32 sectors of a track, and the smaller side decides. With
  // 5 index sectors the index has room for 1273 / 11 = 115 entries, but the remaining 27 sectors
  // hold only 6912 / 64 = 108 records. The 7 bytes missing from the index side are the track head.
  const Case capacities[] = {
      {4, 11, 64, 92},     // min(1017 / 11, 7168 / 64)
      {5, 11, 64, 108},    // min(1273 / 11, 6912 / 64)
      {3, 23, 256, 29},    // min(761 / 23, 7424 / 256)
      {31, 3, 256, 1},
      {1, 23, 1, 10},
      // Impossible geometry holds nothing (and divides by nothing).
      {0, 11, 64, 0},
      {32, 11, 64, 0},
      {3, 0, 64, 0},
      {3, 11, 0, 0},
  };
  for (const Case& c : capacities) {
    SCOPED_TRACE(std::to_string(c.sectors) + "/" + std::to_string(c.entry_length) + "/" +
                 std::to_string(c.record_length));
    EXPECT_EQ(dir_capacity(c.sectors, c.entry_length, c.record_length), c.capacity);
  }
  // The rounded quotient is not enough by itself: 4 sectors hold 92 entries and 5 hold 108, so the
  // next count has to be compared as well. A zero length gives 0 instead of a division by zero.
  EXPECT_EQ(best_index_sectors(11, 64), 5);   // 352 / 75 = 4, but 5 holds more
  EXPECT_EQ(best_index_sectors(23, 256), 3);  // key 20, records of 256
  EXPECT_EQ(best_index_sectors(3, 256), 1);   // 96 / 259 = 0
  EXPECT_EQ(best_index_sectors(0, 256), 0);
  EXPECT_EQ(best_index_sectors(3, 0), 0);
  // The best count never leaves the range a directory can be created with.
  for (std::int32_t e = 3; e <= 23; ++e)
    for (std::int32_t r = 1; r <= 256; ++r) {
      // Entry lengths 3 to 23 are keys of 0 to 20 bytes plus the 3 bytes in front of the key.
      // ASSERT stops at the first bad pair, since one mistake could otherwise print thousands of
      // failures.
      const std::int32_t best = best_index_sectors(e, r);
      ASSERT_GE(best, 1) << e << "/" << r;
      ASSERT_LE(best, 31) << e << "/" << r;
      ASSERT_GE(dir_capacity(best, e, r), 1) << e << "/" << r;
    }
}

TEST(ElementCodec, GeometryOfDataFilesAndDirectories) {
  // A data file takes its entry length from the control area, while a directory stores its record
  // length in that byte and derives the entry length from the key: 8 + 3 = 11. That is why the
  // same area cannot be read without knowing the kind.
  const KeyedGeometry data = geometry_of(kDataArea, KeyedKind::kDataFile, 10);
  EXPECT_EQ(data.entries_per_track, 63);  // (768 - 7) / 12
  EXPECT_EQ(data.index_bytes(), 63u * 12 + 7);
  EXPECT_EQ(data.data_start(), 768u);
  EXPECT_EQ(data.hash_tracks, 10);
  EXPECT_EQ(data.record_length, 0);

  const KeyedGeometry dir = geometry_of(kDirArea, KeyedKind::kDirectory, 4);
  EXPECT_EQ(dir.entry_length, 11);
  EXPECT_EQ(dir.record_length, 64);
  EXPECT_EQ(dir.entries_per_track, 108);

  // Record length 0 stands for 256.
  const KeyedGeometry wide =
      geometry_of(file_control_area::create(3, 0, 20, 2), KeyedKind::kDirectory, 2);
  EXPECT_EQ(wide.record_length, 256);
  EXPECT_EQ(wide.entries_per_track, 29);

  // A file grown from 10 to 14 tracks keeps its key area of 10.
  KeyedGeometry grown;
  ASSERT_EQ(keyed_geometry(kDataArea, KeyedKind::kDataFile, element_file_size(14), grown),
            FormatFault::kOk);
  EXPECT_EQ(grown.hash_tracks, 10);

  // An invalid area takes the key area from the file size.
  file_control_area invalid = kDataArea;
  // Zero is not the complement of 10, so the stored track count no longer counts. The geometry is
  // still accepted, with all 14 tracks of the file as key area.
  invalid.hash_check = 0;
  ASSERT_EQ(keyed_geometry(invalid, KeyedKind::kDataFile, element_file_size(14), grown),
            FormatFault::kOk);
  EXPECT_EQ(grown.hash_tracks, 14);
}

TEST(ElementCodec, UnusableGeometryIsRefused) {
  struct Case {
    const char* name;
    file_control_area area;
    KeyedKind kind;
    std::uint64_t file_size;
  };
  const std::uint64_t ten = element_file_size(10);
  // Each bad value is paired with otherwise fitting ones where that matters: key length 21 comes
  // with entry length 24, which is 21 + 3, so only the key limit can refuse it. Likewise a key
  // area of 11 tracks is refused because the file has 10, and ten - 1 leaves 19 of the 20 control
  // area bytes.
  const Case cases[] = {
      // Record numbers are divided by the entries per track.
      {"no index sectors", file_control_area::create(0, 12, 9, 10), KeyedKind::kDataFile, ten},
      {"no index sectors, directory", file_control_area::create(0, 64, 8, 10),
       KeyedKind::kDirectory, ten},
      {"33 index sectors", file_control_area::create(33, 12, 9, 10), KeyedKind::kDataFile, ten},
      {"directory whose index fills the track", file_control_area::create(32, 64, 8, 10),
       KeyedKind::kDirectory, ten},
      {"key length 21", file_control_area::create(3, 24, 21, 10), KeyedKind::kDataFile, ten},
      {"key length 63, directory", file_control_area::create(3, 64, 63, 10),
       KeyedKind::kDirectory, ten},
      {"entry length not key length + 3", file_control_area::create(3, 11, 9, 10),
       KeyedKind::kDataFile, ten},
      {"entry length 0", file_control_area::create(3, 0, 0, 10), KeyedKind::kDataFile, ten},
      {"key area of 0 tracks", file_control_area::create(3, 12, 9, 0), KeyedKind::kDataFile, ten},
      {"key area longer than the file", file_control_area::create(3, 12, 9, 11),
       KeyedKind::kDataFile, ten},
      {"file without a whole track", kDataArea, KeyedKind::kDataFile, 8191 + 20},
      {"control area cut short", kDataArea, KeyedKind::kDataFile, ten - 1},
      {"empty file", kDataArea, KeyedKind::kDataFile, 0},
      {"library index in a file without a track", kDataArea, KeyedKind::kLibraryIndex, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedGeometry g;
    const FormatFault fault = keyed_geometry(c.area, c.kind, c.file_size, g);
    EXPECT_EQ(fault, FormatFault::kBadGeometry);
    // Callers see the mapped code and not the fault, so the mapping is part of what is pinned
    // here.
    EXPECT_EQ(format_fault_info(fault).vurn_code, VE_FCA_CORRUPT);
  }
}

TEST(ElementCodec, GeometryAcceptsTheLimitsOfCreation) {
  struct Case {
    const char* name;
    file_control_area area;
    KeyedKind kind;
  };
  // The accepted side of the limits above. 32 index sectors pass for a data file even though no
  // sector is left for data, while a directory with 32 is refused, because its capacity would be
  // 0. Bit 6 of the key byte is not part of the key length: 0x40 reads as key length 0, so entries
  // have 3 bytes.
  const Case cases[] = {
      {"1 index sector, key 20", file_control_area::create(1, 23, 20, 1), KeyedKind::kDataFile},
      {"31 index sectors, no key", file_control_area::create(31, 3, 0, 1), KeyedKind::kDataFile},
      {"32 index sectors (no data area)", file_control_area::create(32, 3, 0, 1),
       KeyedKind::kDataFile},
      {"directory with bit 6 of the key byte set", file_control_area::create(1, 1, 0x40, 1),
       KeyedKind::kDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedGeometry g;
    ASSERT_EQ(keyed_geometry(c.area, c.kind, element_file_size(1), g), FormatFault::kOk);
    EXPECT_GE(g.entries_per_track, 1);
    // The head and all entries together must fit into the index sectors. One sector with 23-byte
    // entries holds 249 / 23 = 10 of them and uses 237 of 256 bytes.
    EXPECT_LE(g.index_bytes(), g.index_size());
  }
}

// ---- Track head ---------------------------------------------------------------

TEST(ElementCodec, TrackHeadGoldenBytes) {
  const KeyedGeometry data = geometry_of(kDataArea, KeyedKind::kDataFile, 10);
  const KeyedGeometry dir = geometry_of(kDirArea, KeyedKind::kDirectory, 4);
  const KeyedGeometry wide_no_hash =
      geometry_of(file_control_area::create(3, 0, 0x94, 2), KeyedKind::kDirectory, 2);
  // A free position of 8192 is one past the last byte of the track, so nothing is free. It is
  // stored as 00 20, and the gap flag shows up as bit 6 of byte 4, which turns key length 09 into
  // 49.
  track_head gap = track_head::fresh(data, 0);
  gap.gap_flag = true;
  gap.free_or_entries = 8192;
  track_head later_gap = track_head::fresh(data, 7);
  later_gap.gap_flag = true;

  struct Case {
    const char* name;
    KeyedGeometry g;
    track_head head;
    const char* bytes;
  };
  // Bytes 0-1 hold the free position in a data file, 768 as 00 03 when fresh, but the entries per
  // track in a directory, 108 as 6c 00. Bytes 2-6 repeat the control area's first five bytes on
  // track 0 only; elsewhere they are zero apart from the gap bit.
  const Case cases[] = {
      {"data file, track 0", data, track_head::fresh(data, 0), "00 03 03 0c 09 0a 00"},
      {"data file, other track", data, track_head::fresh(data, 5), "00 03 00 00 00 00 00"},
      {"data file, track 0 full, gap", data, gap, "00 20 03 0c 49 0a 00"},
      {"data file, other track, gap", data, later_gap, "00 03 00 00 40 00 00"},
      {"directory, track 0", dir, track_head::fresh(dir, 0), "6c 00 05 40 08 04 00"},
      {"directory, other track", dir, track_head::fresh(dir, 3), "6c 00 00 00 00 00 00"},
      {"directory of 256-byte records, no hash", wide_no_hash, track_head::fresh(wide_no_hash, 0),
       "1d 00 03 00 94 02 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoded_hex(c.head), c.bytes);
    track_head decoded;
    ASSERT_EQ(track_head::decode(unhex(c.bytes), c.g, decoded), FormatFault::kOk);
    EXPECT_EQ(decoded, c.head);
  }
}

TEST(ElementCodec, FreePositionMustLieInTheDataArea) {
  const KeyedGeometry data = geometry_of(kDataArea, KeyedKind::kDataFile, 10);  // data at 768
  struct Case {
    std::uint16_t free_position;
    FormatFault fault;
  };
  // Both ends of the range are allowed: 768 is an empty data area and 8192 a full one. The values
  // one step outside must be refused, because a record written there would hit the index or the
  // next track.
  const Case cases[] = {
      {767, FormatFault::kBadFreePosition},  // would overwrite the index
      {768, FormatFault::kOk},
      {8191, FormatFault::kOk},
      {8192, FormatFault::kOk},  // track exactly full
      {8193, FormatFault::kBadFreePosition},
      {0, FormatFault::kBadFreePosition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_position);
    track_head head = track_head::fresh(data, 1);
    head.free_or_entries = c.free_position;
    track_head decoded;
    // Encoding does not judge the position, so a bad head can be made with the encoder and the
    // refusal has to come from decode.
    EXPECT_EQ(track_head::decode(unhex(encoded_hex(head)), data, decoded), c.fault);
  }
  // Directories keep their entries per track there, not a position.
  const KeyedGeometry dir = geometry_of(kDirArea, KeyedKind::kDirectory, 4);
  track_head decoded;
  // 0x6c is 108, far below this directory's data area at byte 1280, and must still pass.
  EXPECT_EQ(track_head::decode(unhex("6c 00 00 00 00 00 00"), dir, decoded), FormatFault::kOk);
}

TEST(ElementCodec, Track0HeadMustMatchTheChannel) {
  struct Case {
    const char* name;
    KeyedGeometry g;
    const char* head;
    FormatFault fault;
  };
  const KeyedGeometry data = geometry_of(kDataArea, KeyedKind::kDataFile, 10);
  const KeyedGeometry dir = geometry_of(kDirArea, KeyedKind::kDirectory, 4);
  // A directory of key 8, records of 64, made with 4 index sectors instead
  // of the best 5: the control area alone cannot tell.
  const KeyedGeometry dir4 =
      geometry_of(file_control_area::create(4, 64, 8, 4), KeyedKind::kDirectory, 4);
  const KeyedGeometry wide =
      geometry_of(file_control_area::create(3, 0, 20, 2), KeyedKind::kDirectory, 2);
  // The head repeats parameters that the control area also holds, and a difference in any of them
  // counts as a mismatch. The free position and the gap bit change while a file is in use, so f0
  // 10 and 49 are accepted. For directory dir4 the head agrees with its own geometry, 0x5c = 92
  // entries, and is refused only because 5 sectors would hold more.
  const Case cases[] = {
      {"data file as created", data, "00 03 03 0c 09 0a 00", FormatFault::kOk},
      {"data file with a gap and records", data, "f0 10 03 0c 49 0a 00", FormatFault::kOk},
      {"other index sectors", data, "00 03 04 0c 09 0a 00", FormatFault::kHeadMismatch},
      {"other entry length", data, "00 03 03 0d 09 0a 00", FormatFault::kHeadMismatch},
      {"other key length", data, "00 03 03 0c 08 0a 00", FormatFault::kHeadMismatch},
      {"other hash tracks", data, "00 03 03 0c 09 0b 00", FormatFault::kHeadMismatch},
      {"hash tracks differ in the high byte", data, "00 03 03 0c 09 0a 01",
       FormatFault::kHeadMismatch},
      {"directory as created", dir, "6c 00 05 40 08 04 00", FormatFault::kOk},
      {"directory, other record length", dir, "6c 00 05 41 08 04 00", FormatFault::kHeadMismatch},
      {"directory, wrong entries per track", dir, "6b 00 05 40 08 04 00",
       FormatFault::kHeadMismatch},
      {"directory not at its best index sectors", dir4, "5c 00 04 40 08 04 00",
       FormatFault::kHeadMismatch},
      {"directory, length byte 0 is 256", wide, "1d 00 03 00 14 02 00", FormatFault::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    track_head head;
    // A mismatched head is still a readable one, so decode has to succeed before check_track0_head
    // can be asked.
    ASSERT_EQ(track_head::decode(unhex(c.head), c.g, head), FormatFault::kOk);
    const FormatFault fault = check_track0_head(head, c.g);
    EXPECT_EQ(fault, c.fault);
    if (fault != FormatFault::kOk) {
      EXPECT_EQ(format_fault_info(fault).vurn_code, VE_NOT_INITIALIZED);
    }
  }
}

// ---- Index entries ------------------------------------------------------------

TEST(ElementCodec, IndexEntryStatesAndRoundTrip) {
  // Data file, key length 9: entries of 12 bytes, data area from byte 768.
  const KeyedGeometry g = geometry_of(kDataArea, KeyedKind::kDataFile, 10);
  struct Case {
    const char* bytes;
    EntryState state;
  };
  // The two top bits of byte 0 choose the group: 00 empty or live, 01 moved, 10 overflow or marked
  // home, 11 deleted or reclaimed. Byte 0 alone does not settle the last group: ff ff 00 is
  // deleted and only ff ff ff is reclaimed. Entries must encode back to the same bytes, including
  // bit 5 of bf, which is no part of the sector number.
  const Case cases[] = {
      {"00 00 00 00 00 00 00 00 00 00 00 00", EntryState::kEmpty},
      {"03 00 10 c1 c2 43 00 00 00 00 00 00", EntryState::kLive},
      {"1f 10 f0 c1 c2 43 00 00 00 00 00 00", EntryState::kLive},
      {"40 00 00 c1 c2 43 00 00 00 00 00 00", EntryState::kMoved},
      {"7f ff ff c1 c2 43 00 00 00 00 00 00", EntryState::kMoved},
      {"80 01 40 c1 c2 43 00 00 00 00 00 00", EntryState::kMarkedHome},
      {"83 00 20 c1 c2 43 00 00 00 00 00 00", EntryState::kOverflow},
      {"bf 00 00 c1 c2 43 00 00 00 00 00 00", EntryState::kOverflow},
      {"c3 00 10 c1 c2 43 00 00 00 00 00 00", EntryState::kDeleted},
      {"ff 00 10 c1 c2 43 00 00 00 00 00 00", EntryState::kDeleted},
      {"ff ff 00 c1 c2 43 00 00 00 00 00 00", EntryState::kDeleted},
      {"ff ff ff c1 c2 43 00 00 00 00 00 00", EntryState::kReclaimed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    index_entry e;
    ASSERT_EQ(index_entry::decode(unhex(c.bytes), g, e), FormatFault::kOk);
    EXPECT_EQ(e.state, c.state);
    EXPECT_EQ(entry_hex(e), c.bytes);
  }

  // With both top bits clear, bit 5 must be clear too, since a live entry has only sectors 0 to
  // 31. These 32 values therefore belong to no state.
  for (unsigned byte0 = 0x20; byte0 <= 0x3F; ++byte0) {
    SCOPED_TRACE(byte0);
    std::vector<std::byte> bytes(12);
    bytes[0] = static_cast<std::byte>(byte0);
    index_entry e;
    EXPECT_EQ(index_entry::decode(bytes, g, e), FormatFault::kBadEntryState);
  }
}

TEST(ElementCodec, IndexEntryFieldsAndWriters) {
  const KeyedGeometry g = geometry_of(kDataArea, KeyedKind::kDataFile, 10);
  index_entry e;
  // Byte 0 carries sector 31, byte 1 the offset 16 within it and byte 2 the length 240. The record
  // starts at 7952 in its track and ends at 8192, exactly at the track end.
  ASSERT_EQ(index_entry::decode(unhex("1f 10 f0 c1 c2 43 00 00 00 00 00 00"), g, e),
            FormatFault::kOk);
  EXPECT_EQ(e.sector(), 31u);
  EXPECT_EQ(e.offset_in_track(), 31u * 256 + 16);
  EXPECT_EQ(e.record_length(), 240u);
  EXPECT_EQ(record_offset(2, e.sector(), e.offset_in_sector()), (2 * 32 + 31) * 256 + 16);

  // A moved entry uses the low 6 bits of byte 0 and bytes 1-2 as one 22-bit pointer, high byte
  // first, unlike the low-byte-first counts in the control area. The largest value is 0x3fffff.
  ASSERT_EQ(index_entry::decode(unhex("7f ff fe 00 00 00 00 00 00 00 00 00"), g, e),
            FormatFault::kOk);
  EXPECT_EQ(e.pointer(), kMaxOverflowPointer - 1);

  const std::uint8_t key_size = 9;
  // A length of 256 does not fit into one byte and is stored as 0. The key stays zero until
  // set_key is called.
  EXPECT_EQ(entry_hex(index_entry::live(3, 0, 256, key_size)), "03 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(entry_hex(index_entry::overflow(31, 0x10, 17, key_size)),
            "9f 10 11 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(entry_hex(index_entry::moved(0x2a1b0c, key_size)),
            "6a 1b 0c 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(entry_hex(index_entry::moved(kMaxOverflowPointer, key_size)),
            "7f ff ff 00 00 00 00 00 00 00 00 00");
  EXPECT_TRUE(fits_overflow_pointer(kMaxOverflowPointer));
  EXPECT_FALSE(fits_overflow_pointer(kMaxOverflowPointer + 1));

  // Deleting keeps the low bits and the key; marking keeps bytes 1-2.
  index_entry live = index_entry::overflow(31, 0x10, 17, key_size);
  // The changes below start from 9f 10 11. Deleting sets bit 6 and gives df, marking leaves only
  // 80 in byte 0, and reclaiming overwrites all three bytes. None of the calls alters the entry
  // itself, so each result starts from the same bytes.
  live.set_key("AB");
  EXPECT_EQ(entry_hex(live.deleted()), "df 10 11 c1 42 00 00 00 00 00 00 00");
  EXPECT_EQ(entry_hex(live.marked_home()), "80 10 11 c1 42 00 00 00 00 00 00 00");
  EXPECT_EQ(entry_hex(live.reclaimed()), "ff ff ff c1 42 00 00 00 00 00 00 00");
  // One byte less than the 12 needed: encode must report this and not cut the key.
  std::vector<std::byte> out(11);
  EXPECT_FALSE(live.encode(out));
}

TEST(ElementCodec, RecordsMustLieInsideTheDataAreaOfTheirTrack) {
  const KeyedGeometry g = geometry_of(kDataArea, KeyedKind::kDataFile, 10);  // data at 768
  struct Case {
    const char* name;
    const char* bytes;
    FormatFault fault;
  };
  // The end is start plus length and may equal 8192 but not pass it: 1f 01 ff is 7937 + 255 =
  // 8192, while 1f 01 00 means 256 bytes and ends at 8193. At the other side, 02 ff is byte 767,
  // one before the data area.
  const Case cases[] = {
      {"256 bytes ending exactly at byte 8192", "1f 00 00", FormatFault::kOk},
      {"255 bytes ending at byte 8192", "1f 01 ff", FormatFault::kOk},
      {"ending one byte short of the track end", "1f 00 ff", FormatFault::kOk},
      {"ending one byte past the track end", "1f 01 00", FormatFault::kOutsideTrack},
      {"one byte at the last byte of the track", "1f ff 01", FormatFault::kOk},
      {"two bytes from the last byte of the track", "1f ff 02", FormatFault::kOutsideTrack},
      {"starting at the data area", "03 00 10", FormatFault::kOk},
      {"starting in the index", "02 ff 01", FormatFault::kOutsideTrack},
      {"overflow entry ending exactly at the track end", "9f 00 00", FormatFault::kOk},
      {"overflow entry ending past the track end", "9f 01 00", FormatFault::kOutsideTrack},
      {"overflow entry in the index", "81 00 10", FormatFault::kOutsideTrack},
      {"overflow entry at sector 0 with bit 5 set", "a0 00 10", FormatFault::kOutsideTrack},
      // Only entries that hold data are placed.
      {"deleted entry with a stale position", "c1 00 10", FormatFault::kOk},
      {"marked home entry", "80 ff ff", FormatFault::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = unhex(c.bytes);
    // The table gives only the three position bytes; the zeros added here are an empty key,
    // without which decode would report a truncated entry.
    bytes.resize(g.entry_length);
    index_entry e;
    const FormatFault fault = index_entry::decode(bytes, g, e);
    EXPECT_EQ(fault, c.fault);
    // A deleted or marked entry may keep a stale position, so the bound holds only for the two
    // states that place a record.
    if (fault == FormatFault::kOk &&
        (e.state == EntryState::kLive || e.state == EntryState::kOverflow)) {
      EXPECT_LE(e.offset_in_track() + e.record_length(), kTrackSize);
    }
  }

  // The library's name index keeps its records behind an index that starts
  // at byte 1024: sector 27 lies inside that index.
  std::vector<std::byte> lib(kLibraryIndexGeometry.entry_length);
  lib[0] = std::byte{27};
  lib[2] = std::byte{3};
  index_entry e;
  EXPECT_EQ(index_entry::decode(lib, kLibraryIndexGeometry, e), FormatFault::kOutsideTrack);
  // The index occupies 24 sectors from byte 1024 and ends at 7168, which is the start of sector
  // 28, the first one allowed.
  lib[0] = std::byte{28};
  EXPECT_EQ(index_entry::decode(lib, kLibraryIndexGeometry, e), FormatFault::kOk);
}

TEST(ElementCodec, EntryKeysArePackedAndMatchedAsHighBitStrings) {
  index_entry e = index_entry::live(3, 0, 10, 8);
  e.set_key("ABC");
  EXPECT_EQ(entry_hex(e), "03 00 0a c1 c2 43 00 00 00 00 00");
  // Cutting must also move the end mark: H becomes the last character and is stored as 48 without
  // bit 7. The shorter keys that follow show that set_key clears what a longer key left behind.
  e.set_key("ABCDEFGHIJ");  // cut to the key length
  EXPECT_EQ(entry_hex(e), "03 00 0a c1 c2 c3 c4 c5 c6 c7 48");
  e.set_key("");
  EXPECT_EQ(entry_hex(e), "03 00 0a 00 00 00 00 00 00 00 00");
  // The length is given explicitly, because a string_view made from the bare literal would already
  // stop at the NUL and the case would test nothing.
  e.set_key(std::string_view("AB\0CD", 5));  // the packet key ends at its NUL
  EXPECT_EQ(entry_hex(e), "03 00 0a c1 42 00 00 00 00 00 00");

  struct Case {
    const char* stored;
    std::string_view packet;
    bool match;
  };
  e.set_key("ABC");
  index_entry full = e;
  full.set_key("ABCDEFGH");
  const Case cases[] = {
      {"ABC", "ABC", true},
      {"ABC", "AB", false},    // the stored key goes on
      {"ABC", "ABCD", false},  // the packet key goes on
      {"ABC", "abc", false},
      {"ABC", "ABD", false},
      {"ABC", "", false},
      {"ABC", "\xC1\xC2\x43", false},  // packet characters are not masked
      {"ABCDEFGH", "ABCDEFGH", true},
      {"ABCDEFGH", "ABCDEFGHXYZ", true},  // cut to the key length first
      {"ABCDEFGH", "ABCDEFG", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " vs " + std::string(c.packet));
    // Two prepared entries serve the whole table, and the stored text merely selects one. A new
    // case with another stored key would silently be compared with the full one.
    const index_entry& stored = std::string_view(c.stored) == "ABC" ? e : full;
    EXPECT_EQ(stored.key_matches(c.packet), c.match);
  }

  // A key field that no byte ends is read whole, never past it.
  index_entry endless = index_entry::live(3, 0, 10, 3);
  // All three bytes of the field have bit 7 set, so the string has no end inside it. It must not
  // match ABC, whose last character would be stored as 43, and the search for the end must not run
  // on to the 44.
  endless.key = {0xc1, 0xc2, 0xc3, 0x44};  // the 4th byte lies behind the field
  EXPECT_EQ(endless.key_bytes().size(), 3u);
  EXPECT_FALSE(endless.key_matches("ABC"));
  EXPECT_EQ(e.key_bytes().size(), 3u);
}

TEST(ElementCodec, LeadingUsedEntriesStopAtTheFirstEmptyEntry) {
  const KeyedGeometry g = geometry_of(kDataArea, KeyedKind::kDataFile, 10);
  std::vector<std::byte> index(g.index_size());
  const auto set_byte0 = [&](std::uint32_t k, std::uint8_t v) {
    // The helper writes only byte 0, which is enough to tell an empty entry from a used one. Entry
    // k starts at 7 + 12 * k, behind the track head.
    index[index_entry_offset(k, g.entry_length)] = static_cast<std::byte>(v);
  };
  EXPECT_EQ(leading_used_entries(index, g), 0u);
  for (std::uint32_t k = 0; k < 5; ++k) set_byte0(k, k % 2 ? 0xC3 : 0x03);  // live and deleted
  // Entry 5 stays empty and entry 6 is used, so a plain count of used entries would give 6. The
  // scan must answer 5, and deleted entries count as used.
  set_byte0(6, 0x03);
  EXPECT_EQ(leading_used_entries(index, g), 5u);
  for (std::uint32_t k = 0; k < g.entries_per_track; ++k) set_byte0(k, 0x03);
  EXPECT_EQ(leading_used_entries(index, g), g.entries_per_track);
  // A short buffer is read only as far as it goes.
  EXPECT_EQ(leading_used_entries(std::span(index).first(7 + 3 * 12 + 1), g), 4u);
}

// ---- Lock ranges ----------------------------------------------------------------

TEST(ElementFormat, LockRangesOfATrackTileItWithoutTouchingTheHeaderLock) {
  // Ends are exclusive, so two ranges that merely meet do not overlap. The tiling checks below
  // rely on this.
  const auto end = [](const LockRange& r) { return r.start + r.length; };
  const auto overlaps = [&](const LockRange& a, const LockRange& b) {
    return a.start < end(b) && b.start < end(a);
  };
  for (std::uint32_t sectors = 1; sectors <= kMaxCreatedIndexSectors; ++sectors) {
    for (std::uint32_t track : {0u, 1u, 65534u}) {
      SCOPED_TRACE(std::to_string(sectors) + " index sectors, track " + std::to_string(track));
      const LockRange index = index_lock_range(track, sectors);
      const LockRange data = data_area_lock_range(track, sectors);
      // The index lock leaves out the 7-byte head, then index and data area
      // meet exactly at the end of the index sectors and the track end.
      EXPECT_EQ(index.start, track_offset(track) + 7);
      EXPECT_EQ(end(index), data.start);
      EXPECT_EQ(end(data), track_offset(track + 1));
      EXPECT_FALSE(overlaps(index, kHeaderLockRange));
      // A record in the data area lies under the data-area lock only.
      const LockRange last_record = record_lock_range(record_offset(track, 31, 0), 256);
      EXPECT_FALSE(overlaps(last_record, index));
      EXPECT_EQ(end(last_record), end(data));
    }
  }
  // A sector lock of track 0 reaches over the header lock (the commands
  // release bytes 0-1 again); protection never does.
  EXPECT_TRUE(overlaps(sector_lock_range(0, 0, 32), kHeaderLockRange));
  EXPECT_EQ(sector_lock_range(3, 4, 2), (LockRange{(3 * 32 + 4) * 256, 512}));
  // The range starts behind the two header bytes and ends at 81920, so the control area of a
  // 10-track file is not covered.
  EXPECT_EQ(protection_range(10), (LockRange{2, 10 * 8192 - 2}));
  EXPECT_FALSE(overlaps(protection_range(10), kHeaderLockRange));
  // The library's name index is locked with its head, behind the header.
  EXPECT_EQ(library_index_lock_range(0, 24), (LockRange{1024, 24 * 256}));
  EXPECT_EQ(end(library_index_lock_range(0, 24)), kLibraryIndexGeometry.data_start());
}

TEST(ElementFormat, FileSizeAndControlAreaPosition) {
  // A data file of 10 tracks is 10 * 8192 + 20 bytes; its control area is at
  // the end of its last whole track, also when the file is a little longer.
  EXPECT_EQ(element_file_size(10), 81940u);
  EXPECT_EQ(whole_tracks(81940), 10u);
  EXPECT_EQ(control_area_offset(81940), 81920u);
  // 8191 extra bytes do not make a whole track, so the position stays at 81920. One byte more
  // completes the eleventh track and moves it to 11 * 8192 = 90112.
  EXPECT_EQ(control_area_offset(81920 + 8191), 81920u);
  EXPECT_EQ(control_area_offset(81920 + 8192), 90112u);
}

}  // namespace
}  // namespace vurn
