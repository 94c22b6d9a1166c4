/*
 * Keeps a hashed index of names in fixed-size blocks: the first characters of a name pick a chain,
 * and the header holds the head block of each chain and of the free list. Callers read the header
 * first and pass it to the other operations; insert and release write it back and update the
 * caller's copy only after the write succeeded. Block number 0 means "no block" in every link.
 * Lookups walk one chain, while insert and release also move blocks between the chains and the
 * free list, one write at a time.
 */
#include "vurn/text/tfa_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vurn/format/coding.h"
#include "vurn/format/hstr.h"
#include "vurn/host/sys_io.h"
#include "vurn/keyed/name_hash.h"

namespace vurn {
namespace {

std::int64_t block_offset(std::uint16_t n) { return static_cast<std::int64_t>(n) * kTfadirBlockSize; }

// A stored name as a bounded high-bit string: its 20 bytes and a 0 that ends
// it even when no stored byte does.
std::array<std::uint8_t, kTfadirNameSize + 1> bounded(const tfadir_entry& e) {
  std::array<std::uint8_t, kTfadirNameSize + 1> s{};
  std::memcpy(s.data(), e.name.data(), kTfadirNameSize);
  return s;
}

}  // namespace

// Both sides pass through the same 20-byte cut, so a 25-character name matches the entry stored
// from its first 20.
bool tfadir_name_matches(const tfadir_entry& e, std::string_view name) {
  const tfadir_entry wanted = tfadir_make_entry(name, 0);
  const auto a = bounded(e);
  const auto b = bounded(wanted);
  return hstr_compare(a.data(), b.data()) == 0;
}

int tfadir_chain(std::string_view name) { return name_hash(name, 5, kTfadirChains); }

IndexResult tfadir_read_header(int fd, tfadir_header& out) {
  std::array<std::byte, kTfadirHeaderSize> bytes{};
  const std::int64_t got = sys_pread_full(fd, bytes.data(), bytes.size(), 0);
  if (got < 0) return IndexResult::kHostError;
  if (got != static_cast<std::int64_t>(bytes.size())) return IndexResult::kCorrupt;
  out = tfadir_header::decode(bytes);
  // The count includes the header's own block 0, so even an index without entries has at least 1.
  return out.block_count == 0 ? IndexResult::kCorrupt : IndexResult::kOk;
}

IndexResult tfadir_write_header(int fd, const tfadir_header& h) {
  std::array<std::byte, kTfadirHeaderSize> bytes{};
  h.encode(bytes);
  return sys_pwrite_all(fd, bytes.data(), bytes.size(), 0) ? IndexResult::kOk : IndexResult::kHostError;
}

IndexResult tfadir_read_block(int fd, const tfadir_header& h, std::uint16_t n, tfadir_block& out) {
  if (n == 0 || n >= h.block_count) return IndexResult::kCorrupt;
  std::array<std::byte, kTfadirBlockSize> bytes{};
  // A short read is no error: the bytes the file lacks stay zero from the initialised buffer.
  if (sys_pread_full(fd, bytes.data(), bytes.size(), block_offset(n)) < 0) return IndexResult::kHostError;
  out = tfadir_block::decode(bytes);
  return IndexResult::kOk;
}

IndexResult tfadir_write_block(int fd, std::uint16_t n, const tfadir_block& b) {
  std::array<std::byte, kTfadirBlockSize> bytes{};
  b.encode(bytes);
  return sys_pwrite_all(fd, bytes.data(), bytes.size(), block_offset(n)) ? IndexResult::kOk
                                                                          : IndexResult::kHostError;
}

IndexResult tfadir_lookup(int fd, const tfadir_header& h, std::string_view name, EntryPlace& at,
                          tfadir_entry& out) {
  bool found = false;
  const IndexResult r = tfadir_walk_chain(fd, h, tfadir_chain(name), [&](EntryPlace p, const tfadir_entry& e) {
    if (!tfadir_name_matches(e, name)) return true;
    at = p;
    out = e;
    found = true;
    return false;
  });
  // A walk cut short by a match also reports kOk, so only `found` tells a hit from a chain that
  // ran out.
  if (r != IndexResult::kOk) return r;
  return found ? IndexResult::kOk : IndexResult::kNotFound;
}

namespace {

// Points the head of chain `c` at `block`: the header is written and `h`
// follows it.
IndexResult set_chain_head(int fd, tfadir_header& h, std::size_t c, std::uint16_t block) {
  tfadir_header next_h = h;
  next_h.chain_heads[c] = block;
  const IndexResult r = tfadir_write_header(fd, next_h);
  if (r == IndexResult::kOk) h = next_h;
  return r;
}

// Reads block `n`, lets `change` alter it and writes it back.
template <typename Change>
IndexResult change_block(int fd, const tfadir_header& h, std::uint16_t n, Change change) {
  tfadir_block b;
  const IndexResult r = tfadir_read_block(fd, h, n, b);
  if (r != IndexResult::kOk) return r;
  change(b);
  return tfadir_write_block(fd, n, b);
}

}  // namespace

IndexResult tfadir_insert(int fd, tfadir_header& h, const tfadir_entry& e, EntryPlace& at) {
  char plain[kTfadirNameSize + 1];
  e.name_cstr(plain);
  const std::size_t c = static_cast<std::size_t>(tfadir_chain(plain));

  // Room in a block of the chain.
  std::uint16_t last = 0;
  std::uint16_t n = h.chain_heads[c];
  for (std::uint32_t steps = 0; n != 0; ++steps) {
    // With a block count of 3 only blocks 1 and 2 can be linked, so a walk that gets this far must
    // be going round a loop.
    if (steps >= h.block_count) return IndexResult::kCorrupt;
    tfadir_block b;
    IndexResult r = tfadir_read_block(fd, h, n, b);
    if (r != IndexResult::kOk) return r;
    for (int i = 0; i < kTfadirEntriesPerBlock; ++i) {
      tfadir_entry& slot = b.entries[static_cast<std::size_t>(i)];
      // Taking the first such place keeps live entries ahead of never-used ones; a chain walk
      // stops at the first never-used entry and would miss any behind it.
      if (slot.never_used() || slot.deleted()) {
        slot = e;
        r = tfadir_write_block(fd, n, b);
        if (r == IndexResult::kOk) at = EntryPlace{n, i};
        return r;
      }
    }
    last = n;
    n = b.next;
  }

  // A new block: the free list's head, else one more at the end.
  tfadir_header next_h = h;
  std::uint16_t fresh = 0;
  if (h.free_head != 0) {
    tfadir_block head;
    const IndexResult r = tfadir_read_block(fd, h, h.free_head, head);
    if (r != IndexResult::kOk) return r;
    fresh = h.free_head;
    // A next link outside the file ends the free list here instead of being carried into the
    // header.
    next_h.free_head = head.next < h.block_count ? head.next : 0;
  } else {
    // One more would wrap the 16-bit count to 0, which the header read rejects as corrupt.
    if (h.block_count == 0xFFFF) {
      errno = ENOSPC;
      return IndexResult::kHostError;
    }
    fresh = h.block_count;
    next_h.block_count = static_cast<std::uint16_t>(h.block_count + 1);
  }
  // The header goes first: with a count of 5 the new block is number 5, and a link to it would be
  // rejected as corrupt until the count is 6.
  IndexResult r = tfadir_write_header(fd, next_h);
  if (r != IndexResult::kOk) return r;
  // Needed before the linking below: set_chain_head writes a copy of `h`, and a stale one would
  // put the old count and free head back.
  h = next_h;
  tfadir_block b;
  b.prev = last;
  b.entries[0] = e;
  r = tfadir_write_block(fd, fresh, b);
  if (r != IndexResult::kOk) return r;
  // Linking comes last, so no walk reaches the block before its entry is stored.
  r = last == 0 ? set_chain_head(fd, h, c, fresh)
                : change_block(fd, h, last, [fresh](tfadir_block& prev) { prev.next = fresh; });
  if (r != IndexResult::kOk) return r;
  at = EntryPlace{fresh, 0};
  return IndexResult::kOk;
}

// The entry stays in its chain, so the new one must hash to the same chain as the old or lookups
// will not find it.
IndexResult tfadir_rewrite(int fd, const tfadir_header& h, const EntryPlace& at, const tfadir_entry& e) {
  tfadir_block b;
  const IndexResult r = tfadir_read_block(fd, h, at.block, b);
  if (r != IndexResult::kOk) return r;
  b.entries[static_cast<std::size_t>(at.index)] = e;
  return tfadir_write_block(fd, at.block, b);
}

IndexResult tfadir_release(int fd, tfadir_header& h, const EntryPlace& at) {
  tfadir_block b;
  IndexResult r = tfadir_read_block(fd, h, at.block, b);
  if (r != IndexResult::kOk) return r;
  tfadir_entry& gone = b.entries[static_cast<std::size_t>(at.index)];
  char plain[kTfadirNameSize + 1];
  gone.name_cstr(plain);
  // The chain comes from the stored, cut name; that agrees with the full name because only the
  // first five characters count.
  const std::size_t c = static_cast<std::size_t>(tfadir_chain(plain));
  gone.flags |= kTfadirDeleted;
  r = tfadir_write_block(fd, at.block, b);
  if (r != IndexResult::kOk) return r;
  // From here the entry is already gone for lookups; the rest only recovers a block with nothing
  // live in it.
  for (const tfadir_entry& e : b.entries)
    if (e.live()) return IndexResult::kOk;

  // The block leaves its chain: its predecessor (found by walking) or the
  // chain head takes its next link, the next block its previous link.
  std::uint16_t pred = 0;
  std::uint16_t n = h.chain_heads[c];
  for (std::uint32_t steps = 0; n != at.block; ++steps) {
    if (n == 0) return IndexResult::kCorrupt;  // not on its own chain
    if (steps >= h.block_count) return IndexResult::kCorrupt;
    tfadir_block walk;
    r = tfadir_read_block(fd, h, n, walk);
    if (r != IndexResult::kOk) return r;
    pred = n;
    n = walk.next;
  }
  const std::uint16_t after = b.next < h.block_count ? b.next : 0;
  // If the chain runs 2, 7, 4 and block 7 empties, block 2 now points to 4, and the next step sets
  // 4's previous link to 2.
  r = pred == 0 ? set_chain_head(fd, h, c, after)
                : change_block(fd, h, pred, [after](tfadir_block& p) { p.next = after; });
  if (r != IndexResult::kOk) return r;
  if (after != 0) {
    r = change_block(fd, h, after, [pred](tfadir_block& a) { a.prev = pred; });
    if (r != IndexResult::kOk) return r;
  }
  // Cleared, onto the free list.
  tfadir_block cleared;
  // The old free head is stored in the block before the header names it, so the list stays whole
  // if the second write never happens.
  cleared.next = h.free_head;
  r = tfadir_write_block(fd, at.block, cleared);
  if (r != IndexResult::kOk) return r;
  tfadir_header next_h = h;
  next_h.free_head = at.block;
  r = tfadir_write_header(fd, next_h);
  if (r == IndexResult::kOk) h = next_h;
  return r;
}

}  // namespace vurn
