// The typed records of the system control file "/SCF" as the control-file
// merge rebuilds them. Keys are program or menu names; a key may hold
// several records, read in turn. Strings inside records are high-bit
// strings: every byte but the last has bit 7 set.
//
// COMMON HEAD of program ('[') and menu ('\') records
//   type 1, attributes 2, security name (string), security function 1,
//   description (string)
// PROGRAM RECORD: the head, then the update's bytes (not interpreted).
// MENU RECORD: the head, then three strings, one byte, one string, three
//   bytes, two strings (not interpreted), then the item list: one string
//   per item naming the program or menu it starts, ended by a 0 byte.
// MENU DESCRIPTION RECORDS follow the menu record under its key: '\', the
//   menu record's byte 1, then item descriptions (strings) in item order.
//   The first holds items 1-10 and ends with the one-byte string "C" when
//   it reached ten; the rest go into the next record. The last record ends
//   with a 0 byte, and with a second 0 byte when the menu has exactly ten
//   items.
// Function-key records ('x', 'y') are in vurn/format/pfk_codec.h; they and
// all other types are copied whole.
//
// Every function reads only inside the record it is given and builds
// records of any length; the caller refuses those over kRecordMax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace menumerge {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

inline constexpr std::size_t kRecordMax = 256;
inline constexpr std::uint8_t kProgram = '[';
inline constexpr std::uint8_t kMenu = '\\';
inline constexpr std::size_t kItemsPerRecord = 10;
inline constexpr std::uint8_t kContinued = 'C';
inline constexpr char kMissing[] = "MISSING PROG/MENU RECORD";

// A record the file can hold (at most kRecordMax bytes); the merge refuses
// any other before it writes anything of its key.
inline bool writable(const std::vector<std::uint8_t>& record) { return record.size() <= kRecordMax; }

// ---- High-bit strings ---------------------------------------------------------

// The length of the string at `at` including its last byte; 0 when it
// runs past the record's end.
std::size_t hb_length(View record, std::size_t at);
// A NUL-free text in high-bit form (bit 7 set on every byte, cleared on
// the last); empty text gives a single 0 byte.
Bytes to_high_bit(std::string_view text);
// A high-bit string as plain text (bit 7 removed).
std::string from_high_bit(View string);

// ---- Heads ----------------------------------------------------------------------

// Where the fields of a program or menu head lie.
struct Head {
  std::size_t security_at = 0;     // security name
  std::size_t function_at = 0;     // security function
  std::size_t description_at = 0;  // description
  std::size_t end = 0;             // behind the description
};
std::optional<Head> parse_head(View record);
// The description string of a head (empty when the record has none).
View description(View record);

// A menu record: its head, where the item list starts and the item names.
struct Menu {
  Head head;
  std::size_t items_at = 0;
  std::vector<View> items;  // each a high-bit string inside the record
};
std::optional<Menu> parse_menu(View record);

// ---- Rebuilding -------------------------------------------------------------------

// The update's program record with the security name, function and
// description of the installation's old record; the update's record as it
// is when either cannot be parsed.
Bytes merge_program(View update, View old);
// The update's menu record with the old record's security name, function
// and description, then the update's fields and item names.
Bytes merge_menu(View update, const Menu& parsed, View old);
// A record with its description replaced by `text` in high-bit form.
std::optional<Bytes> with_description(View record, std::string_view text);
// The description records of a menu: `descriptions` (high-bit strings) in
// item order, `attribute` the menu record's byte 1.
std::vector<Bytes> description_records(std::uint8_t attribute, const std::vector<Bytes>& descriptions);

}  // namespace menumerge
