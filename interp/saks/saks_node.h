// SAKS nodes: one 8192-byte track of a SAKS key file, its layout, and the
// operations on one node that move no track (searching, reading and
// writing entries, shifting them). Every operation checks the bytes it
// touches against the node's entry area before it touches any, so a node
// with a damaged header is refused (status 6), never read or written out
// of place.
//
// NODE (numbers high byte first)
// OFFSET SIZE MEANING
//    0     2  key length
//    2     2  non-zero: a leaf; its entries end in a 3-byte record number
//    4     2  non-zero (and 2-3 zero): an index node; its entries end in a
//             2-byte child node number
//    6     2  entry length
//   22     2  child of entry 0 (the leftmost child)
//   25     2  number of entries
//    0    35  the header, as Read Header and Write Node move it
//   35     -  entries 1..count, entry length bytes each: the key, then the
//             record number or the child
// 7936   256  configuration area
// 8176     6  the free list: in node 0 its head, in a free node the link to
//             the next; bytes 8180-8181 the node number; six bytes 0xFF
//             mean an empty list
//
// Frozen: stored in every SAKS file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace interp::saks {

inline constexpr std::size_t kNodeBytes = 8192;
inline constexpr std::size_t kHeaderBytes = 35;
inline constexpr std::size_t kEntriesStart = 35;
inline constexpr std::size_t kConfigStart = 7936;  // the entry area ends here
inline constexpr std::size_t kConfigBytes = 256;
inline constexpr std::size_t kFreeLinkAt = 8176;
inline constexpr std::size_t kFreeLinkBytes = 6;
inline constexpr std::size_t kFreeNodeAt = 8180;
inline constexpr std::size_t kKeyLengthAt = 0;
inline constexpr std::size_t kLeafFlagAt = 2;
inline constexpr std::size_t kIndexFlagAt = 4;
inline constexpr std::size_t kEntryLengthAt = 6;
inline constexpr std::size_t kLeftmostChildAt = 22;
inline constexpr std::size_t kCountAt = 25;
inline constexpr std::size_t kRecordBytes = 3;
inline constexpr std::size_t kChildBytes = 2;
// Keys are compared in X, one 256-byte buffer of the user page.
inline constexpr std::size_t kKeyMax = 256;
static_assert(kFreeLinkAt + kFreeLinkBytes <= kNodeBytes && kConfigStart + kConfigBytes == kNodeBytes);
static_assert(kCountAt + 2 <= kHeaderBytes && kLeftmostChildAt + 2 <= kHeaderBytes);

using Node = std::span<std::uint8_t, kNodeBytes>;
using ConstNode = std::span<const std::uint8_t, kNodeBytes>;

// SAKS statuses of the node operations.
inline constexpr int kOk = 0;
inline constexpr int kOutOfRange = 6;

std::uint16_t get_be16(const std::uint8_t* p);
void put_be16(std::uint8_t* p, std::uint16_t value);

enum class NodeKind : std::uint8_t { kLeaf, kIndex, kNeither };

// The header fields as the operations use them.
struct NodeLayout {
  std::int64_t key_length;
  std::int64_t entry_length;
  std::int64_t count;
  NodeKind kind;
  std::int64_t tail_bytes() const;  // record number, child, or nothing
};
NodeLayout layout_of(ConstNode node);

// Node offset of `bytes` bytes at byte `at` of entry `entry` (1 = the first
// in the area), or -1 when any of them would lie outside the entry area.
std::int64_t entry_place(const NodeLayout& layout, std::int64_t entry, std::int64_t at, std::int64_t bytes);

// Key comparison over n bytes: a position where either byte, without bit
// 7, is '?' matches anything; otherwise the first differing byte decides.
// Negative, 0 or positive as a sorts before, with or after b.
int compare_keys(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);

// Where a search stopped: found, and the entry (see the functions).
struct Search {
  int status = kOk;  // kOk, or kOutOfRange (nothing searched)
  bool found = false;
  std::int64_t entry = 0;
};
// Forwards over entries 1..count: the first equal to key over n bytes
// (found), else the number of entries below the key.
Search find_first(ConstNode node, const std::uint8_t* key, std::int64_t n);
// Backwards from the last entry: the first equal (found), else the first
// below the key, else 0. n 0 means the node's key length.
Search find_last(ConstNode node, const std::uint8_t* key, std::int64_t n);
// found: the node has entries and key is not after its last entry's key
// over the node's key length.
Search check_node(ConstNode node, const std::uint8_t* key);

// Entry `entry` of a node as Read Entry gives it: the key (entry 0 has
// none), and the record number of a leaf or the child of an index node or
// entry 0.
struct EntryFields {
  int status = kOk;
  std::size_t key_at = 0;  // node offset of the key
  std::int64_t key_length = 0;
  bool has_record = false;
  std::uint32_t record = 0;
  bool has_child = false;
  std::uint16_t child = 0;
};
EntryFields read_entry(ConstNode node, std::int64_t entry);
// The child of entry `entry` (0: the leftmost child): the 2 bytes after the
// key. kOk or kOutOfRange.
int get_child(ConstNode node, std::int64_t entry, std::uint16_t* child);
// Write Entry: entry 0 takes child as the leftmost child; any other entry
// the key (key length bytes), then record (a leaf) or child (an index node).
int write_entry(Node node, std::int64_t entry, const std::uint8_t* key, std::uint32_t record,
                std::uint16_t child);

// Entries from..count moved by `by` places (down: Ripple Left, up: Ripple
// Right). Nothing changes unless every byte moved stays in the entry area.
int ripple_left(Node node, std::int64_t from, std::int64_t by);
int ripple_right(Node node, std::int64_t from, std::int64_t by);
// `count` entries from entry `from` of source to entry `to` of target (two
// different nodes), `count` times the source's entry length.
int copy_entries(ConstNode source, std::int64_t from, Node target, std::int64_t to, std::int64_t count);

// The free list's link of a node, and whether it says "empty".
bool free_link_empty(ConstNode node);
std::uint16_t free_link_node(ConstNode node);

}  // namespace interp::saks
