// The function-key records of "/SCF" and their download frames: the walk
// over a record's entries at its edges, the records that clear a group, and
// the characters of a frame.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vurn/format/pfk_codec.h"
#include "vurn/format/pfk_frame.h"

namespace {

using vurn::PfkEntries;
using vurn::PfkEntry;

// Copies by the string's own length, so zero bytes inside a record survive.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct Walked {
  std::vector<std::string> entries;  // "key/second/data"
  bool cut_short = false;
};

// Whether the record was cut short is asked only after next() has returned false, because the
// answer describes how the walk ended.
Walked walk(const std::vector<std::uint8_t>& record) {
  Walked w;
  PfkEntries entries(record);
  PfkEntry e;
  while (entries.next(&e))
    w.entries.push_back(std::to_string(e.key) + "/" + std::to_string(e.second) + "/" +
                        std::string(e.data.begin(), e.data.end()));
  w.cut_short = entries.cut_short();
  return w;
}

// A key number is the group times ten plus the key byte: group 1 with byte 2 is 12, and group 255
// with byte 10 is 2560. In an 'x' record the second byte is the data length; in a 'y' record it is
// only passed on.
TEST(PfkCodec, EntriesOfARecordAndItsEdges) {
  using S = std::vector<std::string>;
  struct Case {
    const char* what;
    // The explicit counts keep zero bytes that would otherwise end the literal. Literals are split
    // before text such as "AB" because a hex escape would take those letters as further digits.
    std::string record;
    S entries;
    bool cut_short;
  } cases[] = {
      {"definitions of group 1", std::string("x\x01\x02\x02" "AB\x03\x01" "C\x00", 10), {"12/2/AB", "13/1/C"}, false},
      {"an empty definition", std::string("x\x00\x01\x00\x00", 5), {"1/0/"}, false},
      {"a label takes six bytes whatever its second byte says",
       std::string("y\x02\x01\x02" "ABCDEF\x02\x09" "GHIJKL\x00", 19), {"21/2/ABCDEF", "22/9/GHIJKL"}, false},
      {"a record without its end byte", std::string("x\x00\x01\x01Z", 5), {"1/1/Z"}, false},
      {"an entry longer than the record", std::string("x\x00\x01\x01Z\x02\x05" "AB", 9), {"1/1/Z"}, true},
      {"a label cut short", std::string("y\x00\x01\x17" "ABC", 7), {}, true},
      {"a key byte without its second byte", std::string("x\x00\x01", 3), {}, true},
      {"only the type and group", std::string("x\x03", 2), {}, false},
      {"the type alone", "x", {}, false},
      {"a high group", std::string("x\xff\x0a\x01Q\x00", 6), {"2560/1/Q"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked w = walk(bytes(c.record));
    EXPECT_EQ(w.entries, c.entries);
    // A missing end byte is tolerated, but an entry that promises more than is left sets the flag:
    // a length of 5 with two bytes left ends the walk, and the entries before it are kept.
    EXPECT_EQ(w.cut_short, c.cut_short);
  }
  // The first byte alone decides whether this is a key record; an empty one is not.
  EXPECT_TRUE(vurn::pfk_record(bytes("y")));
  EXPECT_FALSE(vurn::pfk_record(bytes("[x")));
  EXPECT_FALSE(vurn::pfk_record({}));
}

TEST(PfkCodec, ClearRecordsBlankTenLabelsAndEmptyTenDefinitions) {
  std::array<std::uint8_t, vurn::kPfkRecordMax> out{};
  const std::size_t labels = vurn::pfk_clear_record('y', 3, out);
  const Walked l = walk({out.begin(), out.begin() + static_cast<std::ptrdiff_t>(labels)});
  ASSERT_EQ(l.entries.size(), 10u);
  // Group 3 covers key bytes 1 to 10, hence keys 31 to 40; the second byte 23 is 0x17.
  EXPECT_EQ(l.entries[0], "31/23/      ");
  EXPECT_EQ(l.entries[9], "40/23/      ");
  EXPECT_EQ(out[labels - 1], 0);

  const std::size_t definitions = vurn::pfk_clear_record('x', 3, out);
  // Type and group, then ten pairs of key byte and zero length, then the end byte: 23 bytes.
  EXPECT_EQ(definitions, 2u + 10 * 2 + 1);
  // The buffer still holds the tail of the longer label record, so the walk must get just the
  // returned number of bytes.
  const Walked d = walk({out.begin(), out.begin() + static_cast<std::ptrdiff_t>(definitions)});
  EXPECT_EQ(d.entries, (std::vector<std::string>{"31/0/", "32/0/", "33/0/", "34/0/", "35/0/", "36/0/", "37/0/",
                                                 "38/0/", "39/0/", "40/0/"}));
}

// Only the first entry of the record is framed. The frame is measured by the returned count, not
// by a NUL.
std::string frame(std::uint8_t type, const std::string& record) {
  const std::vector<std::uint8_t> r = bytes(record);
  PfkEntries entries(r);
  PfkEntry e;
  if (!entries.next(&e)) return "<none>";
  std::array<char, vurn::kPfkFrameMax> out;
  return std::string(out.data(), vurn::pfk_frame(type, e, out));
}

// Each half byte is sent as '0' plus its value, so 10 to 15 become ':' to '?' and key 12 is "0<".
// Length and checksum go low byte first. The length counts key, second byte, data and end byte, so
// a label has 1 + 1 + 6 + 1 = 9. Its checksum is 1 + 23 + 6 x 32 = 216 = 0xD8, sent as "=800". Key
// 270 is 0x10E, so 0x0E is both sent and summed.
TEST(PfkFrame, CharactersOfAFrame) {
  struct Case {
    const char* what;
    std::uint8_t type;
    std::string record;
    std::string chars;
  } cases[] = {
      // Key 12 (group 1, key byte 2) with "AB": length 5, key 0<, length
      // 02, the data, the end byte, checksum 145.
      {"key 12 with AB", 'x', std::string("x\x01\x02\x02" "AB\x00", 7), "\x1b" "FK" "0500" "0<" "02" "4142" "00" "9100"},
      {"data lose bit 7, in the frame and the checksum", 'x', std::string("x\x01\x02\x02\xC1\xC2\x00", 7),
       "\x1b" "FK" "0500" "0<" "02" "4142" "00" "9100"},
      {"an empty definition", 'x', std::string("x\x00\x05\x00\x00", 5), "\x1b" "FK" "0300" "05" "00" "00" "0500"},
      {"a label", 'y', std::string("y\x00\x01\x17" "      \x00", 11),
       "\x1b" "FL" "0900" "01" "17" "202020202020" "00" "=800"},
      {"a key number beyond a byte sends its low byte", 'x', std::string("x\x1a\x0a\x00\x00", 5),
       "\x1b" "FK" "0300" "0>" "00" "00" "0>00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frame(c.type, c.record), c.chars);
  }
}

// The longest entry the walk can give: 255 bytes of 0x7F (longer than a
// stored record holds). The length word and the checksum both need their
// high byte.
TEST(PfkFrame, TheLongestFrameFillsItsBuffer) {
  std::string record = std::string("x\x00\x01\xff", 4) + std::string(255, '\x7f') + std::string(1, '\0');
  const std::string chars = frame('x', record);
  // Escape and two letters 3, length 4, key 2, second byte 2, data 510, end byte 2, checksum 4:
  // 527 characters. A larger frame part needs a larger kPfkFrameMax.
  ASSERT_EQ(chars.size(), vurn::kPfkFrameMax);
  EXPECT_EQ(chars.substr(3, 4), "0201");  // 258 = 0x0102
  // 1 + 255 + 255 x 127 = 32641 = 0x7F81
  EXPECT_EQ(chars.substr(chars.size() - 4), "817?");
  char pair[2];
  EXPECT_EQ(vurn::out_hex_nibbles(0xAF, pair), 2u);
  EXPECT_EQ(std::string(pair, 2), ":?");
}

}  // namespace
