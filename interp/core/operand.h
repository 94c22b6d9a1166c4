// Operand addressing: the one decoder every handler uses to turn an
// address-mode byte of its instruction into a place, and the pointer rules
// that go with it.
//
// Address-mode byte:
//
//   bit 7      set: an index is popped (low 32 bits, signed) and added
//   bits 0-6   the mode:
//     2 6 10 14 18 70 116 120 124   current pointer of R Z X Y W S T U V
//                                   (the mode is the buffer's register code)
//     24 26 .. 44, 29 31 .. 39      alpha registers DATE, KEY, A .. C2, D .. E2
//     22                            inline literal in the code (index popped,
//                                   not added); the code continues after it
//     46                            the work buffer (index popped, not added)
//   any other mode: error 21 with the mode.
//
// The place of a buffer operand is stored back into that buffer's current
// pointer, so an index persists: R(3) followed by R names the place three
// bytes on. Of two operands in one instruction both places are computed from
// the pointers as they were, then stored, the second operand's first.
//
// Every place lies inside the partition (its end included, where nothing can
// be read or written), the work buffer or the instruction's own segment (a
// literal); an index that leaves the partition is error 6, and a pointer
// that lies beyond it (as the IL monitor may leave one) error 22 with its
// page, before anything is read, written or stored. A handler then asks for the bytes it
// reads (operand_need, operand_hibit_len) and checks what it writes with
// buf_bounds_check (which also refuses a literal: code is never written).
// hibit_len, buf_store_string and hibit_compare scan strings without a bound:
// measure a source with operand_hibit_len before passing it to them.
//
//   Operand to, from;                                  // "buffer = buffer"
//   pc = il_operand_pair(pc, &to, &from);
//   operand_hibit_len(from);                           // ends inside its area
//   buf_store_string(to.addr, to.code, from.addr, from.code, 1);
#pragma once

#include <cstddef>
#include <cstdint>

namespace interp::core {

namespace err {
inline constexpr int kPointerOutOfBounds = 22;
}  // namespace err

struct Operand {
  std::uint8_t* addr = nullptr;  // first byte of the place
  std::size_t room = 0;          // bytes from addr to the end of the area holding it
  int code = 0;                  // the mode without bit 7: a buffer's register code
  bool literal = false;          // an inline literal (read-only code bytes)
};

// Decodes the address-mode operand at pc into op without storing a pointer
// and returns the program counter after it (after the literal for mode 22),
// synced: an error raised while decoding, or by the handler afterwards,
// names the byte after the operand.
// A literal is a high-bit string, or literal_bytes raw bytes when that is
// not 0 (the inline number of a field operand).
const std::uint8_t* il_operand_place(const std::uint8_t* pc, Operand* op,
                                     int literal_bytes = 0);
// Decodes an address-mode byte that is not part of the code (a system
// routine's parameter, such as F0 of the gateway's volume table) as
// il_operand_place does, without storing a pointer; an inline literal has no
// place outside the code (error 21 with the mode).
void operand_place_of_byte(int byte, Operand* op);
// For a buffer operand: its current pointer := the place. Other modes:
// nothing.
void ptr_slot_store(const Operand& op);
// One operand: the place, stored.
const std::uint8_t* il_operand(const std::uint8_t* pc, Operand* op, int literal_bytes = 0);
// Two operands, the target first in the code (its index on top of the
// stack), the source second; both places computed, then stored, source first.
const std::uint8_t* il_operand_pair(const std::uint8_t* pc, Operand* target, Operand* source);

// Error 6 unless n bytes can be read at the place.
void operand_need(const Operand& op, std::size_t n);
// Error 6 unless n bytes can be written at the place: never into the code
// (a literal), never past the end of its area, never across the start of
// the open-file table (buf_bounds_check).
void operand_store_check(const Operand& op, std::size_t n);
// Length of the high-bit string at the place, its last byte included;
// error 6 when it does not end inside the area that holds it.
int operand_hibit_len(const Operand& op);

// Host address of byte `offset` of IL page `page` (a page is 256 bytes of
// the partition). Pages 0-14 always; higher pages only inside the partition
// (with KWE_RANGE: page 15 never, and only the memory segments' pages).
// Error 22 with the page otherwise.
std::uint8_t* page_address(int page, int offset);
// True when page_address accepts page and offset.
bool page_address_ok(int page, int offset);
// Writes pointer-slot byte b (low byte: offset in the page, high byte: the
// page) with value, so that the pointer moves with it, when page_address
// accepts the place; otherwise error 22 with the page, and byte b and the
// pointer stay as they were. Bytes that are no slot bytes are not touched.
void ptr_slot_reload(int b, std::uint8_t value);

// INIT: slot b (an initial or a current slot) := start of its buffer's page.
// RESET (b an initial slot): current := initial; SET (b a current slot):
// initial := current. Any other b: error 21 with b.
void ptr_init_dispatch(int b);
void ptr_setreset_dispatch(int b);

}  // namespace interp::core
