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

#include <cstdint>

namespace interp::core {

// Fused sequences, numbered after the 256 opcodes. Notation: Na an N
// register push (40-59), Nb/Lb an N register or a literal push (00-3F),
// Nd= a store into an N register (60-79), br a short branch operand.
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
  kFuseEnd,
};

// One entry, for the instruction that would start at its offset. For an
// opcode that is not fused only op is used.
struct PreOp {
  std::uint16_t op;     // the opcode (0-255) or a FusedOp
  std::uint8_t a;       // Na: register number
  std::uint8_t b;       // Nb: register number; Lb: the literal; a step:
                        // the literal added, as a signed byte (-63..63)
  std::uint8_t dst;     // Nd: register number
  std::uint8_t len;     // bytes the fused sequence covers
  std::uint8_t target;  // short branch target offset
  std::uint8_t c;       // a step's comparand: Nc register number or Lc
};
static_assert(sizeof(PreOp) == 8);

// Fills pre[0 .. entries-1] from code[0 .. entries-1]; sequences are fused
// only when they lie wholly within the first segment_bytes of the code.
void predecode(const std::uint8_t* code, PreOp* pre, int entries, int segment_bytes);

}  // namespace interp::core
