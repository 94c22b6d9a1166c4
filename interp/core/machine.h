// The IL machine of one interpreter process: the partition (user page and
// memory extension segments), the registers that live outside it, the
// arithmetic and GOSUB stacks, the WHEN vectors and the fixed work areas, with
// the primitives every opcode and system routine uses on them.
//
// Pointer registers are kept only as their 16-bit slots in the partition (a
// byte offset), never as host pointers, so the partition block may move when
// memory segments are added or released. Host addresses returned below are
// valid until the next change of the partition's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "interp/core/partition.h"
#include "interp/core/syserr.h"

namespace interp::core {

inline constexpr int kStackCells = 64;
inline constexpr int kGosubEntries = 32;
inline constexpr int kGosubEntryBytes = 5;
inline constexpr int kNHighCells = 38;        // N26-N63
inline constexpr int kNHighBlockBytes = 576;  // N26-N63, then the work string
inline constexpr int kWorkStringOffset = 320;
inline constexpr int kWorkStringBytes = 256;
inline constexpr int kScratchBytes = 512;
// A SPOOL into the work buffer must fit with the 0 byte it writes behind the
// field (at most 127 bytes); anything longer is refused with error 6.
inline constexpr int kWorkBufferBytes = 128;
inline constexpr int kFormatTextBytes = 64;

enum class WhenKind : int { kEscape = 0, kCancel = 1, kError = 2 };

// One WHEN vector: armed when volume is not -1.
struct WhenVector {
  int volume = -1;
  int library = 0;
  int program = 0;
  int segment = 0;
  int offset = 0;
  int level = 0;  // GOSUB stack pointer at arming
};

struct Machine {
  // --- partition: user page + memory extension segments (calloc'ed) ---
  std::uint8_t* part = nullptr;
  std::size_t part_size = 0;  // the size word: 4096 + 8192 x segments

  // --- registers outside the partition ---
  std::uint8_t* nhigh = nullptr;  // kNHighBlockBytes: N26-N63, work string at 320

  // --- arithmetic stack: cells[0 .. sp-1] in use ---
  std::int64_t stack[kStackCells] = {};
  int sp = 0;

  // --- GOSUB stack: entries [0 .. gsp-1], 5 bytes each (PVOL, LIB|0x80 for a
  // nested call, PROG, SEG, BYTE) ---
  std::uint8_t gosub[kGosubEntries][kGosubEntryBytes] = {};
  int gsp = 0;

  WhenVector when[3];

  // --- user numbers in full; the page holds only their low bytes ---
  std::uint16_t user = 0;
  std::uint16_t orig = 0;
  std::uint16_t oper = 0;

  // --- fixed work areas ---
  std::uint8_t work_buffer[kWorkBufferBytes] = {};  // address mode 46
  std::uint8_t scratch[kScratchBytes] = {};         // NUL-terminated copies
  char format_text[kFormatTextBytes] = {};          // text of a format operand
};

extern Machine g_machine;

inline user_page& page() { return *reinterpret_cast<user_page*>(g_machine.part); }
inline std::uint8_t* part() { return g_machine.part; }

// Allocates the partition (4096 zeroed bytes) and the N26-N63 block; false
// when memory could not be had. Frees what was there before.
[[nodiscard]] bool machine_alloc();
void machine_free();

// ---- pointer slots ----
std::uint16_t slot_get(int byte);
void slot_set(int byte, std::uint16_t value);
// The buffer whose current slot (register code) is code; bit 7 ignored.
std::optional<Buffer> buffer_of_code(int code);
// Host address of a buffer's current pointer.
std::uint8_t* buf_current(Buffer b);
bool buf_is_pointer_var(int byte);

// ---- the buffer-pointer family (one member per buffer) ----
void buf_rewind(Buffer b);          // current := start of the buffer's page
void buf_rewind_init(Buffer b);     // initial := start of the buffer's page
void buf_mark(Buffer b);            // initial := current
void buf_back(Buffer b);            // current := initial
void buf_advance(Buffer b, int n);  // current += n, the page byte carries
void buf_skip_fields(Buffer b, int n);
// Current pointer of register code back to the start of its page; the host
// address of that start, or nullptr for a code that is no register code.
std::uint8_t* buf_rewind_page(int code);
void ptr_advance(int code, int n);
void ptr_skip_fields(int code, int n);

// ---- numbers in buffers: n bytes (1..8), big-endian, two's complement ----
std::int64_t num_load64(int n, const std::uint8_t* addr);
std::int32_t num_load(int n, const std::uint8_t* addr);
std::int64_t num_load_advance(int n, const std::uint8_t* addr, int code);
std::int32_t num_load_at(int n, const std::uint8_t* addr, int code);
void num_store(int n, std::uint8_t* addr, std::int64_t value);
void num_store_advance(int n, std::uint8_t* addr, int code, std::int64_t value);
void move_bytes(int n, const std::uint8_t* from, std::uint8_t* to);

// ---- high-bit strings ----
int hibit_len(const std::uint8_t* s);
void buf_store_string(std::uint8_t* to, int to_code, const std::uint8_t* from, int from_code,
                      int kind);
int str_to_hibit(const char* from, std::uint8_t* to, int max);
void hibit_to_str(const std::uint8_t* from, char* to, int size);
int hibit_compare(const std::uint8_t* a, int a_code, const std::uint8_t* b, int b_code);
int hibit_cmp(const std::uint8_t* a, const std::uint8_t* b);

// ---- checks (each raises its run-time error in mode 0) ----
int file_number_check(int n);
void buf_bounds_check(const std::uint8_t* addr, int n);
[[noreturn]] void err_numeric_overflow();
// True when [addr, addr + n) lies wholly inside the partition or one of the
// fixed work areas; loads outside them are refused with error 6.
bool addr_in_machine(const std::uint8_t* addr, std::size_t n);

// ---- numeric registers N0-N63 ----
std::int64_t nreg_get(int k);
void nreg_set(int k, std::int64_t value);
void clear_numerics();  // N0-N20 := 0

// ---- arithmetic stack (errors 9 and 8 in mode 0) ----
// Inline: nearly every instruction of the fetch loop's hot path pushes or
// pops.
inline void stack_push(std::int64_t value) {
  Machine& m = g_machine;
  if (m.sp >= kStackCells) [[unlikely]]
    il_error(err::kStackOverflow);
  m.stack[m.sp++] = value;
}
inline std::int64_t stack_pop() {
  Machine& m = g_machine;
  if (m.sp <= 0) [[unlikely]]
    il_error(err::kStackUnderflow);
  return m.stack[--m.sp];
}
inline int stack_depth() { return g_machine.sp; }
inline void stack_clear() { g_machine.sp = 0; }

// All pointers to their page starts, the alpha slots set.
void init_work_areas();
// The work string inside the N26-N63 block (256 bytes).
inline char* work_string() {
  return reinterpret_cast<char*>(g_machine.nhigh + kWorkStringOffset);
}

// Open-file table: entry of file n (0-31).
inline std::uint8_t* file_entry(int n) { return page().files[n]; }

}  // namespace interp::core
