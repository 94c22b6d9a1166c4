/*
 * Pins the stored form of a library header and the rules that compare it with the control area. A
 * fresh header is built from a control area and a track count, encoded and decoded back. The check
 * compares a header with those same two inputs, and the rebuild puts them in again, so a damaged
 * header matches afterwards unless the damage is in the magic. Names are kept in an eight-byte
 * field whose end is marked in the bytes themselves.
 */
#include "vurn/format/library_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

using vurn::lib_control_area;
using vurn::library_info;

lib_control_area area_of(std::uint8_t key, std::uint8_t number, const char* name, std::uint8_t installed) {
  lib_control_area area;
  // The header check compares the 7 as well, so the case that damages control byte 1 has to use
  // another value.
  area.control = {key, 7, number};
  area.name = vurn::lib_name_field(name);
  area.installed = installed;
  return area;
}

TEST(LibraryInfo, FreshSectorCarriesTheControlAreaAndDecodesBack) {
  const lib_control_area area = area_of(20, 5, "PAY", 1);
  const library_info info = library_info::fresh(area, 3);
  std::array<std::byte, 256> bytes{};
  info.encode(bytes);
  std::string hex;
  // Comparing the first 40 bytes as one text makes a failure show the whole row. The track count 3
  // sits at offset 36.
  for (std::size_t i = 0; i < 40; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02x ", std::to_integer<unsigned>(bytes[i]));
    hex += cell;
  }
  // control bytes, next free 32 (a name index), "PAY" high-bit, not
  // installed (a fresh header never is), magic, no gaps, 3 tracks.
  EXPECT_EQ(hex,
            "14 07 05 20 00 d0 c1 59 00 00 00 00 00 00 4d 4f 4b 41 4c 20 50 72 6f 67 "
            "72 61 6d 20 4c 69 62 72 61 72 79 00 03 00 00 00 ");
  EXPECT_EQ(library_info::decode(bytes), info);
  // With an index key of 0 next_free is 4, against 32 with key 20.
  EXPECT_EQ(library_info::fresh(area_of(0, 5, "PAY", 0), 3).next_free, 4);
}

TEST(LibraryInfo, HeaderCheckRefusesEveryDisagreementAndRebuildsWhatTheControlAreaKnows) {
  const lib_control_area area = area_of(20, 5, "PAY", 1);
  struct Case {
    const char* name;
    std::function<void(library_info&)> damage;
    std::uint32_t tracks;
    bool matches_after_rebuild;  // the magic and stray bytes are not rebuilt
  };
  const Case cases[] = {
      {"sound header", [](library_info&) {}, 3, true},
      {"track count of another size", [](library_info& i) { i.tracks = 4; }, 3, true},
      {"file grown behind the header's back", [](library_info&) {}, 4, true},
      {"control byte 1", [](library_info& i) { i.control[1] = 8; }, 3, true},
      {"library number", [](library_info& i) { i.control[2] = 6; }, 3, true},
      {"number of 64", [](library_info& i) { i.control[2] = 64; }, 3, true},
      {"index key of 21", [](library_info& i) { i.control[0] = 21; }, 3, true},
      {"installed flag", [](library_info& i) { i.installed = 0; }, 3, true},
      {"other name", [](library_info& i) { i.name = vurn::lib_name_field("PAZ"); }, 3, true},
      {"longer name", [](library_info& i) { i.name = vurn::lib_name_field("PAYROLL"); }, 3, true},
      {"magic", [](library_info& i) { i.magic[20] = 'Y'; }, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    library_info info = library_info::fresh(area, 3);
    // A fresh header has installed at 0 while the area says 1; without this line even the sound
    // header would be refused.
    info.installed = 1;
    c.damage(info);
    // The expected answer hangs on the case's name, so the two texts have to change together.
    const bool sound = std::string(c.name) == "sound header";
    EXPECT_EQ(vurn::libhdr_matches(info, area, c.tracks), sound);
    // In the grown file case nothing is damaged: the header says 3 tracks, the check is given 4,
    // and the rebuild has to store the 4.
    vurn::libhdr_rebuild(info, area, c.tracks);
    EXPECT_EQ(vurn::libhdr_matches(info, area, c.tracks), c.matches_after_rebuild);
  }
  // Bytes behind a name's last byte are not part of it.
  library_info info = library_info::fresh(area, 3);
  info.installed = 1;
  info.name[4] = 0x55;
  EXPECT_TRUE(vurn::libhdr_matches(info, area, 3));
}

TEST(LibraryInfo, NameFieldIsAHighBitNameOfAtMostEightCharacters) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 8> field;
    const char* text;
  };
  // Bit 7 is set on all characters but the last: P is 0x50 and becomes 0xd0, while the closing Y
  // stays 0x59. PAY and PAYROLL therefore differ already in the third byte, 0x59 against 0xd9.
  const Case cases[] = {
      {"PAY", {0xd0, 0xc1, 0x59, 0, 0, 0, 0, 0}, "PAY"},
      {"/SYSLIB", {0xaf, 0xd3, 0xd9, 0xd3, 0xcc, 0xc9, 0x42, 0}, "/SYSLIB"},
      {"ABCDEFGH", {0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0x48}, "ABCDEFGH"},
      {"", {0, 0, 0, 0, 0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vurn::lib_name_field(c.name), c.field);
    char text[9];
    vurn::lib_name_text(c.field, text);
    EXPECT_STREQ(text, c.text);
  }
  // A field without a last byte reads as its eight characters.
  std::array<std::uint8_t, 8> unended;
  // 0xc1 is A with bit 7 set, so no byte marks an end and the field's length has to stop the
  // reading.
  unended.fill(0xc1);
  char text[9];
  vurn::lib_name_text(unended, text);
  EXPECT_STREQ(text, "AAAAAAAA");
}

}  // namespace
