/*
 * Searches and edits one node held in memory. An operation on entries decodes the header afresh
 * with layout_of, turns entry numbers into offsets through entry_place, and touches the bytes only
 * if that succeeds; entry 0 is a fixed header field and skips this. The searches rely on entries
 * in ascending key order. Nothing here changes the entry count, so a caller that adds or removes
 * entries must store the new header itself.
 */
#include "interp/saks/saks_node.h"

#include <cstring>

namespace interp::saks {
namespace {

constexpr std::int64_t kEntryArea = kConfigStart - kEntriesStart;
constexpr std::uint8_t kWildcard = '?';

const std::uint8_t* at(ConstNode node, std::int64_t offset) { return node.data() + offset; }

// A count of entries or bytes from a register that cannot name anything
// inside one node.
bool beyond_node(std::int64_t n) { return n < 0 || n > static_cast<std::int64_t>(kNodeBytes); }

// The search length n over the entries 1..count: within the key and X, and
// every compared byte inside the entry area.
bool searchable(const NodeLayout& l, std::int64_t n) {
  if (n < 0 || n > l.key_length || n > static_cast<std::int64_t>(kKeyMax)) return false;
  // Offsets grow with the entry number, so if the last entry fits, all before it do; the search
  // loops therefore use entry_place without testing for -1.
  return l.count == 0 || entry_place(l, l.count, 0, n) >= 0;
}

}  // namespace

std::uint16_t get_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

void put_be16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

std::int64_t NodeLayout::tail_bytes() const {
  switch (kind) {
    case NodeKind::kLeaf: return kRecordBytes;
    case NodeKind::kIndex: return kChildBytes;
    case NodeKind::kNeither: break;
  }
  return 0;
}

NodeLayout layout_of(ConstNode node) {
  NodeLayout l{};
  l.key_length = get_be16(at(node, kKeyLengthAt));
  l.entry_length = get_be16(at(node, kEntryLengthAt));
  l.count = get_be16(at(node, kCountAt));
  if (get_be16(at(node, kLeafFlagAt)) != 0)
    l.kind = NodeKind::kLeaf;
  else if (get_be16(at(node, kIndexFlagAt)) != 0)
    l.kind = NodeKind::kIndex;
  else
    l.kind = NodeKind::kNeither;
  return l;
}

std::int64_t entry_place(const NodeLayout& l, std::int64_t entry, std::int64_t at_byte, std::int64_t bytes) {
  // A header whose lengths exceed the node describes no entry at all.
  if (l.entry_length > kEntryArea || l.key_length > kEntryArea) return -1;
  // Bounding each number first keeps the product below small. The entry is not compared with the
  // count, so the place just after the last entry can be asked for and filled.
  if (entry < 1 || beyond_node(entry) || beyond_node(at_byte) || beyond_node(bytes)) return -1;
  // With entry length 13, byte 10 of entry 3 is at 35 + 2 * 13 + 10 = 71.
  const std::int64_t offset = static_cast<std::int64_t>(kEntriesStart) + (entry - 1) * l.entry_length + at_byte;
  // The end may equal kConfigStart, as it is one past the last byte used.
  if (offset + bytes > static_cast<std::int64_t>(kConfigStart)) return -1;
  return offset;
}

int compare_keys(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if ((a[i] & 0x7F) == kWildcard || (b[i] & 0x7F) == kWildcard) continue;
    // Bytes compare unsigned with bit 7 included, so 0x41 sorts before 0xC1. "A?C" against "ABD"
    // skips the second byte and gives -1 from the third. With n 0 the loop never runs and the keys
    // count as equal.
    if (a[i] != b[i]) return a[i] - b[i];
  }
  return 0;
}

Search find_first(ConstNode node, const std::uint8_t* key, std::int64_t n) {
  const NodeLayout l = layout_of(node);
  Search s;
  if (!searchable(l, n)) {
    s.status = kOutOfRange;
    return s;
  }
  const auto length = static_cast<std::size_t>(n);
  for (std::int64_t i = 1; i <= l.count; ++i) {
    const int c = compare_keys(key, at(node, entry_place(l, i, 0, n)), length);
    if (c == 0) {
      s.found = true;
      s.entry = i;
      return s;
    }
    // The key sorts before entry i, and so before the later ones: with keys AA, CC, EE a search
    // for DD stops at EE and gives entry 2, not found.
    if (c < 0) {
      s.entry = i - 1;
      return s;
    }
  }
  s.entry = l.count;
  return s;
}

Search find_last(ConstNode node, const std::uint8_t* key, std::int64_t n) {
  const NodeLayout l = layout_of(node);
  // Replaced before the check, so the node's own key length must pass it too.
  if (n == 0) n = l.key_length;
  Search s;
  if (!searchable(l, n)) {
    s.status = kOutOfRange;
    return s;
  }
  const auto length = static_cast<std::size_t>(n);
  for (std::int64_t i = l.count; i >= 1; --i) {
    const int c = compare_keys(key, at(node, entry_place(l, i, 0, n)), length);
    if (c == 0) s.found = true;
    // Stops at the last entry not above the key: with AA, CC, CC, EE a search for CC gives entry
    // 3, found, and BB gives entry 1, not found.
    if (c >= 0) {
      s.entry = i;
      return s;
    }
  }
  // The key sorts before every entry, or there are none. Entry 0 is then the leftmost child, which
  // get_child accepts as it stands.
  return s;
}

Search check_node(ConstNode node, const std::uint8_t* key) {
  const NodeLayout l = layout_of(node);
  Search s;
  if (!searchable(l, l.key_length)) {
    s.status = kOutOfRange;
    return s;
  }
  if (l.count > 0) {
    const auto length = static_cast<std::size_t>(l.key_length);
    // One comparison is enough, as the last entry has the highest key. The entry is set to the
    // count whether or not the key is within the node.
    s.found = compare_keys(key, at(node, entry_place(l, l.count, 0, l.key_length)), length) <= 0;
    s.entry = l.count;
  }
  return s;
}

EntryFields read_entry(ConstNode node, std::int64_t entry) {
  EntryFields f;
  if (entry == 0) {
    f.has_child = true;
    f.child = get_be16(at(node, kLeftmostChildAt));
    return f;
  }
  const NodeLayout l = layout_of(node);
  // A key longer than kKeyMax is refused because the caller copies key_length bytes into X, which
  // holds no more.
  const std::int64_t place = l.key_length > static_cast<std::int64_t>(kKeyMax)
                                 ? -1
                                 : entry_place(l, entry, 0, l.key_length + l.tail_bytes());
  if (place < 0) {
    f.status = kOutOfRange;
    return f;
  }
  f.key_at = static_cast<std::size_t>(place);
  f.key_length = l.key_length;
  const std::uint8_t* tail = at(node, place + l.key_length);
  if (l.kind == NodeKind::kLeaf) {
    f.has_record = true;
    // Bytes 01 02 03 give record 66051. A node of neither kind sets neither flag and still returns
    // kOk with its key.
    f.record = static_cast<std::uint32_t>(tail[0] << 16 | tail[1] << 8 | tail[2]);
  } else if (l.kind == NodeKind::kIndex) {
    f.has_child = true;
    f.child = get_be16(tail);
  }
  return f;
}

int get_child(ConstNode node, std::int64_t entry, std::uint16_t* child) {
  if (entry == 0) {
    *child = get_be16(at(node, kLeftmostChildAt));
    return kOk;
  }
  const NodeLayout l = layout_of(node);
  const std::int64_t place = entry_place(l, entry, l.key_length, kChildBytes);
  if (place < 0) return kOutOfRange;
  *child = get_be16(at(node, place));
  return kOk;
}

int write_entry(Node node, std::int64_t entry, const std::uint8_t* key, std::uint32_t record,
                std::uint16_t child) {
  if (entry == 0) {
    put_be16(node.data() + kLeftmostChildAt, child);
    return kOk;
  }
  const NodeLayout l = layout_of(node);
  if (l.key_length > static_cast<std::int64_t>(kKeyMax)) return kOutOfRange;
  // Key and tail are checked as one piece, so an entry is written whole or not at all.
  const std::int64_t place = entry_place(l, entry, 0, l.key_length + l.tail_bytes());
  if (place < 0) return kOutOfRange;
  std::uint8_t* p = node.data() + place;
  std::memcpy(p, key, static_cast<std::size_t>(l.key_length));
  p += l.key_length;
  if (l.kind == NodeKind::kLeaf) {
    // Only the low 24 bits of the record number are stored.
    p[0] = static_cast<std::uint8_t>(record >> 16);
    p[1] = static_cast<std::uint8_t>(record >> 8);
    p[2] = static_cast<std::uint8_t>(record);
  } else if (l.kind == NodeKind::kIndex) {
    put_be16(p, child);
  }
  return kOk;
}

namespace {

// Entries from..count of a node moved to start at entry `to`.
int move_entries(Node node, std::int64_t from, std::int64_t to) {
  const NodeLayout l = layout_of(node);
  if (from < 1 || to < 1) return kOutOfRange;
  // With count 5 and from 3, three entries move. From 6 leaves none to move, which is a success,
  // so a ripple just past the last entry does nothing.
  const std::int64_t moved = l.count - from + 1;
  if (moved <= 0) return kOk;
  const std::int64_t bytes = moved * l.entry_length;
  const std::int64_t source = entry_place(l, from, 0, bytes);
  const std::int64_t target = entry_place(l, to, 0, bytes);
  if (source < 0 || target < 0) return kOutOfRange;
  // Source and target overlap when the shift is smaller than the block, which memcpy does not
  // allow.
  std::memmove(node.data() + target, node.data() + source, static_cast<std::size_t>(bytes));
  return kOk;
}

}  // namespace

int ripple_left(Node node, std::int64_t from, std::int64_t by) {
  if (beyond_node(by)) return kOutOfRange;
  // With count 5, from 3 and by 1, entries 3 to 5 land on 2 to 4 and the old entry 2 is lost.
  return move_entries(node, from, from - by);
}

int ripple_right(Node node, std::int64_t from, std::int64_t by) {
  if (beyond_node(by)) return kOutOfRange;
  // The same block lands on 4 to 6; entry 3 keeps its old bytes until it is written.
  return move_entries(node, from, from + by);
}

int copy_entries(ConstNode source, std::int64_t from, Node target, std::int64_t to, std::int64_t count) {
  if (beyond_node(count) || from < 1 || to < 1) return kOutOfRange;
  const NodeLayout ls = layout_of(source);
  const NodeLayout lt = layout_of(target);
  if (ls.entry_length > kEntryArea) return kOutOfRange;
  const std::int64_t bytes = count * ls.entry_length;
  const std::int64_t from_at = entry_place(ls, from, 0, bytes);
  // The target place is counted in the target's entry length but the size in the source's, so the
  // entries line up only when both lengths agree.
  const std::int64_t to_at = entry_place(lt, to, 0, bytes);
  if (from_at < 0 || to_at < 0) return kOutOfRange;
  std::memcpy(target.data() + to_at, source.data() + from_at, static_cast<std::size_t>(bytes));
  return kOk;
}

bool free_link_empty(ConstNode node) {
  // All six bytes must be 0xFF: a link of four zero bytes and node number 0xFFFF is not an empty
  // list.
  for (std::size_t i = 0; i < kFreeLinkBytes; ++i)
    if (node[kFreeLinkAt + i] != 0xFF) return false;
  return true;
}

// Means something only when free_link_empty is false; an empty list would read as 65535.
std::uint16_t free_link_node(ConstNode node) { return get_be16(node.data() + kFreeNodeAt); }

}  // namespace interp::saks
