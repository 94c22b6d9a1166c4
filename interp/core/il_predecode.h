// The pre-decoded form of a cached segment: for every byte offset, what the
// fetch loop dispatches on when an instruction starts there. Built when a
// segment enters the cache and kept in its slot, so it is dropped with the
// slot. Common sequences of the stack code are fused into one entry; any
// other offset dispatches on its own opcode through the handler table.
//
// A fused entry covers whole instructions inside the segment's 256 bytes,
// none of which can transfer control elsewhere than a short branch or call
// out of the loop. Its conditions (room on the arithmetic stack, cells to
// pop) are tested before anything changes; when one fails the loop runs the
// first instruction alone, so every error is raised by the same instruction
// at the same place as without fusion.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace interp::core {

// Fused sequences, numbered after the 256 opcodes. Notation: Na an N
// register push (40-59), Nb/Lb an N register or a literal push (00-3F),
// Nd= a store into an N register (60-79), br a short branch operand,
// Kb a value push (an N register, a literal or an inline number FIELD w #k
// of 8 - w bytes), Fb a field load from a buffer's current pointer (FIELD w
// and a buffer's mode, no index).
enum FusedOp : std::uint16_t {
  kFuseAddStoreNN = 256,  // Na Nb + Nd=     Nd := Na + Nb
  kFuseAddStoreNL,        // Na Lb + Nd=
  kFuseSubStoreNN,        // Na Nb - Nd=
  kFuseSubStoreNL,        // Na Lb - Nd=
  kFuseAddNN,             // Na Nb +         push Na + Nb
  kFuseAddNL,             // Na Lb +
  kFuseSubNN,             // Na Nb -
  kFuseSubNL,             // Na Lb -
  kFuseStoreN,            // Nb Nd=          Nd := Nb
  kFuseStoreL,            // Lb Nd=
  kFuseIfEqNN,            // Na Nb IF = br   branch when Na = Nb
  kFuseIfEqNL,
  kFuseIfNeNN,
  kFuseIfNeNL,
  kFuseIfGtNN,
  kFuseIfGtNL,
  kFuseIfLeNN,
  kFuseIfLeNL,
  kFuseIfLtNN,
  kFuseIfLtNL,
  kFuseIfGeNN,
  kFuseIfGeNL,
  // The counting step of a loop: Na Lb +/- Nd= Nd Nc/Lc IF rel br, that is
  // Nd := Na +/- Lb, then branch when Nd rel Nc (or Lc).
  kFuseStepIfEqN,
  kFuseStepIfEqL,
  kFuseStepIfNeN,
  kFuseStepIfNeL,
  kFuseStepIfGtN,
  kFuseStepIfGtL,
  kFuseStepIfLeN,
  kFuseStepIfLeL,
  kFuseStepIfLtN,
  kFuseStepIfLtL,
  kFuseStepIfGeN,
  kFuseStepIfGeL,
  // Every other counting step a compiler writes: Na Kb + or Kb Na +, or
  // Na Kb -, then Nd=, then Nd Kc IF rel br or Kc Nd IF rel br. The
  // limit-first order is entered with the relation turned round (Kc < Nd is
  // Nd > Kc); b and c hold the offsets of Kb and Kc from the entry, whose
  // values are read from the code (value_at).
  kFuseStepAddIfEq,
  kFuseStepAddIfNe,
  kFuseStepAddIfGt,
  kFuseStepAddIfLe,
  kFuseStepAddIfLt,
  kFuseStepAddIfGe,
  kFuseStepSubIfEq,
  kFuseStepSubIfNe,
  kFuseStepSubIfGt,
  kFuseStepSubIfLe,
  kFuseStepSubIfLt,
  kFuseStepSubIfGe,
  // A buffer field in a register's sum: Na Fb +/- Nd=, Nd := Na +/- Fb,
  // the field's width in b (the w byte) and its mode in c.
  kFuseAddStoreNF,
  kFuseSubStoreNF,
  // A counting step (any of the 24 above, from kFuseStepIfEqN: the kind is
  // op - kFuseLoopStep) that branches back to the start of a body of plain
  // entries (kFuse*StoreN*, kFuse*StoreNF, kFuseStoreN, kFuseStoreL) ending
  // just before it: taken, it runs the body and itself again in one entry.
  kFuseLoopStep,
  kFuseLoopStepLast = kFuseLoopStep + 23,
  kFuseEnd,
};

// One entry, for the instruction that would start at its offset. For an
// opcode that is not fused only op is used.
struct PreOp {
  std::uint16_t op;     // the opcode (0-255) or a FusedOp
  std::uint8_t a;       // Na: register number
  std::uint8_t b;       // Nb: register number; Lb: the literal; a step:
                        // the literal added, as a signed byte (-63..63);
                        // Kb: its offset from the entry; Fb: the w byte
  std::uint8_t dst;     // Nd: register number
  std::uint8_t len;     // bytes the fused sequence covers
  std::uint8_t target;  // short branch target offset
  std::uint8_t c;       // a step's comparand: Nc register number or Lc;
                        // Kc: its offset from the entry; Fb: the mode
};
static_assert(sizeof(PreOp) == 8);

// The value that the push at p (a literal, an N register or an inline
// number, as the fuser checked) puts on the stack, n the N registers. An
// inline number is read as 8 bytes, big-endian, and shifted down to its
// 8 - w: a segment's code is followed by guard bytes, so the read stays in
// the slot.
inline std::int64_t value_at(const std::uint8_t* p, const std::int64_t* n) {
  if (p[0] <= 0x3F) return p[0];
  if (p[0] <= 0x59) return n[p[0] - 0x40];
  std::uint64_t v;
  std::memcpy(&v, p + 3, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return static_cast<std::int64_t>(v) >> (8 * p[1]);
}

// Fills pre[0 .. entries-1] from code[0 .. entries-1]; sequences are fused
// only when they lie wholly within the first segment_bytes of the code.
void predecode(const std::uint8_t* code, PreOp* pre, int entries, int segment_bytes);

}  // namespace interp::core
