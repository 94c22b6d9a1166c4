// The fetch-and-dispatch loop, the program location and the 16-slot segment
// cache through which every segment of IL code is reached (the cache's code
// is interp/core/seg_cache.cc).
#pragma once

#include <cstdint>

#include "interp/core/il_predecode.h"
#include "interp/core/machine.h"
#include "interp/core/partition.h"

namespace interp::core {

inline constexpr int kSegmentBytes = 256;
inline constexpr int kCacheSlots = 16;
inline constexpr int kUseFresh = 16;
// Bytes after a slot's code: illegal opcodes, so that code running off the
// end of a segment is reported instead of reading past the slot.
inline constexpr int kSlotGuardBytes = 8;
inline constexpr int kPreEntries = kSegmentBytes + kSlotGuardBytes;

struct SegSlot {
  int use;  // 0 free; 16 when loaded or hit; lowered by ageing
  int volume;
  int library;  // as requested (63 also when loaded from library 0 of volume 0)
  int program;
  int segment;
  std::uint8_t code[kSegmentBytes + kSlotGuardBytes];
  // The pre-decoded form of code (il_predecode.h), rebuilt whenever the
  // slot is filled; one entry per byte, the guard bytes included. It holds
  // as long as the code does: nothing writes into cached code (whatever
  // ever does must call predecode on the slot again).
  PreOp pre[kPreEntries];
  // A slot that runs code from a buffer (il_code_run) rather than a cached
  // segment: it has no location of its own, so the program counter reports
  // its caller's offset, origin.
  bool code_run;
  int origin;
};

// Where seg_load takes the 256 bytes of a segment from: true with the code.
using SegmentLoader = bool (*)(int pvol, int lib, int prog, int seg, std::uint8_t* code);

// How il_run dispatches. kFast: the register-held loop over the pre-decoded
// form; kTable: one handler call per instruction from the table, the plain
// form kept as the reference that the fast loop is tested against.
enum class Dispatch : std::uint8_t { kFast, kTable };

struct LoopState {
  SegSlot* slots = nullptr;  // kCacheSlots, allocated at start-up
  SegSlot* current = nullptr;
  const std::uint8_t* pc = nullptr;  // the program counter as last synced
  long hits = 0;
  long misses = 0;
  SegmentLoader loader = nullptr;
  // Set with the stop flag by the RETURN that pops a nested call's entry:
  // it ends only the innermost loop, unlike a stop request.
  bool nested_return = false;
  Dispatch dispatch = Dispatch::kFast;
};

extern LoopState g_loop;

// Allocates the (empty) cache; false without memory. Slot 0 becomes current.
[[nodiscard]] bool seg_cache_alloc();
void seg_cache_free();
// The loader; the file access library's segment load unless replaced.
void set_segment_loader(SegmentLoader loader);

// Where a handler writes its local program counter back (the fast loop
// writes its own at the points il_loop.cc lists).
inline void sync_pc(const std::uint8_t* pc) { g_loop.pc = pc; }
inline const std::uint8_t* code_start() { return g_loop.current->code; }
// Offset of the synced program counter in the current segment (BYTE); in
// code run from a buffer, the offset of the instruction that ran it.
int il_pc_offset();

// Runs instructions until the stop flag is set. Two things set it: the
// RETURN of a nested call, which ends only this loop (0 is returned and the
// flag cleared), and a stop request, which stays pending so that every
// enclosing loop ends too (1 is returned and the flag left set).
int il_run();
// Sets the restart point and runs the loop; a longjmp to the restart point
// with the stop flag clear runs the loop again at the new location. Returns
// when the loop has stopped.
void il_run_restartable();

// Makes the segment current: program counter at its first code byte, PVOL,
// LIB, PROG, SEG := the arguments. Error 25 (mode 0) when it cannot be had.
void seg_load(int pvol, int lib, int prog, int seg);
// Drops every cached segment of the program; ends the process when that
// program is running or waiting on the GOSUB stack.
void seg_invalidate(int pvol, int lib, int prog);

// The long form of a branch operand (the operand holds its own offset).
const std::uint8_t* il_branch_long(const std::uint8_t* pc, std::int64_t result);

// Reads the branch operand at pc and returns the next program counter:
// taken when result is 0. Clears the no-range-check flag. Inline: every IF
// and GO TO of a loop passes here; the long form is out of line.
inline const std::uint8_t* il_branch(const std::uint8_t* pc, std::int64_t result) {
  const std::uint8_t* code = g_loop.current->code;
  const std::uint8_t t = pc[0];
  if (t == pc - code) [[unlikely]]
    return il_branch_long(pc, result);
  page().no_range_check = 0;
  return result != 0 ? pc + 1 : code + t;
}

}  // namespace interp::core
