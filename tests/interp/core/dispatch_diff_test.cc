// The fast fetch loop (registers, pre-decoded and fused sequences) against
// the table loop it replaces: every program runs once through each from the
// same starting machine, and the final machines and error reports must be
// the same. The corpus is a set of assembled programs aimed at the places
// where the two could part (stack edges inside fused sequences, branches
// into the middle of one, the segment's end, long branches) and random
// valid instruction sequences.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/interp/core/spine_fixture.h"

namespace {

using namespace interp::core;
using spinetest::g_segments;
using spinetest::SpineTest;

// What a run leaves behind that a program or a report can show.
struct Outcome {
  std::vector<std::uint8_t> partition;
  std::vector<std::uint8_t> nhigh;
  std::vector<std::int64_t> stack;  // the cells in use
  std::vector<std::uint8_t> gosub;  // the entries in use
  std::vector<int> when;
  std::vector<std::uint8_t> work_buffer;
  int location[5] = {};  // PVOL, LIB, PROG, SEG, BYTE
  long hits = 0, misses = 0;
  int stop = 0;
  std::string reports;  // the error log without its time-stamped lines

  bool operator==(const Outcome&) const = default;
};

// Fills the machine with values from the seed: N0-N25 (small and extreme),
// REC, REM, N26-N63 and the buffers' pages.
void seed_machine(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const std::int64_t extremes[] = {0, 1, -1, 63, 64, 127, -128, 255, INT64_MAX, INT64_MIN,
                                   INT64_MAX - 1, INT64_MIN + 1, 1 << 20};
  auto value = [&]() -> std::int64_t {
    if (rng() % 3 == 0) return extremes[rng() % std::size(extremes)];
    return static_cast<std::int64_t>(rng() % 200) - 100;
  };
  for (std::int64_t& n : page().n) n = value();
  page().rec = value();
  page().rem = value();
  for (int k = 26; k < 64; ++k) nreg_set(k, value());
  for (int at = 1024; at < 3840; ++at)
    if (at < 2304 || at >= 2816) part()[at] = static_cast<std::uint8_t>(rng());
}

class DispatchDiffTest : public SpineTest {
 protected:
  // A fresh machine, as the fixture's SetUp leaves it, seeded.
  void reset(std::uint32_t seed) {
    g_proc.stop = 0;
    g_proc.shutdown_pending = 0;
    ASSERT_TRUE(machine_alloc());
    ASSERT_TRUE(seg_cache_alloc());
    init_work_areas();
    for (WhenVector& v : g_machine.when) v = WhenVector{};
    g_machine.sp = 0;
    g_machine.gsp = 0;
    std::memset(g_machine.work_buffer, 0, sizeof g_machine.work_buffer);
    seed_machine(seed);
    ASSERT_TRUE(testsupport::write_file(errlog_, ""));
  }

  Outcome run_with(Dispatch how, std::uint32_t seed, int prog) {
    reset(seed);
    g_loop.dispatch = how;
    run(0, 5, prog);
    g_loop.dispatch = Dispatch::kFast;
    Outcome o;
    o.partition.assign(part(), part() + g_machine.part_size);
    o.nhigh.assign(g_machine.nhigh, g_machine.nhigh + kNHighBlockBytes);
    o.stack.assign(g_machine.stack, g_machine.stack + g_machine.sp);
    for (int i = 0; i < g_machine.gsp; ++i)
      o.gosub.insert(o.gosub.end(), g_machine.gosub[i], g_machine.gosub[i] + kGosubEntryBytes);
    for (const WhenVector& v : g_machine.when)
      o.when.insert(o.when.end(), {v.volume, v.library, v.program, v.segment, v.offset, v.level});
    o.work_buffer.assign(g_machine.work_buffer, g_machine.work_buffer + kWorkBufferBytes);
    o.location[0] = page().pvol;
    o.location[1] = page().lib;
    o.location[2] = page().prog;
    o.location[3] = page().seg;
    o.location[4] = il_pc_offset();
    o.hits = g_loop.hits;
    o.misses = g_loop.misses;
    o.stop = g_proc.stop;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);)
      if (line.find("Login:") == std::string::npos) o.reports += line + "\n";
    return o;
  }

  // Runs program prog both ways; true when the outcomes agree.
  void expect_same(std::uint32_t seed, int prog, const std::string& what) {
    const Outcome table = run_with(Dispatch::kTable, seed, prog);
    const Outcome fast = run_with(Dispatch::kFast, seed, prog);
    EXPECT_TRUE(table == fast) << what << "\n table: " << table.reports << " at byte "
                               << table.location[4] << ", sp " << table.stack.size()
                               << "\n fast:  " << fast.reports << " at byte "
                               << fast.location[4] << ", sp " << fast.stack.size();
  }
};

std::string pushes(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "        " + std::to_string(i % 64) + "\n";
  return s;
}

TEST_F(DispatchDiffTest, AssembledProgramsEndAlike) {
  // Code that fills its segment to the last byte, ending in tail; the
  // guard bytes after it are illegal opcodes.
  auto full_segment = [](std::initializer_list<int> tail) {
    std::string s = "        .byte ";
    for (std::size_t i = 0; i < 256 - tail.size(); ++i) s += "0xCB, ";
    for (int b : tail) s += std::to_string(b) + (b == *(tail.end() - 1) ? "\n" : ", ");
    return s;
  };
  struct Case {
    const char* name;
    std::string text;  // the body of program 1
    bool add_esc = true;
  } cases[] = {
      {"the counting loop of the benchmark",
       "        50\n        N1=\n        0\n        N=\nloop:   N\n        1\n        +\n        N=\n        N\n"
       "        N1\n        IF < loop\n"},
      {"fused sums and tests at every stack depth up to overflow",
       pushes(61) + "        N2\n        N3\n        +\n        N4=\n        N2\n        5\n"
                    "        -\n        N5\n        N6\n        IF = x\nx:      N7\n        N8=\n"
                    "        N2\n        N3\n        +\n        N9\n        N10\n        +\n"},
      {"a counting step at every stack depth up to overflow",
       pushes(61) + "        N\n        1\n        +\n        N=\n        N\n        9\n        IF # x\n"
                    "x:      5\n        N\n        1\n        +\n        N=\n        N\n        9\n"
                    "        IF # y\ny:      6\n        N\n        1\n        +\n        N=\n"
                    "        N\n        9\n        IF # z\nz:      N\n"},
      {"counting down, and steps compared with themselves and with literals",
       "        9\n        N=\nd:      N\n        2\n        -\n        N=\n        N\n        0\n"
       "        IF > d\n        N2\n        63\n        +\n        N2=\n        N2\n        N2\n"
       "        IF = e\n        N4=\ne:      N3\n        1\n        +\n        N3=\n        N3\n"
       "        0\n        IF >= f\n        N5=\nf:      N6\n        5\n        -\n        N7=\n"
       "        N7\n        N8\n        IF <= g\n        N9=\ng:      N\n"},
      {"a fused store with the stack full", pushes(64) + "        N2\n        N3=\n"},
      {"a fused sum with one cell free", pushes(63) + "        N2\n        7\n        +\n        N4=\n"},
      {"IF with one cell and with none", "        1\n        IF = x\nx:      IF # y\ny:      N1\n"},
      {"stores and sums on an empty stack", "        N=\n        +\n        -\n        N2\n        -\n"},
      {"a branch into the middle of a fused sequence",
       "        3\n        N1=\n        GO TO mid\n        N1\n"
       "mid:    N2\n        +\n        N3=\n"},
      {"backward loops with every comparison",
       "        0\n        N=\na:      N\n        1\n        +\n        N=\n        N\n        9\n"
       "        IF <= a\nb:      N\n        1\n        -\n        N=\n        N\n        3\n"
       "        IF >= b\nc:      N\n        2\n        +\n        N=\n        N\n        20\n"
       "        IF # c\n        N\n        20\n        IF > d\n        N2=\nd:      N\n        N1\n"
       "        IF < e\n        N3=\ne:      N\n"},
      {"a long branch from a fused comparison into the next segment",
       "        N1\n        N1\n        IF = far\n        N2\n.segment 1\nfar:    N3\n        N4\n"
       "        +\n        N5=\n"},
      {"a fused sequence ending on the segment's last byte",
       full_segment({0x41, 0x42, 0x92, 0x64}), false},
      {"a fused sum ending on the last byte, the store beyond it",
       full_segment({0x41, 0x42, 0x92}), false},
      {"an IF whose operand lies beyond the segment", full_segment({0x41, 0x42, 0x98}), false},
      {"local subroutines and USER's no-range-check flag",
       "        GOS sub\n        SYSVAR USER\n        N1=\n        SYSVAR USER\n        FIELD= 1 R\n"
       "        ESC\nsub:    N1\n        N2\n        +\n        N3=\n        SYSVAR USER\n"
       "        0\n        +\n        FIELD= 1 R\n        RETURN\n"},
      {"counting steps in the other forms a compiler writes",
       // An inline step past the largest number (the sum wraps), a step
       // first, the limit first counting down, the counter as its own step.
       "        FIELD 8 #0x7FFFFFFFFFFFFFF0\n        N=\na:      N\n        FIELD 2 #1000\n"
       "        +\n        N=\n        N\n        FIELD 1 #-3\n        IF > a\n"
       "        FIELD 2 #500\n        N2=\nb:      N2\n        FIELD 1 #7\n        -\n"
       "        N2=\n        FIELD 2 #-300\n        N2\n        IF < b\n        1\n        N3=\n"
       "c:      N3\n        N3\n        +\n        N3=\n        N3\n        FIELD 4 #1000000\n"
       "        IF < c\n        FIELD 2 #99\n        N5=\n        0\n        N4=\nd:      2\n        N4\n        +\n        N4=\n"
       "        N5\n        N4\n        IF >= d\n        N4\n        N4\n        +\n        N6=\n"
       "        N6\n        N6\n        IF = e\ne:      N\n"},
      {"summing buffer bytes, then running past the partition's end",
       "        INIT RP\n        0\n        N3=\nd:      N2\n        FIELD 1 R\n        +\n"
       "        N2=\n        N3\n        1\n        +\n        N3=\n        N3\n"
       "        FIELD 2 #250\n        IF < d\n        N4\n        FIELD 3 Z\n        -\n"
       "        N4=\n        INIT VP\ne:      N5\n        FIELD 8 V\n        +\n        N5=\n"
       "        N3\n        1\n        +\n        N3=\n        N3\n        FIELD 2 #1000\n"
       "        IF < e\n"},
      {"counting steps with inline numbers at every stack depth up to overflow",
       pushes(60) + "        N\n        FIELD 2 #300\n        +\n        N=\n        N\n"
                    "        FIELD 4 #-5\n        IF # x\nx:      5\n        N2\n        FIELD 1 R\n"
                    "        +\n        N2=\n        6\n        N\n        FIELD 2 #300\n        +\n"
                    "        N=\n        FIELD 4 #-5\n        N\n        IF # y\ny:      7\n"
                    "        N2\n        FIELD 1 R\n        +\n        N2=\n"},
      {"ON GO TO and fields around fused sums",
       "        FIELD 4 R\n        N1=\n        N1\n        N2\n        +\n        FIELD= 2 Z\n"
       "        2\n        ON GO TO a b c\na:      N1\nb:      N2\nc:      N3\n        N4\n"
       "        -\n        N5=\n        N5\n        FIELD= 1 X\n"},
  };
  int prog = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_segments.clear();
    load(".program " + std::to_string(prog) + "\n" + c.text + (c.add_esc ? "        ESC\n" : ""));
    for (std::uint32_t seed : {1u, 2u, 3u}) expect_same(seed, prog, c.name);
    ++prog;
  }
}

// Random instruction sequences: forward branches only, so every program
// ends (by ESC, an error, or the end of its segments); a second segment is
// reached by .NEXT and by long branches.
class RandomProgram {
 public:
  explicit RandomProgram(std::uint32_t seed) : rng_(seed) {}

  std::array<std::uint8_t, 256> segment(int number) {
    code_.clear();
    fixups_.clear();
    starts_.clear();
    const int limit = number == 0 ? 200 : 120;
    while (static_cast<int>(code_.size()) < limit) emit(number);
    starts_.push_back(static_cast<int>(code_.size()));
    code_.push_back(0x8B);  // ESC
    for (const int at : fixups_) code_[at] = forward_target(at);
    std::array<std::uint8_t, 256> seg{};
    seg.fill(0xCB);
    std::copy(code_.begin(), code_.end(), seg.begin());
    return seg;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  void put(std::initializer_list<int> bytes) {
    for (int b : bytes) code_.push_back(static_cast<std::uint8_t>(b));
  }
  void start() { starts_.push_back(static_cast<int>(code_.size())); }
  // A short branch operand, fixed up to a later instruction.
  void branch() {
    fixups_.push_back(static_cast<int>(code_.size()));
    code_.push_back(0);
  }
  std::uint8_t forward_target(int operand) {
    std::vector<int> later;
    for (int s : starts_)
      if (s > operand) later.push_back(s);
    return static_cast<std::uint8_t>(later[static_cast<std::size_t>(pick(static_cast<int>(later.size())))]);
  }
  int push_any() { return pick(2) ? 0x40 + pick(26) : pick(64); }

  void emit(int segment_number) {
    start();
    const int kind = pick(100);
    if (kind < 20) {  // a fusable sequence
      put({0x40 + pick(26), push_any()});
      switch (pick(5)) {
        case 0: put({pick(2) ? 0x92 : 0x93, 0x60 + pick(26)}); break;
        case 1: put({pick(2) ? 0x92 : 0x93}); break;
        case 2: put({0x60 + pick(26)}); break;
        case 3: {  // a counting step: Nd= Nd X IF, mostly on the stored register
          const int d = pick(26);
          const int ifs[] = {0x98, 0x99, 0x9A, 0x9B, 0x9E, 0x9F};
          put({pick(2) ? 0x92 : 0x93, 0x60 + d, pick(4) ? 0x40 + d : 0x40 + pick(26), push_any(),
               ifs[pick(6)]});
          branch();
          break;
        }
        default:
          put({0x98 + pick(4)});
          branch();
      }
    } else if (kind < 35) {
      put({push_any()});
    } else if (kind < 42) {
      put({0x60 + pick(26)});
    } else if (kind < 50) {
      const int ops[] = {0x91, 0x92, 0x93, 0x94, 0x95};
      put({ops[pick(5)]});
    } else if (kind < 58) {
      const int ifs[] = {0x98, 0x99, 0x9A, 0x9B, 0x9E, 0x9F, 0x9C};
      put({ifs[pick(7)]});
      branch();
    } else if (kind < 62) {
      const int regs[] = {0x5A, 0x5E, 0x7A, 0x7E, 0xC3, 0x90, 0xCB, 0xD2};
      put({regs[pick(8)]});
    } else if (kind < 66) {
      put({pick(70), pick(2) ? 0x5F : 0x7F});  // N[] and N[]=, sometimes out of range
    } else if (kind < 74) {
      const int modes[] = {2, 6, 10, 70, 124, 2 | 0x80, 22, 24};
      const int w = pick(8), mode = modes[pick(8)];
      put({pick(2) ? 0x96 : 0x97, w, mode});
      if (mode == 22 && code_[code_.size() - 3] == 0x96)
        for (int i = 0; i < 8 - w; ++i) put({pick(256)});
    } else if (kind < 78) {
      const int vars[] = {46, 49, 50, 55, 74, 92, 100, 112, 20, 102};
      put({0x88, vars[pick(10)]});
    } else if (kind < 81) {
      const int vars[] = {49, 50, 92, 93, 112, 2, 3, 46};
      put({0xCE, vars[pick(8)]});
    } else if (kind < 84) {
      const int slots[] = {0, 1, 2, 6, 70};
      put({pick(2) ? 0xB7 : 0xB6, slots[pick(5)]});
    } else if (kind < 86) {
      put({0xBC, pick(2) ? 2 : 3});
    } else if (kind < 88 && gosubs_ < 3) {
      ++gosubs_;
      put({0x9D});
      branch();
    } else if (kind < 90) {
      put({0x8E});  // RETURN
    } else if (kind < 92) {
      const int count = 1 + pick(3);
      put({0xE1, count});
      for (int i = 0; i < count; ++i) {
        branch();
        put({segment_number});
      }
    } else if (kind < 95 && segment_number == 0) {
      // A long branch into segment 1: the operand holds its own offset.
      const int ifs[] = {0x98, 0x99, 0x9C};
      put({ifs[pick(3)]});
      put({static_cast<int>(code_.size()), 0, 1});
    } else if (kind < 96 && segment_number == 0) {
      put({0x8F});  // .NEXT
    } else if (kind < 97) {
      put({0xE5});  // illegal
    } else {
      for (int i = 0, k = 55 + pick(10); i < k; ++i) {  // towards a full stack
        if (i > 0) start();
        put({pick(64)});
      }
    }
  }

  std::mt19937 rng_;
  std::vector<std::uint8_t> code_;
  std::vector<int> fixups_;
  std::vector<int> starts_;
  int gosubs_ = 0;
};

TEST_F(DispatchDiffTest, RandomInstructionSequencesEndAlike) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    g_segments.clear();
    RandomProgram gen(seed);
    g_segments[{0, 5, 1, 0}] = gen.segment(0);
    g_segments[{0, 5, 1, 1}] = gen.segment(1);
    expect_same(seed, 1, "random program");
    if (HasFailure()) break;  // one program's account is enough
  }
}

// Counting loops in the forms a compiler writes: the step Na Kb +, Kb Na +
// or Na Kb -, the compare with the limit after or before the counter, any
// relation, each K a literal, a register (the counter itself too) or an
// inline number of 1 to 8 bytes; before the step, a body of register sums
// and buffer field loads (and a pointer's INIT) that writes none of the
// loop's registers. The start, step and limit come from small, large and
// extreme values; a program is kept only when a plain model of the count
// ends it within a few thousand turns, so wrapping past the largest number,
// steps that jump over the limit and loops that end at once are all among
// them. The branch goes back to the body, or now and then forward.
class LoopProgram {
 public:
  explicit LoopProgram(std::uint32_t seed) : rng_(seed) {}

  // The segment, or nothing when the drawn loop would not end soon.
  std::optional<std::array<std::uint8_t, 256>> segment(int* turns) {
    code_.clear();
    values_.clear();
    const int d = pick(26);
    const int a = pick(5) ? d : pick(26);
    const bool add = pick(3) != 0;
    const bool step_first = add && pick(4) == 0;
    const Operand step = operand(d);
    const Operand limit = operand(d);
    const int rel = pick(6);
    const bool limit_first = pick(2) != 0;
    // Mostly a start some turns short of the limit, off by a little.
    if (a == d && step.reg != d && limit.reg != d && pick(3) != 0) {
      const std::uint64_t k = static_cast<std::uint64_t>(step.value) * static_cast<std::uint64_t>(pick(60));
      const std::uint64_t lim = static_cast<std::uint64_t>(limit.value);
      values_[d] = static_cast<std::int64_t>((add ? lim - k : lim + k) + static_cast<std::uint64_t>(pick(5) - 2));
    }
    set_register(d, value());
    if (a != d) set_register(a, value());
    // The prologue: every register the loop reads gets its value.
    for (const auto& [reg, v] : values_) {
      put_inline(v, 8);
      put({0x60 + reg});
    }
    const int loop = static_cast<int>(code_.size());
    body({d, a, step.reg, limit.reg});
    if (step_first) {
      put_operand(step);
      put({0x40 + a});
    } else {
      put({0x40 + a});
      put_operand(step);
    }
    put({add ? 0x92 : 0x93, 0x60 + d});
    if (limit_first) {
      put_operand(limit);
      put({0x40 + d});
    } else {
      put({0x40 + d});
      put_operand(limit);
    }
    const int ifs[] = {0x98, 0x99, 0x9A, 0x9B, 0x9E, 0x9F};
    put({ifs[rel]});
    const bool back = pick(8) != 0;
    put({back ? loop : static_cast<int>(code_.size()) + 1, 0x8B});
    // The model: the count's value after each turn, against the limit.
    std::uint64_t v = static_cast<std::uint64_t>(values_.at(d));
    *turns = 0;
    for (;;) {
      ++*turns;
      const std::uint64_t from = static_cast<std::uint64_t>(values_.at(a));
      const std::uint64_t base = a == d ? v : from;
      const std::uint64_t k = step.reg == d ? v : static_cast<std::uint64_t>(step.value);
      v = add ? base + k : base - k;
      const auto x = static_cast<std::int64_t>(v);
      const std::int64_t y = limit.reg == d ? x : limit.value;
      const std::int64_t lhs = limit_first ? y : x, rhs = limit_first ? x : y;
      const bool taken = rel == 0   ? lhs == rhs
                         : rel == 1 ? lhs != rhs
                         : rel == 2 ? lhs > rhs
                         : rel == 3 ? lhs <= rhs
                         : rel == 4 ? lhs < rhs
                                    : lhs >= rhs;
      if (!taken || !back) break;
      if (*turns >= 3000) return std::nullopt;
    }
    std::array<std::uint8_t, 256> seg{};
    seg.fill(0xCB);
    std::copy(code_.begin(), code_.end(), seg.begin());
    return seg;
  }

 private:
  struct Operand {
    int reg = -1;      // an N register, or -1 for a number in the code
    int width = 0;     // bytes of an inline number; 0 for a literal
    std::int64_t value = 0;
  };

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  void put(std::initializer_list<int> bytes) {
    for (int b : bytes) code_.push_back(static_cast<std::uint8_t>(b));
  }
  std::int64_t value() {
    const std::int64_t extremes[] = {0, 1, -1, 2, 63, 64, -64, 127, -128, 255, 1000, -1000,
                                     INT64_C(1) << 31, INT64_MAX, INT64_MIN, INT64_MAX - 1,
                                     INT64_MIN + 1, INT64_MAX - 500, INT64_MIN + 500};
    if (pick(3) == 0) return extremes[pick(static_cast<int>(std::size(extremes)))];
    return pick(400) - 200;
  }
  // A register keeps the first value it is given.
  void set_register(int reg, std::int64_t v) { values_.emplace(reg, v); }

  // The step or the limit: a literal, an inline number or a register.
  Operand operand(int counter) {
    Operand o;
    switch (pick(3)) {
      case 0:
        o.value = pick(64);
        break;
      case 1: {
        o.width = 1 + pick(8);
        const int shift = 64 - 8 * o.width;
        o.value = static_cast<std::int64_t>(static_cast<std::uint64_t>(value()) << shift) >> shift;
        break;
      }
      default:
        o.reg = pick(4) == 0 ? counter : pick(26);
        set_register(o.reg, value());
        o.value = values_.at(o.reg);
    }
    return o;
  }
  void put_inline(std::int64_t v, int width) {
    put({0x96, 8 - width, 22});
    for (int i = width - 1; i >= 0; --i) put({static_cast<int>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF)});
  }
  void put_operand(const Operand& o) {
    if (o.reg >= 0)
      put({0x40 + o.reg});
    else if (o.width == 0)
      put({static_cast<int>(o.value)});
    else
      put_inline(o.value, o.width);
  }

  // Up to three statements that write only registers the loop leaves alone.
  void body(std::initializer_list<int> loop_registers) {
    auto free_register = [&] {
      for (;;) {
        const int r = pick(26);
        if (std::find(loop_registers.begin(), loop_registers.end(), r) == loop_registers.end()) return r;
      }
    };
    const int modes[] = {2, 6, 10, 14, 18, 70, 116, 120, 124};
    for (int i = pick(4); i > 0; --i) {
      const int mode = modes[pick(9)];
      switch (pick(5)) {
        case 0: put({0x40 + pick(26), 0x40 + pick(26), pick(2) ? 0x92 : 0x93, 0x60 + free_register()}); break;
        case 1: put({0x40 + pick(26), pick(64), 0x92, 0x60 + free_register()}); break;
        case 2: put({0x96, pick(8), mode, 0x60 + free_register()}); break;
        case 3: put({0xB7, mode}); break;
        default:
          put({0x40 + pick(26), 0x96, pick(2) ? 7 : pick(8), mode, pick(2) ? 0x92 : 0x93,
               0x60 + free_register()});
      }
    }
  }

  std::mt19937 rng_;
  std::vector<std::uint8_t> code_;
  std::map<int, std::int64_t> values_;
};

TEST_F(DispatchDiffTest, GeneratedCountingLoopsEndAlike) {
  int programs = 0, loops = 0;
  for (std::uint32_t seed = 1; programs < 400; ++seed) {
    LoopProgram gen(seed);
    int turns = 0;
    const auto seg = gen.segment(&turns);
    // A loop that ends at once (the relation drawn against the count's
    // direction, or a forward branch) is kept only now and then.
    if (!seg || (turns == 1 && seed % 4 != 0)) continue;
    SCOPED_TRACE("seed " + std::to_string(seed));
    g_segments.clear();
    g_segments[{0, 5, 1, 0}] = *seg;
    expect_same(seed, 1, "generated loop");
    if (HasFailure()) break;
    ++programs;
    if (turns > 1) ++loops;
  }
  // Most of them turn more than once.
  EXPECT_GT(loops, 200);
}

}  // namespace
