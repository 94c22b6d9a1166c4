#include "interp/core/operand.h"

#include <array>

#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/partition.h"
#include "interp/core/runtime.h"
#include "interp/core/syserr.h"

namespace interp::core {

namespace {

enum class ModeKind : std::uint8_t { kInvalid, kBuffer, kAlpha, kLiteral, kWork };

struct ModeEntry {
  ModeKind kind = ModeKind::kInvalid;
  std::uint16_t offset = 0;  // alpha register: its offset in the partition
};

// The 128 modes (bit 7 of the byte is the index flag).
constexpr std::array<ModeEntry, 128> kModes = [] {
  std::array<ModeEntry, 128> t{};
  for (const BufferInfo& b : kBufferInfo) t[b.cur_slot] = {ModeKind::kBuffer, 0};
  for (const AlphaInfo& a : kAlphaInfo) t[a.mode] = {ModeKind::kAlpha, a.offset};
  t[kModeLiteral] = {ModeKind::kLiteral, 0};
  t[kModeWork] = {ModeKind::kWork, 0};
  return t;
}();

constexpr int kMemSegmentBytes = 8192;

// Memory extension segments behind the user page.
int mem_segments() {
  return static_cast<int>((g_machine.part_size - kUserPageBytes) / kMemSegmentBytes);
}

// The initial and current slot of buffer b.
const BufferInfo& info_of_slot(int b, bool* initial) {
  for (const BufferInfo& i : kBufferInfo) {
    if (i.init_slot == b || i.cur_slot == b) {
      *initial = i.init_slot == b;
      return i;
    }
  }
  il_error(err::kInvalidPointer, b);
}

// The place of a mode that is no literal; the index already popped.
inline void place_of_mode(int mode, std::int64_t index, Operand* op) {
  op->code = mode;
  op->literal = false;
  std::int64_t offset;
  switch (kModes[mode].kind) {
    case ModeKind::kBuffer: {
      // A pointer beyond the partition (only the IL monitor stores one) is
      // refused where the program uses it, as a LET of its slot would be.
      const std::uint16_t at = slot_get(mode);
      if (at > g_machine.part_size) il_error(err::kPointerOutOfBounds, at >> 8);
      offset = at + index;
      break;
    }
    case ModeKind::kAlpha:
      offset = kModes[mode].offset + index;
      break;
    case ModeKind::kWork:
      op->addr = g_machine.work_buffer;
      op->room = kWorkBufferBytes;
      return;
    case ModeKind::kLiteral:
    case ModeKind::kInvalid:
    default:
      il_error(err::kInvalidPointer, mode);
  }
  // The end of the partition is a place (nothing fits there); beyond it or
  // below its start is not.
  if (offset < 0 || offset > static_cast<std::int64_t>(g_machine.part_size))
    il_error(err::kBufferOverflow);
  op->addr = part() + offset;
  op->room = g_machine.part_size - static_cast<std::size_t>(offset);
}

std::int64_t index_of(int byte) {
  return (byte & 0x80) != 0 ? static_cast<std::int32_t>(stack_pop()) : 0;
}

}  // namespace

void operand_place_of_byte(int byte, Operand* op) {
  const int mode = byte & 0x7F;
  place_of_mode(mode, index_of(byte), op);
}

const std::uint8_t* il_operand_place(const std::uint8_t* pc, Operand* op, int literal_bytes) {
  const int byte = *pc++;
  sync_pc(pc);
  const int mode = byte & 0x7F;
  const std::int64_t index = index_of(byte);
  if (kModes[mode].kind == ModeKind::kLiteral) {
    op->code = mode;
    // The literal must end inside its segment: the guard bytes behind the
    // code and whatever follows the slot are never part of it.
    const std::uint8_t* end = code_start() + kSegmentBytes;
    const std::size_t left = pc < end ? static_cast<std::size_t>(end - pc) : 0;
    std::size_t n = 0;
    if (literal_bytes > 0) {
      n = static_cast<std::size_t>(literal_bytes);
      if (n > left) il_error(err::kInvalidPointer, mode);
    } else {
      while (n < left && (pc[n] & 0x80) != 0) ++n;
      if (n == left) il_error(err::kInvalidPointer, mode);
      ++n;
    }
    op->addr = const_cast<std::uint8_t*>(pc);
    op->room = n;
    op->literal = true;
    sync_pc(pc + n);
    return pc + n;
  }
  place_of_mode(mode, index, op);
  return pc;
}

void ptr_slot_store(const Operand& op) {
  if (kModes[op.code & 0x7F].kind != ModeKind::kBuffer) return;
  slot_set(op.code, static_cast<std::uint16_t>(op.addr - part()));
}

const std::uint8_t* il_operand(const std::uint8_t* pc, Operand* op, int literal_bytes) {
  pc = il_operand_place(pc, op, literal_bytes);
  ptr_slot_store(*op);
  return pc;
}

const std::uint8_t* il_operand_pair(const std::uint8_t* pc, Operand* target, Operand* source) {
  pc = il_operand_place(pc, target);
  pc = il_operand_place(pc, source);
  ptr_slot_store(*source);
  ptr_slot_store(*target);
  return pc;
}

void operand_need(const Operand& op, std::size_t n) {
  if (n > op.room) il_error(err::kBufferOverflow);
}

void operand_store_check(const Operand& op, std::size_t n) {
  if (op.literal || n > op.room) il_error(err::kBufferOverflow);
  buf_bounds_check(op.addr, static_cast<int>(n));
}

int operand_hibit_len(const Operand& op) {
  std::size_t n = 0;
  while (n < op.room && (op.addr[n] & 0x80) != 0) ++n;
  if (n == op.room) il_error(err::kBufferOverflow);
  return static_cast<int>(n + 1);
}

bool page_address_ok(int page, int offset) {
  const std::size_t at = static_cast<std::size_t>(page) * kPageBytes + static_cast<std::size_t>(offset);
  if (page <= 14) return true;
  if (g_proc.range_check_pages) {
    // Page 15 holds the D and E registers; above it only the memory
    // segments' pages, up to the start of the page after the last.
    const int limit = 16 + 32 * mem_segments();
    return !(page == 15 || page > limit || (page == limit && offset != 0));
  }
  // Only a byte of the partition: its end is no page of it.
  return at < g_machine.part_size;
}

std::uint8_t* page_address(int page, int offset) {
  if (!page_address_ok(page, offset)) il_error(err::kPointerOutOfBounds, page);
  return part() + static_cast<std::size_t>(page) * kPageBytes + static_cast<std::size_t>(offset);
}

void ptr_slot_reload(int b, std::uint8_t value) {
  if (!buf_is_pointer_var(b)) return;
  // Every slot starts at an even byte: the offset there, the page after it.
  const bool page_byte = (b & 1) != 0;
  const int page = page_byte ? value : part()[b + 1];
  const int offset = page_byte ? part()[b - 1] : value;
  page_address(page, offset);
  part()[b] = value;
}

void ptr_init_dispatch(int b) {
  bool initial = false;
  const BufferInfo& i = info_of_slot(b, &initial);
  const Buffer buffer = *buffer_of_code(i.cur_slot);
  if (initial)
    buf_rewind_init(buffer);
  else
    buf_rewind(buffer);
}

void ptr_setreset_dispatch(int b) {
  bool initial = false;
  const BufferInfo& i = info_of_slot(b, &initial);
  const Buffer buffer = *buffer_of_code(i.cur_slot);
  if (initial)
    buf_back(buffer);  // RESET
  else
    buf_mark(buffer);  // SET
}

}  // namespace interp::core
