// A file this process holds alone, its whole tracks kept in memory: the
// keyed commands, the sector and track commands and the control reads of
// the file read and write its tracks there instead of through the host,
// and take no lock inside them (the holder's protection covers them). A
// writer that makes a file of many records (a conversion into a file no
// one else may use yet, a compiler that holds the file for its run) pays
// one host call for many tracks instead of several for every record.
//
// Invariants
//  1. At most one file is held at a time, through one descriptor; only its
//     whole tracks at the start of holding are held (the control area
//     behind them, and tracks added later, go through the host as before).
//  2. The holder protects the file (protect.h) for as long as it is held:
//     no other process reads or writes its tracks meanwhile, so what the
//     image holds is the file. The protection's end ends the holding first.
//  3. kThrough: every write reaches the host as before, in the same order
//     and pieces (what a killed process leaves is unchanged); only reads
//     and locks are served here. kBack: writes stay in memory until the
//     holding ends, when the changed tracks are written in runs: a holder
//     killed before then leaves the held tracks as they were, one killed
//     during the write-back some of them written. Bytes past the held
//     tracks are written at once. kBack is for a file no one may use
//     before it is complete.
//  4. Served reads and writes make no host call, so they are not counted
//     by the fault seam (sys_io.h); loading and writing back are.
//  5. The image's memory stays mapped after the holding ends, for the
//     next holding; its bytes are used only where that holding loaded or
//     formatted them.
//  6. kBack: a caller may work on held bytes where they lie
//     (held_file_bytes) instead of on a copy; its writes of them from
//     there only mark their tracks changed, and a change it makes there
//     is in the image at once, written or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vurn/engine/result.h"
#include "vurn/format/element_codec.h"

namespace vurn {

enum class HeldWrites : std::uint8_t {
  kThrough,  // every write goes to the host at once, too
  kBack,     // writes are kept until the holding ends
};

// Starts holding the file open on `fd` (whose protection the caller
// holds). Another file held already is VURN error 15. `formatted`: the
// file is a keyed file of that geometry that holds nothing but what its
// creation formatted (made formatted, nothing written since); its tracks
// past the first chunk are then formatted in memory instead of read, which
// spares a new file's conversion a copy of every byte.
[[nodiscard]] Result held_file_begin(int fd, HeldWrites writes, const KeyedGeometry* formatted = nullptr);
// Ends holding `fd` (nothing when it is not held), writing back the
// changed tracks (kBack). The image goes even when a write fails; the
// first failure is the result (ENOSPC as status 3, else status -1).
[[nodiscard]] Result held_file_end(int fd);
// Whether `length` bytes at `start` lie wholly in the held tracks of `fd`
// (a lock of them needs no host call).
bool held_file_covers(int fd, std::int64_t start, std::int64_t length);

// The held bytes [offset, offset + size) of `fd` where they lie in the
// image, loaded; empty when `fd` is not held with kBack, when the range is
// not wholly held, or when it cannot be loaded (the reads of element_pread
// then report why).
std::span<std::byte> held_file_bytes(int fd, std::int64_t offset, std::size_t size);
// Asks the processor to bring the held bytes [offset, offset + size) of
// `fd` near while other work goes on (nothing when they are not held): a
// file built in memory reads and writes a track chosen by a key's hash, far
// from the one before.
void held_file_prefetch(int fd, std::int64_t offset, std::size_t size);
// Notes that the caller changed `bytes`, which held_file_bytes gave it:
// their tracks are written back when the holding ends.
void held_file_changed(std::span<const std::byte> bytes);

// The reads and writes of an element file's bytes, as sys_pread_full and
// sys_pwrite_all (sys_io.h) but through the image where it holds them.
// Bytes given from where they lie in the image (held_file_bytes) are not
// copied onto themselves.
[[nodiscard]] std::int64_t element_pread(int fd, void* data, std::size_t size, std::int64_t offset);
[[nodiscard]] bool element_pwrite(int fd, const void* data, std::size_t size, std::int64_t offset);

}  // namespace vurn
