#include "interp/core/mem_segments.h"

#include <cstdlib>
#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/partition.h"

namespace interp::core {

namespace {

constexpr int kRefused = 63;

struct Segments {
  int count = 0;
  SegmentState state[kMaxMemSegments] = {};
};
Segments g_segments;

// Partition size for a number of segments (the size word).
std::size_t block_size(int count) {
  return kUserPageBytes + kMemSegmentBytes * static_cast<std::size_t>(count);
}

// Moves the partition to a block of the size for `count` segments; false
// (block unchanged) when the memory cannot be had. Everything kept in the
// block is addressed by offset, so moving it needs no pointer fix-ups.
bool resize_block(int count) {
  const std::size_t size = block_size(count);
  auto* block = static_cast<std::uint8_t*>(std::realloc(g_machine.part, size));
  if (block == nullptr) return false;
  if (size > g_machine.part_size) std::memset(block + g_machine.part_size, 0, size - g_machine.part_size);
  g_machine.part = block;
  g_machine.part_size = size;
  return true;
}

// The machine's block may have been made afresh (a new machine): the
// segment count always follows its size.
void follow_block() {
  if (block_size(g_segments.count) != g_machine.part_size) g_segments = Segments{};
}

}  // namespace

int mem_segment_alloc(std::size_t area) {
  if (area > g_machine.part_size - 4) return -1;  // no room for the answer
  const std::uint8_t empty[4] = {0, 0, 255, 255};
  std::memcpy(part() + area, empty, 4);
  follow_block();
  if (g_segments.count >= kMaxMemSegments) return -1;
  if (!resize_block(g_segments.count + 1)) return -1;
  const int k = g_segments.count++;
  g_segments.state[k] = SegmentState::kInUse;
  const std::uint8_t start[4] = {0, 0, 0, static_cast<std::uint8_t>(32 * g_segments.count - 16)};
  std::memcpy(part() + area, start, 4);
  return k;
}

int mem_segment_free(std::int64_t k) {
  follow_block();
  if (k < 0 || k >= kMaxMemSegments || g_segments.state[k] == SegmentState::kNone) return kRefused;
  g_segments.state[k] = SegmentState::kFreed;
  int top = g_segments.count;
  while (top > 0 && g_segments.state[top - 1] == SegmentState::kFreed) --top;
  if (top == g_segments.count) return 0;
  if (!resize_block(top)) return kRefused;
  for (int i = top; i < g_segments.count; ++i) g_segments.state[i] = SegmentState::kNone;
  g_segments.count = top;
  return 0;
}

void mem_segments_release() {
  if (g_machine.part == nullptr) return;
  follow_block();
  if (g_segments.count == 0) return;
  for (int i = 0; i < g_segments.count; ++i)
    if (g_segments.state[i] == SegmentState::kInUse) g_segments.state[i] = SegmentState::kFreed;
  (void)mem_segment_free(g_segments.count - 1);
}

int mem_segment_count() { return g_segments.count; }

SegmentState mem_segment_state(int k) {
  return k >= 0 && k < kMaxMemSegments ? g_segments.state[k] : SegmentState::kNone;
}

}  // namespace interp::core
