// The blocks and entries of a text file area's index ".tfa.dir" behind its
// header (tfa_dir.h), and the index operations on an open index file: look a
// name up, insert an entry, release one, walk the entries in block order.
//
// BLOCK n >= 1 (bytes n * 128 .. n * 128 + 127, little-endian)
//      0    2 next block of the same hash chain or of the free list (0 last)
//      2    2 previous block of the chain (0 first)
//      4  120 four entries of 30 bytes
//    124    4 zero
//
// ENTRY (30 bytes)
//      0   20 text file name, high-bit; a 0 first byte: never used
//     20    3 ASCII digits of a numbered host name, or byte 20 = 0
//     23    1 bits 0-6 text file type, bit 7 the 7-bit conversion mark
//     24    4 timestamp
//     28    1 bit 0 deleted
//     29    1 zero
//
// CRASH ORDER. Every change is a sequence of single-block or header writes
// ordered so that a process killed between any two of them leaves an index
// whose chains are walkable and whose live entries are whole: a new block is
// written complete before anything links to it, and a block leaves its chain
// before it joins the free list. What a kill can leave behind is a block that
// no chain and no free list reaches (room lost, nothing wrong). Unlinking
// never trusts a stored previous link: the predecessor is found by walking
// the chain from its head.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vurn/text/tfa_dir.h"

namespace vurn {

inline constexpr std::size_t kTfadirEntrySize = 30;
inline constexpr int kTfadirEntriesPerBlock = 4;
inline constexpr std::size_t kTfadirNameSize = 20;
inline constexpr std::uint8_t kTfadirConverted = 0x80;  // bit 7 of the type byte
inline constexpr std::uint8_t kTfadirDeleted = 0x01;    // bit 0 of the flags byte
static_assert(4 + kTfadirEntriesPerBlock * kTfadirEntrySize + 4 == kTfadirBlockSize);

struct tfadir_entry {
  std::array<std::uint8_t, kTfadirNameSize> name{};  // high-bit
  std::array<char, 3> digits{};                      // digits[0] == 0: not numbered
  std::uint8_t type = 0;
  std::uint32_t timestamp = 0;
  std::uint8_t flags = 0;

  bool never_used() const { return name[0] == 0; }
  bool deleted() const { return (flags & kTfadirDeleted) != 0; }
  bool live() const { return !never_used() && !deleted(); }
  bool numbered() const { return digits[0] != 0; }
  // The name as a C string (bit 7 cleared, at most 20 characters).
  void name_cstr(char (&out)[kTfadirNameSize + 1]) const;
};

struct tfadir_block {
  std::uint16_t next = 0;
  std::uint16_t prev = 0;
  std::array<tfadir_entry, kTfadirEntriesPerBlock> entries{};

  void encode(std::span<std::byte, kTfadirBlockSize> out) const;
  static tfadir_block decode(std::span<const std::byte, kTfadirBlockSize> in);
};

// The entry for a name: the name cut to 20 characters in high-bit form.
tfadir_entry tfadir_make_entry(std::string_view name, std::uint8_t type);
// Whether a stored entry carries `name` (cut to 20 characters), by the
// high-bit comparison of keys.
bool tfadir_name_matches(const tfadir_entry& e, std::string_view name);
// Hash chain of a name: the first five characters decide.
int tfadir_chain(std::string_view name);

// Outcome of an index operation. kHostError leaves errno set.
enum class IndexResult : std::uint8_t { kOk, kNotFound, kCorrupt, kHostError };

// Where an entry lives; record number (block - 1) * 4 + index + 1.
struct EntryPlace {
  std::uint16_t block = 0;
  int index = 0;
};

// Reads the header; a file shorter than the header is corrupt.
IndexResult tfadir_read_header(int fd, tfadir_header& out);
IndexResult tfadir_write_header(int fd, const tfadir_header& h);
// Block `n` must lie in 1 .. block count - 1, else the index is corrupt; a
// block the file does not hold whole reads as zero bytes.
IndexResult tfadir_read_block(int fd, const tfadir_header& h, std::uint16_t n, tfadir_block& out);
IndexResult tfadir_write_block(int fd, std::uint16_t n, const tfadir_block& b);

// Finds the live entry of `name` in its chain.
IndexResult tfadir_lookup(int fd, const tfadir_header& h, std::string_view name, EntryPlace& at,
                          tfadir_entry& out);
// Stores `e` in the first free or deleted place of its name's chain, or in
// a new block (from the free list, else at the end of the file). The caller
// looked the name up first. `h` follows the header as written.
IndexResult tfadir_insert(int fd, tfadir_header& h, const tfadir_entry& e, EntryPlace& at);
// Marks the entry deleted; a block left without live entries leaves its
// chain for the free list.
IndexResult tfadir_release(int fd, tfadir_header& h, const EntryPlace& at);
// Rewrites one entry in place (type, timestamp).
IndexResult tfadir_rewrite(int fd, const tfadir_header& h, const EntryPlace& at, const tfadir_entry& e);

// Calls `visit` for every live entry of a chain, stopping when it returns
// false; a chain longer than the block count is corrupt.
template <class Visit>
IndexResult tfadir_walk_chain(int fd, const tfadir_header& h, int chain, Visit visit) {
  std::uint16_t n = h.chain_heads[static_cast<std::size_t>(chain)];
  for (std::uint32_t steps = 0; n != 0; ++steps) {
    if (steps >= h.block_count) return IndexResult::kCorrupt;
    tfadir_block b;
    const IndexResult r = tfadir_read_block(fd, h, n, b);
    if (r != IndexResult::kOk) return r;
    for (int i = 0; i < kTfadirEntriesPerBlock; ++i) {
      const tfadir_entry& e = b.entries[static_cast<std::size_t>(i)];
      if (e.never_used()) return IndexResult::kOk;
      if (e.live() && !visit(EntryPlace{n, i}, e)) return IndexResult::kOk;
    }
    n = b.next;
  }
  return IndexResult::kOk;
}

}  // namespace vurn
