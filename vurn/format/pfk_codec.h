// The function-key records of the system control file "/SCF": key
// definitions ('x') and key labels ('y') stored under one key name, read by
// the interpreter's loader (system routine -240), by the loader keyplant and
// copied by the control-file merge. One decoder walks their entries; the
// download frames they become are in pfk_frame.h.
//
// RECORD (at most 256 bytes, as the library stores it)
//   OFFSET SIZE MEANING
//     0     1   type: 'x' key definitions, 'y' key labels
//     1     1   group g; an entry's key number is its key byte + 10 x g
//     2     ..  entries, until a key byte 0:
//                 key byte   1   1-10 (0 ends the record)
//                 second     1   'x': the length n of the text;
//                                'y': the label's display attribute
//                 data       ..  'x': n bytes of key text (bit 7 ignored);
//                                'y': 6 label characters, whatever the
//                                second byte says
// Frozen: the layout is stored in every installation's "/SCF".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vurn {

inline constexpr std::uint8_t kPfkDefinitions = 'x';
inline constexpr std::uint8_t kPfkLabels = 'y';
inline constexpr std::size_t kPfkRecordMax = 256;
inline constexpr std::size_t kPfkEntriesAt = 2;  // the first entry's offset
inline constexpr int kPfkGroupKeys = 10;         // keys 1-10 in each group
inline constexpr std::size_t kPfkLabelBytes = 6;
// The display attribute of the blank labels that clear a group.
inline constexpr std::uint8_t kPfkClearAttribute = 23;

// True for a record of either kind ('x' or 'y' in byte 0).
bool pfk_record(std::span<const std::uint8_t> record);

struct PfkEntry {
  int key = 0;                         // key byte + 10 x group (may exceed a byte)
  std::uint8_t second = 0;             // 'x': the length byte; 'y': the attribute
  std::span<const std::uint8_t> data;  // the text or the label, inside the record
};

// Walks the entries of one record. Nothing outside the record's bytes is
// read: an entry that the record's end cuts short ends the walk as the key
// byte 0 does, and cut_short() tells the two apart.
class PfkEntries {
 public:
  explicit PfkEntries(std::span<const std::uint8_t> record);

  std::uint8_t type() const { return type_; }
  std::uint8_t group() const { return group_; }
  // The next entry into *entry: true; false at the end of the record.
  bool next(PfkEntry* entry);
  bool cut_short() const { return cut_short_; }

 private:
  std::span<const std::uint8_t> record_;
  std::size_t at_ = kPfkEntriesAt;
  std::uint8_t type_ = 0;
  std::uint8_t group_ = 0;
  bool cut_short_ = false;
};

// The record that clears group `group` of kind `type`: keys 1-10 each with
// an empty definition ('x'), or with six blanks under the attribute
// kPfkClearAttribute ('y'), then the key byte 0. Returns its size.
std::size_t pfk_clear_record(std::uint8_t type, std::uint8_t group, std::span<std::uint8_t, kPfkRecordMax> out);

}  // namespace vurn
