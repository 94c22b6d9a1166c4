// The IL lister: one listing routine per opcode, in a table indexed by the
// opcode, over a small operand stack of texts.
#include "interp/monitor/lister.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "interp/core/opcodes.h"
#include "interp/core/sysvar.h"

namespace interp::monitor {
namespace {

using interp::core::kOpTable;
using interp::core::kSysvarNames;
using interp::core::SysvarName;
using interp::core::kSubOps;
using interp::core::Opnd;

// Texts live in a pool of 14 slots used in turn; the 15th text of a
// statement takes the first slot again, so a statement refers to at most 14
// texts at a time. A slot grows with its text: nothing is ever cut.
constexpr int kPoolSlots = 14;
// More texts than this on the operand stack come only from code that is no
// statement; they are dropped rather than kept without bound.
constexpr std::size_t kStackDepth = 32;

constexpr int kWorkBufferCode = '.';  // the work buffer as an operand code
constexpr int kLiteralCode = 22;      // an inline literal follows

// Names of buffers and alpha registers by operand code (code & 127) >> 1.
constexpr std::string_view kRegNames[64] = {
    "IRP", "R",  "IZP", "Z",  "IXP", "X",  "IYP", "Y",  "IWP", "W",  " ",   "ILP", "DATE",
    "KEY", "A",  "A1",  "A2", "B",   "B1", "B2",  "C",  "C1",  "C2", "D",   "D1",  "D2",
    "E",   "E1", "E2",  " ",  " ",   " ",  " ",   " ",  "ISP", "S",  " ",   " ",   " ",
    " ",   " ",  " ",   " ",  " ",   " ",  " ",   " ",  " ",   " ",  " ",   " ",   " ",
    " ",   " ",  " ",   " ",  " ",   "ITP", "T",  "IUP", "U",  "IVP", "V",  "",
};

// The one system variable whose assignment is listed with LET in front, as l_store_sysvar compares
// the offset with this value.
constexpr int kEscVariable = 51;

// The first table entry with this offset gives the name. An unknown offset gives a marker text, so
// the listing goes on instead of failing.
std::string_view sysvar_name(int offset) {
  for (const SysvarName& s : kSysvarNames)
    if (s.offset == offset) return s.name;
  return "??SYSVAR??";
}

// Display-control names by code; empty: no such code.
constexpr std::string_view kDisplayControls[30] = {
    "NL",        "CR",         "CRD",        "NL",          "CLEAR",       "RESET",
    "DOWN",      "UP",         "TAB",        "LEFT",        "RIGHT",       "KLOCK",
    "KFREE",     "BACKSPACE",  "DEVICE ON",  "DEVICE OFF",  "HOME",        "BELL",
    "LINE INSERT", "LINE DELETE", "CHAR INSERT", "CHAR DELETE", "TAB SET", "GRAPH ON",
    "GRAPH OFF", "",           "",           "",            "TAB CANCEL",  "CURSOR AT",
};

template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char text[96];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// Turns postfix code back into statements. Operand opcodes push texts, and a statement opcode pops
// them, writes its line and calls end_statement. Each routine leaves l_.pos on the last byte it
// consumed, and run steps over that byte. A routine that returns without end_statement leaves the
// line open, and the next opcodes add to it.
class Walk {
 public:
  explicit Walk(Lister& l) : l_(l) {}

  ListEnd run();

  // ---- reading the code ----
  // The next byte of the current instruction; 0 past the segment's end
  // (the statement is then cut and the listing ends after it).
  int next() {
    if (l_.pos + 1 >= static_cast<int>(l_.code.size())) {
      overrun_ = true;
      return 0;
    }
    // The position moves before the read, so it rests on the byte just returned. An opcode's first
    // operand is therefore at l_.pos + 1.
    return l_.code[++l_.pos];
  }

  // ---- the operand stack ----
  void push(std::string text) {
    pool_[slot_] = std::move(text);
    // The stack holds slot numbers, not texts. A text dropped here because the stack is full has
    // still taken its slot, and may have replaced an older text there.
    if (stack_.size() < kStackDepth) stack_.push_back(slot_);
    slot_ = (slot_ + 1) % kPoolSlots;
  }
  // An empty stack gives an empty text, so code with too few operands lists with a gap. The slot
  // isn't given back: slot_ only moves forward until the statement ends.
  std::string pop() {
    if (stack_.empty()) return "";
    const int s = stack_.back();
    stack_.pop_back();
    return pool_[s];
  }
  // Everything left on the stack, from the bottom, separated by blanks.
  std::string drain() {
    std::string text;
    for (int s : stack_) {
      if (!text.empty()) text += ' ';
      text += pool_[s];
    }
    stack_.clear();
    return text;
  }

  // ---- pieces of statements ----
  void add(std::string_view text) { l_.line += text; }
  // In full mode the held-back jump label and the newline go in here; in single mode the label is
  // already in the line. The line isn't printed yet: complete_ tells run to print it when it meets
  // the next opcode.
  void end_statement() {
    if (!l_.single) {
      l_.line += pending_label_;
      l_.line += '\n';
    }
    pending_label_.clear();
    stack_.clear();
    slot_ = 0;
    complete_ = true;
  }
  // A jump operand, written " %d ": at the end of the statement in full
  // mode, at once in single mode.
  void label() {
    // A byte equal to its own offset can't be a useful jump target, so it marks a jump to another
    // segment, with offset and segment following. In segment 2 with the operand at offset 12, byte
    // 40 gives 2040, while bytes 12, 7, 3 give 3007.
    const int at = l_.pos + 1;
    const int b = next();
    int value;
    if (b == at) {
      const int offset = next();
      value = next() * 1000 + offset;
    } else {
      value = l_.segment * 1000 + b;
    }
    const std::string text = format(" %d ", value);
    // In full mode, text added after this call still lands before the label. l_convert relies on
    // it: TO and the target are written later, and the label closes the line.
    if (l_.single)
      add(text);
    else
      pending_label_ = text;
  }
  std::string reg() { return reg_of(next()); }
  // Takes a code already read, for callers that had to look at it first. Bit 0x80 means indexed,
  // and the index is popped here, so the order of reg and pop calls in a routine must follow the
  // order of the operands on the stack.
  std::string reg_of(int c) {
    if (c == kLiteralCode) return quoted_literal();
    const int v = c & 127;
    int entry = v >> 1;
    // In this range the low bit picks between two runs of names: even codes 28 to 38 are A to B2,
    // odd codes 29 to 39 are D to E2. Code 28 gives entry 14, A; code 29 gives 14 + 9 = 23, D.
    if ((v & 1) != 0 && v >= 29 && v <= 39) entry += 9;
    std::string name(kRegNames[entry]);
    if ((c & 0x80) != 0) name += "[" + pop() + "]";
    return name;
  }
  std::string quoted_literal() {
    std::string text = "\"";
    // Each character but the last has its top bit set, so there is no length byte and a literal
    // has at least one character. Bytes C8 49 give "HI".
    for (;;) {
      const int b = next();
      if (overrun_) break;
      text += static_cast<char>(b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    return text + "\"";
  }
  // A field operand: width byte (8 - w bytes), then the operand code.
  std::string field() {
    const int size = 8 - next();
    const int c = next();
    if (c == kLiteralCode) {
      // The size comes from a code byte and can be out of range, so the number of bytes read is
      // held to 0 to 8.
      const int n = size < 0 ? 0 : (size > 8 ? 8 : size);
      std::uint64_t u = 0;
      for (int i = 0; i < n; ++i) u = (u << 8) | static_cast<std::uint64_t>(next());
      // Extends the sign of a value shorter than 8 bytes, stored high byte first. Width byte 6
      // means 2 bytes: FF FE reads as 65534, its top bit is set, and the value becomes -2. Eight
      // bytes need no extension, and a shift by 64 would be undefined.
      if (n > 0 && n < 8 && (u >> (8 * n - 1)) != 0) u |= ~std::uint64_t{0} << (8 * n);
      const auto value = static_cast<long long>(u);
      return n <= 4 ? format("%lld", value) : format("%14lld", value);
    }
    const std::string name = reg_of(c);
    return format("%s(%d)", name.c_str(), size);
  }
  static std::string numeric_format(int b) {
    // One byte holds the sign flag (0x80), the digits before the point (bits 3 to 6) and those
    // after it (bits 0 to 2). B2 gives "(-6.2) ".
    return format("(%s%d.%d) ", (b & 0x80) != 0 ? "-" : "", (b & 0x78) >> 3, b & 7);
  }
  // m holds the comma flag in bit 0, the fill in bits 1 and 2, the prefix in bits 4 and 5 and the
  // suffix in bits 6 and 7; n holds the digits as in numeric_format. m = F3 with n = 32 gives
  // "((,Z6.2)) ".
  static std::string display_format(int m, int n) {
    static constexpr std::string_view kPrefix[4] = {"", "-", "", "("};
    static constexpr std::string_view kFill[4] = {"", "Z", "*", ""};
    static constexpr std::string_view kSuffix[4] = {"", "-", "", ")"};
    // data() can go to %s only because these views cover whole string literals, which end in a
    // zero byte. Keep that true for new entries.
    return format("(%s%s%s%d.%d%s) ", kPrefix[(m >> 4) & 3].data(), (m & 1) != 0 ? "," : "",
                  kFill[(m >> 1) & 3].data(), (n & 0x78) >> 3, n & 7, kSuffix[(m >> 6) & 3].data());
  }
  static std::string display_control(int code) {
    // Codes 25 to 27 are blank in the table and are reported as invalid, like codes from 30 up.
    if (code >= 0 && code < 30 && !kDisplayControls[code].empty()) return std::string(kDisplayControls[code]);
    return format("INVALID DISPLAY SEQUENCE NUMBER %x\n", code);
  }
  // Everything still on the stack is the value, so a caller must pop its own index first. Opcodes
  // 05 61 push "5" and then list "N1 = 5".
  void store(std::string_view target) {
    add(target);
    add(" ");
    if (assign_) add("= ");
    add(drain());
    // The equals sign is left out for one store only, the one that completes a statement begun by
    // ENTER, EDIT, CONVERT or the sign operations.
    assign_ = true;
    end_statement();
  }
  // Closes the line in progress, then reports the offset and the byte in hex. stop_ ends the walk,
  // since the length of an unknown instruction isn't known and the next opcode can't be found.
  void unknown(int at, int byte) {
    end_statement();
    add(format("UNKNOWN at --->\n%X\n%X", at, byte));
    end_statement();
    end_ = ListEnd::kUnknown;
    stop_ = true;
  }
  // The sub-operation entry of D8, D9 or DD; nullptr for an unknown one.
  static const interp::core::SubOpInfo* sub_op(int opcode, int sub) {
    for (const auto& s : kSubOps)
      if (s.opcode == opcode && s.sub == sub) return &s;
    return nullptr;
  }

  void hex_rest_of_segment();
  bool next_segment();

  Lister& l_;
  std::string pool_[kPoolSlots];
  int slot_ = 0;
  std::vector<int> stack_;
  // False while the line already holds the head of a statement whose target comes with the next
  // store.
  bool assign_ = true;
  // The line holds a finished statement that run has not yet dealt with.
  bool complete_ = false;
  bool overrun_ = false;
  bool stop_ = false;
  bool segment_done_ = false;  // .NEXT or HEX: the next segment follows
  std::string pending_label_;
  // Kept apart from the operand stack: l_copy sets it on a SPOOL into the work buffer, and
  // l_convert uses it and clears it.
  std::string convert_source_;
  ListEnd end_ = ListEnd::kEnd;
};

using Routine = void (*)(Walk& w, int op);

// ---- listing routines ----

void l_unknown(Walk& w, int op) { w.unknown(w.l_.pos, op); }
// The opcode is its own value, 1 to 63. Zero can't be pushed this way, because run takes a zero
// byte as the end of the code.
void l_number(Walk& w, int op) { w.push(format("%d", op)); }
void l_push_n(Walk& w, int op) {
  const int n = op - 0x40;
  w.push(n == 0 ? std::string("N") : format("N%d", n));
}
void l_push_named(Walk& w, int op) { w.push(std::string(kOpTable[op].mnemonic)); }
void l_push_g(Walk& w, int) { w.push("G" + w.pop()); }
void l_push_n_index(Walk& w, int) { w.push("N[" + w.pop() + "]"); }
void l_push_sysvar(Walk& w, int) { w.push(std::string(sysvar_name(w.next()))); }
void l_negate(Walk& w, int) { w.push("-" + w.pop()); }
void l_arith(Walk& w, int op) {
  static constexpr char kSign[4] = {'+', '-', '*', '/'};
  // The right operand was pushed last, so it comes off first: 05 03 93 lists "5 - 3".
  const std::string b = w.pop();
  const std::string a = w.pop();
  w.push(format("%s %c %s", a.c_str(), kSign[op - 0x92], b.c_str()));
}
void l_push_field(Walk& w, int) { w.push(w.field()); }

void l_store_n(Walk& w, int op) {
  const int n = op - 0x60;
  w.store(n == 0 ? std::string("N") : format("N%d", n));
}
void l_store_rec(Walk& w, int) { w.store("REC"); }
void l_store_rem(Walk& w, int) { w.store("REM"); }
void l_store_g(Walk& w, int) { w.store("G[" + w.pop() + "]"); }
void l_store_n_index(Walk& w, int) { w.store("N[" + w.pop() + "]"); }
void l_store_field(Walk& w, int) { w.store(w.field()); }
void l_store_sysvar(Walk& w, int) {
  const int b = w.next();
  const std::string name(sysvar_name(b));
  w.store(b == kEscVariable ? "LET " + name : name);
}

// A statement without operands: the table's mnemonic is its text.
void l_plain(Walk& w, int op) {
  w.add(kOpTable[op].mnemonic);
  w.end_statement();
}
// READ KEY, READ REC, WRITE KEY, WRITE REC, DELETE, FETCH: file and label.
void l_file(Walk& w, int op) {
  w.add(kOpTable[op].mnemonic);
  w.add(" ");
  w.add(w.pop());
  w.label();
  w.end_statement();
}
void l_release_terminal(Walk& w, int) {
  w.add("RELEASE TERMINAL ");
  w.label();
  w.end_statement();
}
void l_load(Walk& w, int) {
  w.add("LOAD " + w.pop());
  w.end_statement();
}
void l_gosub(Walk& w, int) {
  const std::string name = w.pop();
  // The comparison is with the listed text, not a number. Opcodes 3F 91 push "63" and turn it into
  // "-63", and INIT SORT then pops one operand more.
  if (name == "-63")
    w.add("INIT SORT " + w.pop());
  else if (name == "-62")
    w.add("MERGE");
  else
    w.add("GOSUB " + name);
  w.end_statement();
}
void l_next_segment(Walk& w, int) {
  w.add(".NEXT");
  w.end_statement();
  w.segment_done_ = true;
}
void l_if(Walk& w, int op) {
  // The low three bits of the opcode pick the relation. Slots 4 and 5 are blank because 9C and 9D
  // are GO TO and GOS, which have routines of their own.
  static constexpr std::string_view kRelation[8] = {"=", "#", ">", "<=", "", "", "<", ">="};
  const std::string b = w.pop();
  const std::string a = w.pop();
  w.add("IF " + a + " " + std::string(kRelation[op & 7]) + " " + b + " GO TO");
  w.label();
  w.end_statement();
}
void l_goto(Walk& w, int) {
  w.add("GO TO");
  w.label();
  w.end_statement();
}
void l_local_gosub(Walk& w, int) {
  w.add("GOS ");
  w.label();
  w.end_statement();
}
void l_display_control(Walk& w, int) {
  w.add(Walk::display_control(w.next()));
  w.end_statement();
}
void l_display_control_n(Walk& w, int) {
  w.add(Walk::display_control(w.next()) + " " + w.pop());
  w.end_statement();
}
// ENTER and EDIT under a numeric format: the target follows as a store.
void l_enter_format(Walk& w, int op) {
  w.add(op == 0xA2 ? "ENTER " : "EDIT ");
  if (op == 0xA3) (void)w.pop();  // the value being edited: the store names it
  w.add(Walk::numeric_format(w.next()));
  // No end_statement here: the line stays open until a store opcode adds the target.
  w.assign_ = false;
}
void l_enter_field(Walk& w, int op) {
  const std::string count = w.pop();
  w.add(op == 0xA6 ? "ENTER " : "EDIT ");
  w.add("(" + count + ") " + w.reg());
  w.end_statement();
}
void l_attribute(Walk& w, int) {
  w.add("ATT " + w.pop());
  w.end_statement();
}
void l_character(Walk& w, int) {
  w.add(format("DCH (%X)", w.next()));
  w.end_statement();
}
void l_character_n(Walk& w, int) {
  const int b = w.next();
  // A0 is a blank with the top bit set, and is listed by name rather than as a hex character.
  w.add(b == 0xA0 ? "SPACE " : format("DCH (%X) ", b));
  w.add(w.pop());
  w.end_statement();
}
void l_display_format(Walk& w, int) {
  const int m = w.next();
  const int n = w.next();
  w.add("DISPLAY " + Walk::display_format(m, n) + w.pop());
  w.end_statement();
}
void l_hex(Walk& w, int) {
  w.add("HEX B0");
  w.end_statement();
  // In full mode the bytes after this opcode are dumped as data, not decoded. Single mode shows
  // the opcode alone.
  if (!w.l_.single) w.hex_rest_of_segment();
}
void l_convert(Walk& w, int) {
  w.add("CONVERT " + Walk::numeric_format(w.next()) + w.convert_source_ + " ");
  w.convert_source_.clear();
  w.label();
  w.add("TO ");
  w.assign_ = false;
}
void l_assign_string(Walk& w, int) {
  // The target is read first, so with two indexed operands the target's index must be on top of
  // the stack.
  const std::string target = w.reg();
  w.add(target + " = " + w.reg());
  w.end_statement();
}
// SPOOL, PACK, MOVE: the count is on top of the stack, then the target's
// index, then the source's. A SPOOL into the work buffer only notes the
// source of the CONVERT that follows.
void l_copy(Walk& w, int op) {
  const std::string count = w.pop();
  const int first = w.next();
  if (op == 0xB3 && first == kWorkBufferCode) {
    // Returning with the statement open lets CONVERT write on the same line. The count already
    // popped isn't listed.
    w.convert_source_ = w.reg();
    return;
  }
  const std::string target = w.reg_of(first);
  const std::string source = w.reg();
  static constexpr std::string_view kName[3] = {"SPOOL ", "PACK ", "MOVE "};
  w.add(std::string(kName[op - 0xB3]) + "(" + count + ") " + source + " TO " + target);
  w.end_statement();
}
void l_setreset(Walk& w, int) {
  const int c = w.next();
  // Bit 0x80 is masked off so that no index is popped.
  const std::string name = w.reg_of(c & 0x7f);
  if (!name.empty() && name[0] == 'I' && ((c & 0x7f) >> 1) + 1 < 64)
    w.add("RESET " + std::string(kRegNames[((c & 0x7f) >> 1) + 1]));
  else
    w.add("SET " + name);
  w.end_statement();
}
void l_init(Walk& w, int) {
  w.add("INIT " + w.reg());
  w.end_statement();
}
void l_if_string(Walk& w, int op) {
  static constexpr std::string_view kRelation[8] = {"=", "#", ">", "<=", "", "", "<", ">="};
  const std::string a = w.reg();
  const std::string b = w.reg();
  w.add("IF " + a + " " + std::string(kRelation[op & 7]) + " " + b + " GO TO");
  w.label();
  w.end_statement();
}
void l_skip(Walk& w, int) {
  // The operand is read before the count is popped, because its index, if it has one, lies above
  // the count.
  const std::string name = w.reg();
  w.add("SKIP " + name + "(" + w.pop() + ") ");
  w.end_statement();
}
void l_skip_fields(Walk& w, int) {
  const std::string name = w.reg();
  w.add("SKIP " + name + "(A) " + w.pop());
  w.end_statement();
}
void l_display(Walk& w, int) {
  w.add("DISPLAY " + w.reg());
  w.end_statement();
}
void l_display_literal(Walk& w, int) {
  w.add("DISPLAY " + w.quoted_literal());
  w.end_statement();
}
void l_pad(Walk& w, int) {
  w.add("PAD " + w.pop());
  w.end_statement();
}
void l_read_or_rec_zero(Walk& w, int) {
  // C3 alone is REC = 0, and C3 C3 is READ with a label. The byte is looked at without next(), so
  // a C3 at the very end of the segment doesn't count as an overrun.
  if (w.l_.pos + 1 < static_cast<int>(w.l_.code.size()) && w.l_.code[w.l_.pos + 1] == 0xC3) {
    w.next();
    w.add("READ " + w.pop());
    w.label();
  } else {
    w.add("REC = 0");
  }
  w.end_statement();
}
void l_delay(Walk& w, int) {
  w.add("DELAY " + w.pop());
  w.end_statement();
}
void l_spool_format(Walk& w, int) {
  const int m = w.next();
  const std::string target = w.reg();
  // The target's code sits between the two format bytes, so this read can't be moved up beside the
  // first.
  const int n = w.next();
  w.add("SPOOL " + Walk::display_format(m, n) + w.pop() + " TO " + target);
  w.end_statement();
}
void l_sort(Walk& w, int) {
  w.add("SORT (" + w.pop() + ") ");
  const int b = w.next();
  // The work-buffer code means the operand was pushed on the stack. Otherwise b is itself the
  // operand code, already consumed, hence reg_of and not reg.
  w.add(b == kWorkBufferCode ? w.pop() : w.reg_of(b));
  w.end_statement();
}
void l_assign_device(Walk& w, int) {
  w.add(format("ASSIGN DEVICE %d ", w.next()) + w.pop());
  w.label();
  w.end_statement();
}
void l_cursor(Walk& w, int) {
  const std::string column = w.pop();
  const std::string row = w.pop();
  w.add("CURSOR AT " + row + ", " + column);
  w.end_statement();
}
void l_on_goto(Walk& w, int) {
  w.add("ON " + w.pop() + " GO TO ");
  // A count, then an offset and a segment for each target, with no short form as in label(). Bytes
  // 2, 10, 1, 20, 1 give "1010, 1020". An overrun stops the loop before a large count can fill the
  // line with zeros.
  const int n = w.next();
  for (int i = 0; i < n && !w.overrun_; ++i) {
    const int offset = w.next();
    const int segment = w.next();
    if (i > 0) w.add(", ");
    w.add(format("%d", segment * 1000 + offset));
  }
  w.end_statement();
}

// Text-file commands (D8).
void l_text_file(Walk& w, int op) {
  const int at = w.l_.pos;
  const int sub = w.next();
  const auto* s = Walk::sub_op(op, sub);
  if (s == nullptr) {
    w.add("TFCOMMAND ");
    w.unknown(at + 1, sub);
    return;
  }
  const std::string channel = w.pop();
  w.add(std::string(s->name) + " CHANNEL " + channel + " ");
  // Some sub-operations have extra operands ahead of the label. They must be consumed even when
  // they aren't listed, as for 34, or label() would read them as the jump.
  if (sub == 17) {
    w.add("FROM " + w.reg());
  } else if (sub == 32) {
    const std::string until = w.reg();
    w.add("UNTIL " + until + " TO " + w.reg());
  } else if (sub == 34) {
    (void)w.reg();
    (void)w.next();
  }
  w.label();
  w.end_statement();
}
// Channel, device, volume and area commands (D9).
void l_open_close(Walk& w, int op) {
  const int at = w.l_.pos;
  const int sub = w.next();
  const auto* s = Walk::sub_op(op, sub);
  if (s == nullptr) {
    w.add("OPENSCOM ");
    w.unknown(at + 1, sub);
    return;
  }
  w.add(s->name);
  // Decides what is popped: one plain operand, nothing, or a channel number.
  switch (sub) {
    case 10:
    case 139: w.add(" " + w.pop()); break;
    case 72:
    case 76:
    case 201:
    case 205: w.add(" "); break;
    default: w.add(" CHANNEL " + w.pop() + " "); break;
  }
  // The jump bytes are there only when the table gives a branch as first operand. Reading a label
  // without them would swallow the next opcode.
  if (s->operands[0] == Opnd::kBranch) w.label();
  w.end_statement();
}
void l_when(Walk& w, int op) {
  static constexpr std::string_view kKinds[4] = {"", "WHEN ESCAPE ", "WHEN CANCEL ", "WHEN ERROR "};
  const int at = w.l_.pos;
  const int kind = w.next();
  if (kind < 1 || kind > 3) {
    w.add(op == 0xDA ? "WHENGO " : "WHENLD ");
    w.unknown(at + 1, kind);
    return;
  }
  w.add(kKinds[kind]);
  if (op == 0xDA) {
    w.add("GO TO");
    w.label();
  } else {
    w.add("LOAD " + w.pop());
  }
  w.end_statement();
}
// Data-file commands and the sign operations (DD).
void l_data_file(Walk& w, int op) {
  const int at = w.l_.pos;
  const int sub = w.next();
  const auto* s = Walk::sub_op(op, sub);
  if (s == nullptr) {
    w.add(" OPENDCOM ");
    w.unknown(at + 1, sub);
    return;
  }
  if (sub >= 199) {  // FLIP, FLOP, NOSIGN, SIGNSET: the target follows
    w.add(std::string(s->name) + " " + w.pop() + " TO ");
    w.assign_ = false;
    return;
  }
  w.add(std::string(s->name) + " " + w.pop());
  // Sub-operation 16 has one more byte before its label; it is skipped and not shown.
  if (sub == 16) (void)w.next();
  if (sub != 129) w.label();
  w.end_statement();
}

constexpr std::array<Routine, 256> build_routines() {
  std::array<Routine, 256> t{};
  // Fills the table first, so an opcode not set below reports itself as unknown instead of calling
  // a null pointer. Entry 0 keeps that routine too, but run handles a zero byte before it looks in
  // the table.
  for (auto& r : t) r = &l_unknown;
  for (int i = 1; i < 0x40; ++i) t[i] = &l_number;
  for (int i = 0x40; i < 0x5A; ++i) t[i] = &l_push_n;
  for (int i = 0x60; i < 0x7A; ++i) t[i] = &l_store_n;
  t[0x5A] = t[0x5E] = &l_push_named;
  t[0x5B] = &l_push_g;
  t[0x5F] = &l_push_n_index;
  t[0x7A] = &l_store_rec;
  t[0x7B] = &l_store_g;
  t[0x7E] = &l_store_rem;
  t[0x7F] = &l_store_n_index;
  t[0x80] = t[0x81] = t[0x82] = t[0x83] = t[0x85] = t[0xCD] = &l_file;
  for (int op : {0x84, 0x86, 0x87, 0x8A, 0x8B, 0x8E, 0x90, 0xA0, 0xA4, 0xA5, 0xA8, 0xAA, 0xAB,
                 0xC5, 0xC6, 0xC9, 0xCA, 0xCB, 0xD1, 0xD7, 0xE2})
    t[op] = &l_plain;
  t[0x88] = &l_push_sysvar;
  t[0x89] = &l_release_terminal;
  t[0x8C] = &l_load;
  t[0x8D] = &l_gosub;
  t[0x8F] = &l_next_segment;
  t[0x91] = &l_negate;
  t[0x92] = t[0x93] = t[0x94] = t[0x95] = &l_arith;
  t[0x96] = &l_push_field;
  t[0x97] = &l_store_field;
  t[0x98] = t[0x99] = t[0x9A] = t[0x9B] = t[0x9E] = t[0x9F] = &l_if;
  t[0x9C] = &l_goto;
  t[0x9D] = &l_local_gosub;
  t[0xA1] = &l_display_control;
  t[0xA2] = t[0xA3] = &l_enter_format;
  t[0xA6] = t[0xA7] = &l_enter_field;
  t[0xA9] = &l_display_control_n;
  t[0xAC] = &l_attribute;
  t[0xAD] = &l_character;
  t[0xAE] = &l_character_n;
  t[0xAF] = &l_display_format;
  t[0xB0] = &l_hex;
  t[0xB1] = &l_convert;
  t[0xB2] = &l_assign_string;
  t[0xB3] = t[0xB4] = t[0xB5] = &l_copy;
  t[0xB6] = &l_setreset;
  t[0xB7] = &l_init;
  t[0xB8] = t[0xB9] = t[0xBA] = t[0xBB] = t[0xBE] = t[0xBF] = &l_if_string;
  t[0xBC] = &l_skip;
  t[0xBD] = &l_skip_fields;
  t[0xC0] = &l_display;
  t[0xC1] = &l_display_literal;
  t[0xC2] = &l_pad;
  t[0xC3] = &l_read_or_rec_zero;
  t[0xC7] = &l_delay;
  t[0xC8] = &l_spool_format;
  t[0xCC] = &l_sort;
  t[0xCE] = &l_store_sysvar;
  t[0xD0] = &l_assign_device;
  t[0xD8] = &l_text_file;
  t[0xD9] = &l_open_close;
  t[0xDA] = t[0xDB] = &l_when;
  t[0xDC] = &l_cursor;
  t[0xDD] = &l_data_file;
  t[0xE1] = &l_on_goto;
  return t;
}

constexpr std::array<Routine, 256> kRoutines = build_routines();

// Numbers lines the same way label() numbers jumps, so a target can be looked up at the left
// margin: segment 2, offset 40 is 2040 in both.
std::string prefix(int segment, int offset) { return format("%6d ", segment * 1000 + offset); }

// The rest of the segment after a HEX opcode, four bytes a line.
void Walk::hex_rest_of_segment() {
  const int size = static_cast<int>(l_.code.size());
  for (int at = l_.pos + 1; at < size; at += 4) {
    // Prints the line before, first the HEX B0 statement itself. The last line built stays in
    // l_.line for run to print.
    l_.print(l_.line);
    l_.line = prefix(l_.segment, at) + "HEX ";
    for (int i = at; i < at + 4 && i < size; ++i) l_.line += format(i == at ? "%02X" : ", %02X", l_.code[i]);
    l_.line += '\n';
  }
  // Leaves the position on the last byte, as if the opcode had consumed the whole segment.
  l_.pos = size - 1;
  segment_done_ = true;
}

// Full mode: on to the next segment's code; false ends the listing.
bool Walk::next_segment() {
  // The count includes the segment just listed, so 1 means there is no other.
  if (--l_.segments_left <= 0) return false;
  ++l_.segment;
  l_.pos = 0;
  if (!l_.load || !l_.load(l_.segment, l_.code)) {
    l_.line += format("Could not load segment %d\n", l_.segment);
    end_ = ListEnd::kLoadFailed;
    return false;
  }
  return true;
}

// Appends opcode after opcode to l_.line and deals with a finished statement only on reaching the
// next opcode. In single mode that leaves l_.pos at the start of the following statement.
ListEnd Walk::run() {
  l_.line += prefix(l_.segment, l_.pos);
  const int size = static_cast<int>(l_.code.size());
  while (l_.segments_left > 0 && l_.pos < size) {
    const int op = l_.code[l_.pos];
    if (complete_) {
      if (l_.single) break;
      l_.print(l_.line);
      // The location of .NEXT gets a line of its own, and the statement goes below it, indented by
      // the seven columns of a prefix.
      if (op == 0x8F) {
        l_.print(format("%6d\n", l_.segment * 1000 + l_.pos));
        l_.line = "       ";
      } else {
        l_.line = prefix(l_.segment, l_.pos);
      }
      complete_ = false;
    }
    if (op == 0) {
      // The end of the code, unless code or segments follow: a listing that
      // stops there is not the whole program.
      if (!l_.single && (l_.segments_left > 1 || std::any_of(l_.code.begin() + l_.pos, l_.code.end(),
                                                              [](std::uint8_t b) { return b != 0; })))
        end_ = ListEnd::kCutShort;
      break;
    }
    kRoutines[op](*this, op);
    // Comes before the step forward, so after an unknown opcode or an overrun nothing more is
    // read.
    if (stop_ || overrun_) break;
    ++l_.pos;
    if (segment_done_) {
      segment_done_ = false;
      if (l_.single || !next_segment()) break;
    }
  }
  if (overrun_ && !complete_) end_statement();  // a statement cut at the segment's end
  if (!l_.single) {
    // An unknown opcode or a failed load prints what the line holds, error text included, without
    // the END trailer.
    if (stop_ || end_ == ListEnd::kLoadFailed) {
      l_.print(l_.line);
    } else {
      l_.line += format("\n     END %03d", l_.program);
      l_.print(l_.line);
    }
  }
  return end_;
}

}  // namespace

// The caller sets the code, position, segment, mode and, for a full listing, segments_left and
// load. A missing print is replaced by one that writes to stdout and stays in the Lister. In
// single mode nothing is printed: the result is left in l.line.
ListEnd dec_list(Lister& l) {
  l.line.clear();
  if (!l.print) l.print = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  Walk w(l);
  return w.run();
}

}  // namespace interp::monitor
