// The SAKS node buffers: at most three nodes cached in the process, with a
// lock count each and three lock slots that point at them. A node is read
// with the library's track lock when its count goes from 0 to 1, and
// written back whole and unlocked when its last lock is released, so other
// processes see it old or new and wait while it is held.
//
// Invariants:
//  1. A buffer with count 0 only caches its node: it is read afresh before
//     any use, never trusted.
//  2. Each count holds the library's lock on the node's track once; the lock
//     is taken when the count leaves 0 and given back when it returns to 0.
//  3. A slot points at a buffer with count 1 or more, or at none.
//  4. A node is written back by one WRITE TRACK of its whole track while its
//     lock is still held.
#pragma once

#include <cstdint>

#include "interp/saks/saks_node.h"

namespace interp::saks {

// One buffer: 8200 bytes, the node behind a small head.
struct NodeBuffer {
  std::int16_t lock_count;  // 0: not held, the node only cached
  std::int16_t file;
  std::int32_t node;        // -1: nothing cached
  std::uint8_t bytes[kNodeBytes];
};
static_assert(sizeof(NodeBuffer) == 8200);

inline constexpr int kNodeBuffers = 3;

// The lock slots: A entry and node updates and the free list, B the second
// node of free-list changes, C the read lock.
enum class Slot : std::uint8_t { kA, kB, kC };
inline constexpr int kSlots = 3;

// SAKS statuses of the buffer operations.
inline constexpr int kNotHeld = 3;
inline constexpr int kNoBuffer = 4;
inline constexpr int kTrackFailed = 128;

// The track transfers the buffers make: 1 success, 0 failure with c_status
// set, as the library's stubs report. By default the library's READ TRACK
// (lock 0 or 1) and WRITE TRACK with unlock; tests of the buffers alone
// put tracks of their own in.
struct TrackIo {
  int (*read)(int lock, int file, int node, char* into);
  int (*write_unlock)(int file, int node, char* from);
};
// nullptr: the library's again.
void set_track_io(const TrackIo* io);

// The node's buffer with count 1 or more, or nullptr.
NodeBuffer* held_buffer(int file, int node);
// The node as it is now: the held buffer, else read without lock into a
// buffer. kOk, kNoBuffer or kTrackFailed.
int read_node(int file, int node, NodeBuffer** out);
// Locks the node into the slot (see the invariants). *was_held says whether
// its buffer was held before; `before_read`, when given, runs just before
// the node has to be read. kOk, kNoBuffer or kTrackFailed.
int lock_node(Slot slot, int file, int node, NodeBuffer** out, bool* was_held = nullptr,
              void (*before_read)() = nullptr);
// Clears the slot; a count of 1 is written back and unlocked, a larger one
// goes down by 1. kOk, kNotHeld for an empty slot, or kTrackFailed (the
// count then stays).
int release_slot(Slot slot);
// Every held buffer written back and unlocked, every buffer freed, every
// slot cleared: kOk, or kTrackFailed when a write failed (the others are
// still written).
int release_all();

// For the trace and tests: buffer i (nullptr when not allocated), slot s.
const NodeBuffer* buffer_at(int i);
const NodeBuffer* slot_buffer(Slot slot);

}  // namespace interp::saks
