/*
 * Holds the interpreter's single machine state and the primitives that read and change it. Buffer
 * pointers are 16-bit little-endian offsets stored in the partition itself, so machine_alloc has
 * to succeed before the slot functions can be used. Numbers and strings are reached through host
 * addresses supplied by the caller, and the variants that also take a register code move that
 * register's pointer past the data. num_load64 and buf_bounds_check raise a run-time error for a
 * range they refuse. High-bit strings carry bit 7 on each byte except the last.
 */
#include "interp/core/machine.h"

#include <cstdlib>
#include <cstring>

#include "interp/core/syserr.h"
#include "vurn/format/coding.h"

namespace interp::core {

Machine g_machine;

bool machine_alloc() {
  machine_free();
  g_machine.part = static_cast<std::uint8_t*>(std::calloc(1, kUserPageBytes));
  g_machine.nhigh = static_cast<std::uint8_t*>(std::calloc(1, kNHighBlockBytes));
  // Both blocks or neither: if one allocation fails, the other is released and the machine is left
  // empty.
  if (g_machine.part == nullptr || g_machine.nhigh == nullptr) {
    machine_free();
    return false;
  }
  g_machine.part_size = kUserPageBytes;
  return true;
}

void machine_free() {
  std::free(g_machine.part);
  std::free(g_machine.nhigh);
  g_machine.part = nullptr;
  g_machine.nhigh = nullptr;
  g_machine.part_size = 0;
}

// ---- pointer slots ----

std::uint16_t slot_get(int byte) {
  return vurn::load_le16(reinterpret_cast<const std::byte*>(part() + byte));
}

void slot_set(int byte, std::uint16_t value) {
  vurn::store_le16(reinterpret_cast<std::byte*>(part() + byte), value);
}

std::optional<Buffer> buffer_of_code(int code) {
  code &= 0x7F;
  for (int i = 0; i < kBuffers; ++i)
    if (kBufferInfo[i].cur_slot == code) return static_cast<Buffer>(i);
  return std::nullopt;
}

static const BufferInfo& info(Buffer b) { return kBufferInfo[static_cast<int>(b)]; }

std::uint8_t* buf_current(Buffer b) { return part() + slot_get(info(b).cur_slot); }

bool buf_is_pointer_var(int byte) {
  return (byte >= 0 && byte <= 19) || (byte >= 68 && byte <= 71) || (byte >= 114 && byte <= 125);
}

static std::uint16_t page_start(Buffer b) {
  return static_cast<std::uint16_t>(info(b).page * kPageBytes);
}

void buf_rewind(Buffer b) { slot_set(info(b).cur_slot, page_start(b)); }
void buf_rewind_init(Buffer b) { slot_set(info(b).init_slot, page_start(b)); }
void buf_mark(Buffer b) { slot_set(info(b).init_slot, slot_get(info(b).cur_slot)); }
void buf_back(Buffer b) { slot_set(info(b).cur_slot, slot_get(info(b).init_slot)); }

void buf_advance(Buffer b, int n) {
  // The sum is cut to 16 bits, so a negative n moves the pointer back and going past 65535 wraps
  // to 0.
  slot_set(info(b).cur_slot, static_cast<std::uint16_t>(slot_get(info(b).cur_slot) + n));
}

// A field ends at its first byte with bit 7 clear. From offset 100, the bytes C1 C2 43 are one
// field and leave the pointer at 103. The scan for that byte stops at the partition's end.
void buf_skip_fields(Buffer b, int n) {
  std::uint16_t at = slot_get(info(b).cur_slot);
  const std::size_t size = g_machine.part_size;
  for (int i = 0; i < n; ++i) {
    while (at < size && (part()[at] & 0x80) != 0) ++at;
    ++at;
  }
  slot_set(info(b).cur_slot, at);
}

std::uint8_t* buf_rewind_page(int code) {
  std::optional<Buffer> b = buffer_of_code(code);
  // buffer_of_code ignores bit 7, so a code that has it set must be refused separately here.
  if (!b || (code & 0x7F) != code) return nullptr;
  const int slot = info(*b).cur_slot;
  // The slot is little-endian, so its first byte is the low one: 0x0523 becomes 0x0500.
  part()[slot] = 0;  // offset within the page
  return part() + slot_get(slot);
}

// A code that belongs to no buffer moves nothing, so callers may pass their operand's code without
// testing it first.
void ptr_advance(int code, int n) {
  if (std::optional<Buffer> b = buffer_of_code(code)) buf_advance(*b, n);
}

void ptr_skip_fields(int code, int n) {
  if (std::optional<Buffer> b = buffer_of_code(code)) buf_skip_fields(*b, n);
}

// ---- address checks ----

static bool inside(const std::uint8_t* addr, std::size_t n, const std::uint8_t* area,
                   std::size_t size) {
  const auto a = reinterpret_cast<std::uintptr_t>(addr);
  const auto s = reinterpret_cast<std::uintptr_t>(area);
  // Comparing n with the remaining room avoids an overflow in a + n. In a 512-byte area at offset
  // 510, n = 2 passes and n = 3 fails.
  return a >= s && a - s <= size && n <= size - (a - s);
}

static bool in_work_areas(const std::uint8_t* addr, std::size_t n) {
  return inside(addr, n, g_machine.scratch, kScratchBytes) ||
         inside(addr, n, g_machine.work_buffer, kWorkBufferBytes) ||
         inside(addr, n, reinterpret_cast<const std::uint8_t*>(g_machine.format_text),
                kFormatTextBytes) ||
         (g_machine.nhigh != nullptr && inside(addr, n, g_machine.nhigh, kNHighBlockBytes));
}

bool addr_in_machine(const std::uint8_t* addr, std::size_t n) {
  return inside(addr, n, part(), g_machine.part_size) || in_work_areas(addr, n);
}

void buf_bounds_check(const std::uint8_t* addr, int n) {
  if (n < 0) n = 0;
  if (in_work_areas(addr, static_cast<std::size_t>(n))) return;
  const auto a = reinterpret_cast<std::intptr_t>(addr);
  const auto start = reinterpret_cast<std::intptr_t>(part());
  // Below the partition (a negative index) is refused as well as past its end.
  if (a < start) il_error(err::kBufferOverflow);
  const std::intptr_t off = a - start;
  // Unless bit 0 of privg is set, a range covering the byte at sv::kFileTable is refused even
  // though it lies inside the partition.
  if ((page().privg & 1) == 0 && off <= sv::kFileTable && sv::kFileTable < off + n)
    il_error(err::kBufferOverflow);
  if (off + n > static_cast<std::intptr_t>(g_machine.part_size)) il_error(err::kBufferOverflow);
}

// ---- numbers ----

std::int64_t num_load64(int n, const std::uint8_t* addr) {
  if (n < 1 || n > 8) n = 8;
  // Code bytes (an inline literal) are read by the caller; everything else
  // must lie inside the machine's memory.
  if (!addr_in_machine(addr, static_cast<std::size_t>(n))) il_error(err::kBufferOverflow);
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | addr[i];
  const int shift = 64 - 8 * n;
  if (shift == 0) return static_cast<std::int64_t>(v);
  // Shifting up and back down extends the sign: for n = 2 the bytes FF FE give 0xFFFE, shifted by
  // 48 each way, hence -2.
  return static_cast<std::int64_t>(v << shift) >> shift;
}

std::int32_t num_load(int n, const std::uint8_t* addr) {
  return static_cast<std::int32_t>(num_load64(n, addr));
}

std::int64_t num_load_advance(int n, const std::uint8_t* addr, int code) {
  // Loading comes first, so a refused address raises its error before the pointer has moved.
  const std::int64_t v = num_load64(n, addr);
  ptr_advance(code, n);
  return v;
}

std::int32_t num_load_at(int n, const std::uint8_t* addr, int code) {
  return static_cast<std::int32_t>(num_load_advance(n, addr, code));
}

void num_store(int n, std::uint8_t* addr, std::int64_t value) {
  if (n < 1 || n > 8) n = 8;
  const bool checked = (page().privg & 2) == 0 && page().no_range_check == 0;
  // With n = 1 the limit is 128, so -128 to 127 pass. Eight bytes hold any value and need no test.
  // When checking is off, only the low n bytes are kept.
  if (checked && n < 8) {
    const std::int64_t limit = std::int64_t{1} << (8 * n - 1);
    if (value < -limit || value >= limit) err_numeric_overflow();
  }
  auto v = static_cast<std::uint64_t>(value);
  for (int i = n - 1; i >= 0; --i) {
    addr[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

void num_store_advance(int n, std::uint8_t* addr, int code, std::int64_t value) {
  // num_store does not test the address itself, so the check has to precede it.
  buf_bounds_check(addr, n);
  num_store(n, addr, value);
  ptr_advance(code, n);
}

void move_bytes(int n, const std::uint8_t* from, std::uint8_t* to) {
  // Byte by byte forward: an overlapping move upwards repeats the first bytes.
  for (int i = 0; i < n; ++i) to[i] = from[i];
}

// ---- high-bit strings ----

int hibit_len(const std::uint8_t* s) {
  int n = 0;
  while ((s[n] & 0x80) != 0) ++n;
  return n + 1;
}

// Kind 1 copies a high-bit string; any other kind converts a NUL-terminated one. Equal codes mean
// one shared pointer, which is advanced once.
void buf_store_string(std::uint8_t* to, int to_code, const std::uint8_t* from, int from_code,
                      int kind) {
  int count;
  if (kind == 1) {
    count = hibit_len(from);
    buf_bounds_check(to, count);
    // Copying from the end keeps an overlapping source intact when the target lies above it.
    if (from < to) {
      for (int i = count - 1; i >= 0; --i) to[i] = from[i];
    } else {
      for (int i = 0; i < count; ++i) to[i] = from[i];
    }
  } else {
    const char* s = reinterpret_cast<const char*>(from);
    count = static_cast<int>(std::strlen(s));
    buf_bounds_check(to, count == 0 ? 1 : count);
    if (count == 0) {
      to[0] = 0;
    } else {
      for (int i = 0; i < count; ++i) to[i] = static_cast<std::uint8_t>(s[i] | 0x80);
      // Clearing bit 7 marks the last byte: "AB" is stored as C1 42.
      to[count - 1] &= 0x7F;
    }
  }
  page().length = static_cast<std::uint8_t>(count);
  // An empty string has length 0 but still occupies one 0 byte, so the pointers must step over it.
  const int step = count == 0 ? 1 : count;
  ptr_advance(to_code, step);
  if (from_code != to_code) ptr_advance(from_code, step);
}

int str_to_hibit(const char* from, std::uint8_t* to, int max) {
  int count = 0;
  while (count < max && from[count] != 0) {
    to[count] = static_cast<std::uint8_t>(from[count] | 0x80);
    ++count;
  }
  if (count == 0) {
    if (max > 0) to[0] = 0;
    return 0;
  }
  to[count - 1] &= 0x7F;
  return count;
}

void hibit_to_str(const std::uint8_t* from, char* to, int size) {
  int i = 0;
  // One byte of the target is held back for the NUL; longer strings are cut.
  for (; i < size - 1; ++i) {
    to[i] = static_cast<char>(from[i] & 0x7F);
    if ((from[i] & 0x80) == 0) {
      ++i;
      break;
    }
  }
  if (size > 0) to[i < size ? i : size - 1] = 0;
}

int hibit_cmp(const std::uint8_t* a, const std::uint8_t* b) {
  int i = 0;
  while (a[i] == b[i] && (a[i] & 0x80) != 0) ++i;
  if (a[i] == b[i]) return 0;
  const int ca = a[i] & 0x7F, cb = b[i] & 0x7F;
  if (ca != cb) return ca - cb;
  // Equal characters with different high bits mean one string ends here, and the longer one sorts
  // higher: C1 42 against 41 gives 1.
  return (a[i] & 0x80) != 0 ? 1 : -1;
}

int hibit_compare(const std::uint8_t* a, int a_code, const std::uint8_t* b, int b_code) {
  ptr_skip_fields(a_code, 1);
  // The same register given twice is advanced once. Moving the slots does not affect a and b,
  // which are already host addresses.
  if ((b_code & 0x7F) != (a_code & 0x7F)) ptr_skip_fields(b_code, 1);
  return hibit_cmp(a, b);
}

// ---- checks ----

int file_number_check(int n) {
  // Negative numbers are a second way to name the same files: -32 gives 0 and -1 gives 31.
  if (n >= -32 && n <= -1) return n + 32;
  if (n >= 0 && n <= 31) return n;
  il_error(err::kInvalidFileNumber, n);
}

void err_numeric_overflow() { il_error(err::kNumericOverflow); }

// ---- numeric registers ----

std::int64_t nreg_get(int k) {
  if (k < 26) return page().n[k];
  std::int64_t v;
  // Register 26 sits at offset 0 of the block and 63 at offset 296, just below the work string. k
  // must be within 0 to 63.
  std::memcpy(&v, g_machine.nhigh + 8 * (k - 26), 8);
  return v;
}

void nreg_set(int k, std::int64_t value) {
  if (k < 26) {
    page().n[k] = value;
    return;
  }
  std::memcpy(g_machine.nhigh + 8 * (k - 26), &value, 8);
}

void clear_numerics() {
  // Registers 21 and up keep their values.
  for (int k = 0; k <= 20; ++k) page().n[k] = 0;
}

// ---- work areas ----

void init_work_areas() {
  for (int i = 0; i < kBuffers; ++i) {
    buf_rewind(static_cast<Buffer>(i));
    buf_rewind_init(static_cast<Buffer>(i));
  }
  for (int i = 0; i < 11; ++i) slot_set(24 + 2 * i, kAlphaInfo[i].offset);
}

}  // namespace interp::core
