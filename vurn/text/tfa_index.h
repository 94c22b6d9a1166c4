// The index operations on the open index ".tfa.dir" of a text file area
// (its layout: vurn/format/tfadir_format.h): look a name up, insert an entry,
// release one, walk the entries in block order.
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

#include "vurn/format/tfadir_codec.h"

namespace vurn {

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
