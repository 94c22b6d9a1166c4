// Memory extension segments: the partition can grow by up to five segments
// of 8192 bytes behind the user page. Segment k covers IL pages 16 + 32k to
// 47 + 32k, so (offset 0, page 16 + 32k) is a pointer to its start.
//
// Segments are added at the top only. A segment freed below one still in
// use stays allocated (marked freed) until every segment above it is freed
// too; then the block shrinks past all of them at once.
//
// The partition block may move when its size changes. Pointer registers,
// alpha registers and numeric registers are kept as offsets into it, so a
// move leaves nothing dangling; a host address taken before an allocation
// or a free must be taken again afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace interp::core {

inline constexpr int kMaxMemSegments = 5;
inline constexpr std::size_t kMemSegmentBytes = 8192;

enum class SegmentState : std::uint8_t { kNone = 0, kInUse = 1, kFreed = 2 };

// Adds a segment. The four bytes at partition offset `area` become 0, 0,
// 255, 255 first and, on success, 0, 0, 0, the segment's first page (the IL
// pointer to its start in bytes 2..3). The new segment's index, or -1 when
// five are in use or the block could not grow (it then keeps its size and
// address).
int mem_segment_alloc(std::size_t area);
// Frees segment k: 0, or 63 for k outside 0..4, a segment never allocated,
// or a block that could not shrink.
int mem_segment_free(std::int64_t k);
// Gives every segment back (program reset, RELEASE TERMINAL).
void mem_segments_release();

// The segment count (freed ones below one in use included) and one state.
int mem_segment_count();
SegmentState mem_segment_state(int k);

}  // namespace interp::core
