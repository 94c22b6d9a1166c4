/*
 * Converts between page-and-buffer text and plain values, reading the decimal, thousands and
 * length cells of page() at the moment of each call. The string routines find the length first,
 * move the bytes, fix up bit 7 and only then advance the pointers. Number output goes through
 * edit_number_text, whose result edit_store puts in a buffer and out_number_format sends to the
 * terminal; parse_number is the way back.
 */
#include "interp/core/convert.h"

#include <cstring>

#include "interp/core/machine.h"
#include "interp/core/partition.h"
#include "interp/core/runtime.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"

namespace interp::core {

namespace {

constexpr std::uint8_t kHiBlank = 0xA0;

// Bit 7 of a code is ignored, so 2 and 0x82 are the same register. The callers use this to move a
// shared pointer once, not twice.
bool same_register(int a, int b) { return (a & 0x7F) == (b & 0x7F); }

}  // namespace

char machine_decimal_char() { return static_cast<char>(page().decimal_char & 0x7F); }

NumberStyle machine_number_style() {
  NumberStyle s;
  s.decimal = machine_decimal_char();
  s.thousands = static_cast<char>(page().thousands_char & 0x7F);
  // With this bit set, a mask of 6 integer digits with a comma keeps 6 / 3 = 2 separator places
  // free, without it 5 / 3 = 1.
  s.group_from_first = (g_proc.option_word & 1) != 0;
  return s;
}

void str_to_field(int n, const std::uint8_t* source, int source_slot, std::uint8_t* dest,
                  int dest_slot, int mode) {
  if (n <= 0) return;
  buf_bounds_check(dest, n);
  int taken = 0;     // source bytes that become field bytes
  int consumed = 0;  // source bytes the source pointer passes
  if (mode == 1) {
    while (consumed < n) {
      const bool last = (source[consumed] & 0x80) == 0;
      ++consumed;
      if (last) break;
    }
    // An empty string still has its 0 byte consumed: taken is 0, but the source pointer moves by
    // 1.
    taken = source[0] == 0 ? 0 : consumed;
  } else {
    while (taken < n && source[taken] != 0) ++taken;
  }
  // memmove: an overlapping source is read as it was before the store.
  std::memmove(dest, source, static_cast<std::size_t>(taken));
  // With n = 4 in mode 1, the source C1 42 becomes C1 C2 A0 A0; the source pointer then moves by 2
  // and the destination by 4.
  for (int i = 0; i < taken; ++i) dest[i] = dest[i] == 0 ? kHiBlank : (dest[i] | 0x80);
  std::memset(dest + taken, kHiBlank, static_cast<std::size_t>(n - taken));
  page().length = 0;
  if (mode == 1) {
    ptr_advance(source_slot, consumed);
    if (!same_register(source_slot, dest_slot)) ptr_advance(dest_slot, n);
  } else {
    ptr_advance(dest_slot, n);
  }
}

void field_to_str(int n, const std::uint8_t* source, int source_slot, std::uint8_t* dest,
                  int dest_slot) {
  if (n <= 0) return;
  int copied = 0;
  while (copied < n) {
    const bool last = (source[copied] & 0x80) == 0;
    ++copied;
    if (last) break;
  }
  buf_bounds_check(dest, copied);
  std::memmove(dest, source, static_cast<std::size_t>(copied));
  if (!same_register(source_slot, dest_slot)) ptr_advance(source_slot, copied);
  int end = copied - 1;
  while (end > 0 && (dest[end] & 0x7F) == ' ') --end;
  dest[end] &= 0x7F;
  // Only a one-byte result can match here, since a longer one has bit 7 on its first byte. An
  // all-blank field thus ends as a single 0.
  if (dest[0] == ' ') dest[0] = 0;
  page().length = 0;
  ptr_advance(dest_slot, end + 1);
}

EditedText edit_number_text(std::string_view mask, std::int64_t value) {
  EditedText edited = edit_text(mask, value, machine_number_style());
  if (!edited.ok) il_error(err::kBufferOverflow);
  return edited;
}

void edit_store(const EditedText& edited, std::uint8_t* dest, int slot) {
  buf_store_string(dest, slot, reinterpret_cast<const std::uint8_t*>(edited.text), -1, 0);
  // Every byte of the edited field carries bit 7, its last one too.
  if (edited.length > 0) dest[edited.length - 1] |= 0x80;
}

int edit_number(std::string_view mask, std::int64_t value, std::uint8_t* dest, int slot) {
  const EditedText edited = edit_number_text(mask, value);
  edit_store(edited, dest, slot);
  return edited.length - 1;
}

int parse_number(std::string_view mask, const std::uint8_t* text, std::size_t room,
                 std::int64_t* result) {
  std::size_t length = 0;
  while (length < room && (text[length] & 0x80) != 0) ++length;
  // No byte with bit 7 clear was found in the room, which includes a room of 0; the length + 1
  // below relies on having one.
  if (length == room) il_error(err::kBufferOverflow);
  const ParsedNumber parsed = parse_text(mask, {text, length + 1}, machine_decimal_char());
  if (!parsed.ok) return 0;
  *result = parsed.value;
  return 1;
}

void out_number_format(std::string_view mask, std::int64_t value) {
  EditedText edited = edit_number_text(mask, value);
  // A field for out_string: bit 7 on every byte but the last.
  for (int i = 0; i + 1 < edited.length; ++i) edited.text[i] = static_cast<char>(edited.text[i] | 0x80);
  // Saved before out_string and put back after it, so that the display leaves the cell unchanged.
  const std::uint8_t length = page().length;
  out_string(edited.text, 1, -1);
  page().length = length;
}

}  // namespace interp::core
