/*
 * Walks the entries of a function-key record and builds the record that blanks a whole group. The
 * walker keeps a view of the caller's bytes, and the entries it hands out point into them, so
 * those bytes must outlive both.
 */
#include "vurn/format/pfk_codec.h"

namespace vurn {

bool pfk_record(std::span<const std::uint8_t> record) {
  return !record.empty() && (record[0] == kPfkDefinitions || record[0] == kPfkLabels);
}

PfkEntries::PfkEntries(std::span<const std::uint8_t> record) : record_(record) {
  if (!record.empty()) type_ = record[0];
  if (record.size() > 1) group_ = record[1];
}

bool PfkEntries::next(PfkEntry* entry) {
  // A record without its end byte ends with its last whole entry.
  if (at_ >= record_.size() || record_[at_] == 0) return false;
  // A key byte in the last position has no second byte behind it.
  if (at_ + 2 > record_.size()) {
    cut_short_ = true;
    at_ = record_.size();
    return false;
  }
  const std::uint8_t second = record_[at_ + 1];
  const std::size_t length = type_ == kPfkLabels ? kPfkLabelBytes : second;
  // Subtracting is sound because the test above left at least two bytes; the entry is handed out
  // only if its data fits whole.
  if (length > record_.size() - at_ - 2) {
    cut_short_ = true;
    at_ = record_.size();
    return false;
  }
  entry->key = record_[at_] + kPfkGroupKeys * group_;
  entry->second = second;
  entry->data = record_.subspan(at_ + 2, length);
  at_ += 2 + length;
  return true;
}

// Definitions take 2 + 10 x 2 + 1 = 23 bytes, labels 2 + 10 x 8 + 1 = 83, both well inside the
// buffer.
std::size_t pfk_clear_record(std::uint8_t type, std::uint8_t group, std::span<std::uint8_t, kPfkRecordMax> out) {
  std::size_t at = 0;
  out[at++] = type;
  out[at++] = group;
  for (int key = 1; key <= kPfkGroupKeys; ++key) {
    out[at++] = static_cast<std::uint8_t>(key);
    if (type == kPfkLabels) {
      out[at++] = kPfkClearAttribute;
      for (std::size_t i = 0; i < kPfkLabelBytes; ++i) out[at++] = ' ';
    } else {
      out[at++] = 0;
    }
  }
  out[at++] = 0;
  return at;
}

}  // namespace vurn
