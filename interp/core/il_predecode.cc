#include "interp/core/il_predecode.h"

#include <utility>

#include "interp/core/partition.h"

namespace interp::core {

namespace {

bool is_push_n(std::uint8_t op) { return op >= 0x40 && op <= 0x59; }
bool is_literal(std::uint8_t op) { return op <= 0x3F; }
bool is_store_n(std::uint8_t op) { return op >= 0x60 && op <= 0x79; }
bool is_add_sub(std::uint8_t op) { return op == 0x92 || op == 0x93; }

constexpr std::uint8_t kFieldLoad = 0x96;

// Bytes of the value push Kb at c (an N register, a literal or an inline
// number whose bytes all lie in room), 0 when there is none.
int value_push(const std::uint8_t* c, int room) {
  if (room >= 1 && (is_push_n(c[0]) || is_literal(c[0]))) return 1;
  if (room >= 3 && c[0] == kFieldLoad && c[1] <= 7 && c[2] == kModeLiteral) {
    const int len = 3 + 8 - c[1];
    return len <= room ? len : 0;
  }
  return 0;
}

// A field load from a buffer's current pointer, without an index: 3 bytes.
bool is_buffer_field(const std::uint8_t* c, int room) {
  if (room < 3 || c[0] != kFieldLoad || c[1] > 7) return false;
  for (const BufferInfo& b : kBufferInfo)
    if (c[2] == b.cur_slot) return true;
  return false;
}

// The relation of a compare whose operands are swapped: a rel b is
// b rel' a. Indexes of kIfOps: =, #, >, <=, <, >=.
constexpr int kSwappedRel[] = {0, 1, 4, 5, 2, 3};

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

// The counting step in any of its forms (kFuseStepAddIfEq...): the step
// Na Kb +, Kb Na + or Na Kb -, the store Nd=, the compare Nd Kc or Kc Nd,
// IF rel and a short branch, all within room. False for anything else.
bool fuse_step(const std::uint8_t* code, int at, int room, PreOp& p) {
  const std::uint8_t* c = code + at;
  // The step: two pushes, one of them a register, and + or -.
  const int first = value_push(c, room);
  if (first == 0) return false;
  const int second = value_push(c + first, room - first);
  int i = first + second;
  if (second == 0 || i + 2 > room || !is_add_sub(c[i]) || !is_store_n(c[i + 1])) return false;
  const bool add = c[i] == 0x92;
  const std::uint8_t dst = static_cast<std::uint8_t>(c[i + 1] - 0x60);
  int reg = -1, step = -1;  // offsets of Na and Kb
  if (first == 1 && is_push_n(c[0])) {
    reg = 0;
    step = first;
    // N2 N + N=: the register stored is the one counted.
    if (add && second == 1 && c[first] == 0x40 + dst) std::swap(reg, step);
  } else if (add && second == 1 && is_push_n(c[first])) {
    reg = first;
    step = 0;
  } else {
    return false;
  }
  i += 2;
  // The compare: the stored register and the limit, in either order.
  const int x = value_push(c + i, room - i);
  if (x == 0) return false;
  const int y = value_push(c + i + x, room - i - x);
  if (y == 0) return false;
  int limit;
  bool swapped;
  if (x == 1 && c[i] == 0x40 + dst) {
    limit = i + 1;
    swapped = false;
  } else if (y == 1 && c[i + x] == 0x40 + dst) {
    limit = i;
    swapped = true;
  } else {
    return false;
  }
  i += x + y;
  if (i + 2 > room) return false;
  int rel = if_index(c[i]);
  // Only the short form: the operand does not hold its own offset.
  if (rel < 0 || c[i + 1] == at + i + 1) return false;
  if (swapped) rel = kSwappedRel[rel];
  p.op = static_cast<std::uint16_t>((add ? kFuseStepAddIfEq : kFuseStepSubIfEq) + rel);
  p.a = static_cast<std::uint8_t>(c[reg] - 0x40);
  p.b = static_cast<std::uint8_t>(step);
  p.dst = dst;
  p.c = static_cast<std::uint8_t>(limit);
  p.target = c[i + 1];
  p.len = static_cast<std::uint8_t>(i + 2);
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
  if (fuse_step(code, at, room, p)) return p;
  // Na Fb +/- Nd=.
  if (room >= 6 && is_push_n(c[0]) && is_buffer_field(c + 1, room - 1) && is_add_sub(c[4]) &&
      is_store_n(c[5])) {
    p.op = c[4] == 0x92 ? kFuseAddStoreNF : kFuseSubStoreNF;
    p.a = static_cast<std::uint8_t>(c[0] - 0x40);
    p.b = c[2];
    p.c = c[3];
    p.dst = static_cast<std::uint8_t>(c[5] - 0x60);
    p.len = 6;
    return p;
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

bool is_step(std::uint16_t op) { return op >= kFuseStepIfEqN && op <= kFuseStepSubIfGe; }

// Entries that only store into a register: a loop's body of them runs
// inside its step's entry.
bool is_body(std::uint16_t op) {
  switch (op) {
    case kFuseAddStoreNN: case kFuseAddStoreNL: case kFuseSubStoreNN: case kFuseSubStoreNL:
    case kFuseStoreN: case kFuseStoreL: case kFuseAddStoreNF: case kFuseSubStoreNF:
      return true;
    default:
      return false;
  }
}

// The longest body run inside a step's entry.
constexpr int kBodyEntries = 8;

}  // namespace

void predecode(const std::uint8_t* code, PreOp* pre, int entries, int segment_bytes) {
  for (int at = 0; at < entries; ++at) {
    const int room = segment_bytes - at;
    pre[at] = room > 0 ? fuse(code, at, room) : PreOp{code[at], 0, 0, 0, 1, 0, 0};
  }
  // A step whose branch goes back to a run of body entries that ends at it.
  for (int at = 0; at < entries; ++at) {
    PreOp& step = pre[at];
    if (!is_step(step.op) || step.target >= at) continue;
    int body = step.target, count = 0;
    while (body < at && count < kBodyEntries && is_body(pre[body].op)) {
      body += pre[body].len;
      ++count;
    }
    if (body == at) step.op = static_cast<std::uint16_t>(kFuseLoopStep + step.op - kFuseStepIfEqN);
  }
}

}  // namespace interp::core
