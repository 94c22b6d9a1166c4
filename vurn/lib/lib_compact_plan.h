// Where compacting a program library puts each program: the extent list read
// from the header, the chooser of the next extent, and the resulting order of
// moves. Pure: no I/O (lib_compact.h carries the plan out).
//
// COMPACTION
//  The write position starts where programs begin (sector 4, or 32 behind a
//  name index). Until the list is empty the chooser picks an extent, the
//  extent is placed at the write position, and the position advances by its
//  size. A program set aside is placed last, at the final write position.
//
// CHOOSING THE NEXT EXTENT (ExtentChooser)
//  The gap is the first extent's start minus the write position. The chooser
//  keeps a size limit and the extent it came from (the remembered smallest)
//  across its calls within one compaction; initially there is no limit.
//   - gap 0, or a limit is set and the gap is below it: the first extent;
//   - gap equal to the limit: the remembered smallest;
//   - otherwise the extents are scanned from the highest start down: one
//     whose size equals the gap is taken at once; every extent smaller than
//     the limit (any, while there is none) lowers the limit to its size and
//     becomes the remembered smallest; the largest extent smaller than the
//     gap is noted (the highest one of equal sizes). That largest one is
//     taken when there is one (clearing the limit when its size equals the
//     limit), else the first extent.
//  Whenever the extent taken is the remembered smallest, the limit is
//  cleared: the limit never names an extent that is no longer in the list.
//  So gaps are filled with extents that fit them exactly, or with the
//  largest that fits, before extents are simply moved down.
//
// INVARIANTS (collect_extents refuses a header that breaks them)
//  1. Every extent starts at or behind the first write position and ends
//     inside the file and below kLibAddressableSectors.
//  2. No two extents overlap.
//  From these, an extent taken other than the first of the list fits wholly
//  in the gap in front of the first, so its new place overlaps no extent
//  still in the list. Only the first extent can overlap its own old place,
//  and the set-aside program's old place may lie anywhere below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vurn/lib/lib_header.h"

namespace vurn {

struct LibExtent {
  int prog = 0;
  std::uint32_t first = 0;  // first sector
  std::uint32_t size = 0;   // sectors
  std::uint32_t state = 0;  // directory state bits, kept by compaction

  std::uint32_t end() const { return first + size; }
};

// One compaction's extents, sorted by first sector (equal starts by program
// number). At most one per program.
struct ExtentList {
  std::array<LibExtent, kProgramsPerLibrary> items{};
  std::size_t count = 0;

  std::span<const LibExtent> view() const { return {items.data(), count}; }
  void erase(std::size_t k);
};

enum class ExtentFault {
  kOk,
  kBeforePrograms,  // starts in the header or the name index
  kPastEnd,         // ends behind the file or the addressable sectors
  kOverlap,         // shares sectors with another program
};

// The extents of every program whose directory entry is not 0, except
// `set_aside` (-1: none), which goes into `aside` when it has an entry
// (`has_aside`). `capacity` is the number of sectors the file holds.
// Checks the invariants over all of them, the set-aside one included.
ExtentFault collect_extents(const LibraryHeader& header, int set_aside, std::uint32_t capacity,
                            ExtentList& list, LibExtent& aside, bool& has_aside);

class ExtentChooser {
 public:
  // Index in `list` (not empty) of the extent to place at `write_pos`.
  std::size_t choose(std::span<const LibExtent> list, std::uint32_t write_pos);

 private:
  bool limited_ = false;
  std::uint32_t limit_ = 0;
  int smallest_ = -1;  // program number of the remembered smallest
};

struct CompactionMove {
  LibExtent from;    // where the program is now
  std::uint32_t to;  // its new first sector (may equal from.first)
};

struct CompactionPlan {
  std::array<CompactionMove, kProgramsPerLibrary> moves{};  // in the order made
  std::size_t count = 0;
  bool has_aside = false;
  CompactionMove aside{};        // the set-aside program, placed last with state 0
  std::uint32_t next_free = 0;   // behind the last program placed

  std::span<const CompactionMove> view() const { return {moves.data(), count}; }
};

// The moves of compacting `list` from `start` (the list is used up).
CompactionPlan plan_compaction(ExtentList list, std::uint32_t start, const LibExtent* aside);

}  // namespace vurn
