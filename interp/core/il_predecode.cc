#include "interp/core/il_predecode.h"

namespace interp::core {

namespace {

bool is_push_n(std::uint8_t op) { return op >= 0x40 && op <= 0x59; }
bool is_literal(std::uint8_t op) { return op <= 0x3F; }
bool is_store_n(std::uint8_t op) { return op >= 0x60 && op <= 0x79; }

// The IF opcodes in the order of the fused entries (each an NN, NL pair).
constexpr std::uint8_t kIfOps[] = {0x98, 0x99, 0x9A, 0x9B, 0x9E, 0x9F};

int if_index(std::uint8_t op) {
  for (int i = 0; i < 6; ++i)
    if (kIfOps[i] == op) return i;
  return -1;
}

// Na followed by Nb or Lb: the second push decides the NN / NL variant.
bool push_pair(const std::uint8_t* c, PreOp& p, int* literal) {
  if (!is_push_n(c[0]) || !(is_push_n(c[1]) || is_literal(c[1]))) return false;
  p.a = static_cast<std::uint8_t>(c[0] - 0x40);
  *literal = is_literal(c[1]) ? 1 : 0;
  p.b = *literal ? c[1] : static_cast<std::uint8_t>(c[1] - 0x40);
  return true;
}

PreOp fuse(const std::uint8_t* code, int at, int room) {
  const std::uint8_t* c = code + at;
  PreOp p{c[0], 0, 0, 0, 1, 0, 0};
  // The counting step: Na Lb +/- Nd= Nd Xc IF rel br (short form only).
  if (room >= 8 && is_push_n(c[0]) && is_literal(c[1]) && (c[2] == 0x92 || c[2] == 0x93) &&
      is_store_n(c[3]) && c[4] == c[3] - 0x20 && (is_push_n(c[5]) || is_literal(c[5])) &&
      c[7] != at + 7) {
    if (const int rel = if_index(c[6]); rel >= 0) {
      const int literal = is_literal(c[5]) ? 1 : 0;
      p.op = static_cast<std::uint16_t>(kFuseStepIfEqN + 2 * rel + literal);
      p.a = static_cast<std::uint8_t>(c[0] - 0x40);
      p.b = static_cast<std::uint8_t>(c[2] == 0x92 ? c[1] : -c[1]);
      p.dst = static_cast<std::uint8_t>(c[3] - 0x60);
      p.c = literal ? c[5] : static_cast<std::uint8_t>(c[5] - 0x40);
      p.target = c[7];
      p.len = 8;
      return p;
    }
  }
  int literal = 0;
  PreOp pair = p;
  const bool pushes = room >= 3 && push_pair(c, pair, &literal);
  if (pushes && room >= 4) {
    if ((c[2] == 0x92 || c[2] == 0x93) && is_store_n(c[3])) {
      p = pair;
      p.op = static_cast<std::uint16_t>((c[2] == 0x92 ? kFuseAddStoreNN : kFuseSubStoreNN) + literal);
      p.dst = static_cast<std::uint8_t>(c[3] - 0x60);
      p.len = 4;
      return p;
    }
    // Only the short form: the operand does not hold its own offset.
    if (const int rel = if_index(c[2]); rel >= 0 && c[3] != at + 3) {
      p = pair;
      p.op = static_cast<std::uint16_t>(kFuseIfEqNN + 2 * rel + literal);
      p.target = c[3];
      p.len = 4;
      return p;
    }
  }
  if (pushes && (c[2] == 0x92 || c[2] == 0x93)) {
    p = pair;
    p.op = static_cast<std::uint16_t>((c[2] == 0x92 ? kFuseAddNN : kFuseSubNN) + literal);
    p.len = 3;
    return p;
  }
  if (room >= 2 && (is_push_n(c[0]) || is_literal(c[0])) && is_store_n(c[1])) {
    p.op = is_literal(c[0]) ? kFuseStoreL : kFuseStoreN;
    p.b = is_literal(c[0]) ? c[0] : static_cast<std::uint8_t>(c[0] - 0x40);
    p.dst = static_cast<std::uint8_t>(c[1] - 0x60);
    p.len = 2;
  }
  return p;
}

}  // namespace

void predecode(const std::uint8_t* code, PreOp* pre, int entries, int segment_bytes) {
  for (int at = 0; at < entries; ++at) {
    const int room = segment_bytes - at;
    pre[at] = room > 0 ? fuse(code, at, room) : PreOp{code[at], 0, 0, 0, 1, 0, 0};
  }
}

}  // namespace interp::core
