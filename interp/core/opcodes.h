// IL instructions: the byte layout, the operand encodings and the one table
// describing all 256 opcodes {mnemonic, operand kinds} and the
// sub-operations, which the lister and the IL assembler read. What runs each
// opcode is the handler table, interp/core/op_handlers.h.
//
// An instruction is one opcode byte followed by its inline operands:
//
//   +--------+----------+----------+-----
//   | opcode | operand1 | operand2 | ...      expression values come from the
//   +--------+----------+----------+-----     arithmetic stack (postfix order)
//
// Operand encodings (Opnd):
//   kByte     one byte: a value, display code, device byte
//   kSysvar   one byte: a system-variable number (user-page byte)
//   kSlot     one byte: a pointer slot byte or register code
//   kMode     address mode: bits 0-6 name a buffer (2,6,..,124), an alpha
//             register (24-44, 29-39), an inline literal (22) or the work
//             buffer (46); bit 7 set: an index is popped and added
//   kBranch   t: the target offset in the current segment. When t equals
//             the operand's own offset, the long form follows: two bytes,
//             target offset and target segment. Not taken: skip 1 or 3 bytes
//   kString   a high-bit string: bytes with bit 7 set up to and including
//             the first byte with bit 7 clear
//   kPicture  bit 7 sign, bits 6-3 digits, bits 2-0 decimals
//   kFlag     the flag byte of an edit format (followed by a kPicture)
//   kWidth    w: a field of 8 - w bytes
//   kOnGoto   a count n and n pairs (target offset, target segment)
//   kKind     WHEN kind: 1 ESCAPE, 2 CANCEL, 3 ERROR
//   kSortArg  '.' (a numeric tag) or an address mode
//   kSubOp    a sub-operation byte, then the operands of that sub-operation
//             (kSubOps below)
//
// Effects, in one notation (s: the arithmetic stack, top last; pop: its top
// cell, taken off; br(r): the branch operand, taken when r is 0; f: a file
// or channel number popped; m, m1, m2: address-mode operands):
//   00-3F push op                     40-59 push N(op-40)
//   5A    push REC                    5B    push G[pop]
//   5E    push REM                    5F    push N[pop]
//   60-79 N(op-60) := pop             7A    REC := pop
//   7B    i := pop; G[i] := pop       7E    REM := pop
//   7F    i := pop; N[i] := pop
//   80    br(READ KEY f)              81    br(READ REC f)
//   82    br(WRITE KEY f)             83    br(WRITE REC f)
//   84    WRITE BACK                  85    br(DELETE f)
//   86    LOCK the next read          87    UNLOCK all
//   88    push sysvar b               89    br(RELEASE TERMINAL)
//   8B    ESCAPE path                 8C    LOAD pop (no return)
//   8D    GOSUB pop                   8E    RETURN
//   8F    .NEXT: offset 0 of segment SEG+1 (*1)
//   90    N0..N20 := 0                91    push -pop
//   92-95 b := pop; a := pop; push a+b, a-b, a*b, a/b (REM := a mod b)
//   96    push the w-byte field at m  97    field at m := pop
//   98-9B, 9E, 9F  b := pop; a := pop; br(a rel b): = # > <= < >=
//   9C    br(0)                       9D    local GOSUB to the branch target
//   A0    TAB                         A1    display control b
//   A2    push ENTER under picture    A3    push EDIT of pop under picture
//   A4    HOME                        A5    CLEAR
//   A6    ENTER pop bytes at m        A7    EDIT pop bytes at m
//   A8    REJECT                      A9    display control b, pop times
//   AA    STAY                        AB    BACK
//   AC    attribute pop               AD    character b
//   AE    character b, pop times      AF    DISPLAY pop under edit format
//   B1    br(CONVERT work buffer under picture), push the number
//   B2    string m1 := string m2      B3    SPOOL pop bytes m2 to m1 (*4)
//   B4    PACK pop bytes m2 to m1     B5    MOVE pop bytes m2 to m1 (*3)
//   B6    SET / RESET pointer b       B7    INIT pointer b
//   B8-BB, BE, BF  br(string m1 rel string m2)
//   BC    pointer b += pop            BD    pointer b past pop fields
//   C0    DISPLAY m                   C1    DISPLAY the inline string
//   C2    PAD to column pop           C3    REC := 0
//   C5    NL                          C6    FORMF
//   C7    DELAY pop hundredths        C8    SPOOL pop to m under format
//   C9    DEVICE ON                   CA    DEVICE OFF
//   CB    no operation                CC    sort tag
//   CD    br(FETCH pop)               CE    sysvar b := pop
//   D0    br(ASSIGN DEVICE b)         D1    RELEASE DEVICE
//   D2, D3, D5, D6, FF  no operation, no operand (*2)
//   D4    DBS open f on the name at m D7    DBS access by N22, N0, N1
//   D8    text channel command        D9    channel / volume / area command
//   DA    WHEN kind GO TO target      DB    WHEN kind LOAD pop
//   DC    col := pop; row := pop; CURSOR AT row, col
//   DD    data-file command, or FLIP/FLOP/NOSIGN/SIGNSET of the top cell
//   E1    ON pop GO TO the (pop mod 256)th table entry
//   E2    CANCEL path
//   (*1) the only instruction that moves to another segment without a
//        target operand.
//   (*2) they read no operand and change nothing.
//   (*3) forward one byte at a time: a target a few bytes above its source
//        in the same area repeats the source's first bytes (a fill).
//   (*4) into the work buffer it also writes a 0 byte behind the field, so
//        the field must be at most 127 bytes.
// B3, B4, B5 pop the length first (its low 8 bits, 0 meaning 256), then
// decode m1, then m2; nothing is moved unless both fit their areas.
// Opcodes 5C, 5D, 7C, 7D, 8A, B0, C4, CF, DE-E0, E3-FE are illegal; the
// lister still names 8A (TRAP) and B0 (HEX).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace interp::core {

enum class Opnd : std::uint8_t {
  kNone,
  kByte,
  kSysvar,
  kSlot,
  kMode,
  kBranch,
  kString,
  kPicture,
  kFlag,
  kWidth,
  kOnGoto,
  kKind,
  kSortArg,
  kSubOp,
};

using Operands = std::array<Opnd, 3>;

struct OpInfo {
  std::uint8_t code;
  std::string_view mnemonic;  // empty for an illegal opcode without a name
  Operands operands;
  bool legal;  // the machine runs it; an illegal one raises error 0
};

struct SubOpInfo {
  std::uint8_t opcode;  // D8, D9 or DD
  std::uint8_t sub;
  std::string_view name;
  Operands operands;
};

namespace detail {

inline constexpr Operands kNo = {Opnd::kNone, Opnd::kNone, Opnd::kNone};
constexpr Operands ops(Opnd a, Opnd b = Opnd::kNone, Opnd c = Opnd::kNone) { return {a, b, c}; }

// Names of the numbered opcodes: "0".."63", "N".."N25", "N=".."N25=".
struct NumberedNames {
  char literal[64][3];
  char reg[26][4];
  char store[26][5];
};

constexpr NumberedNames make_numbered_names() {
  NumberedNames n{};
  for (int i = 0; i < 64; ++i) {
    if (i < 10) {
      n.literal[i][0] = static_cast<char>('0' + i);
    } else {
      n.literal[i][0] = static_cast<char>('0' + i / 10);
      n.literal[i][1] = static_cast<char>('0' + i % 10);
    }
  }
  for (int k = 0; k < 26; ++k) {
    int at = 0;
    n.reg[k][at++] = 'N';
    if (k >= 10) n.reg[k][at++] = static_cast<char>('0' + k / 10);
    if (k >= 1) n.reg[k][at++] = static_cast<char>('0' + k % 10);
    for (int j = 0; j < at; ++j) n.store[k][j] = n.reg[k][j];
    n.store[k][at] = '=';
  }
  return n;
}

inline constexpr NumberedNames kNumberedNames = make_numbered_names();

constexpr std::array<OpInfo, 256> build_op_table() {
  using O = Opnd;
  std::array<OpInfo, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = {static_cast<std::uint8_t>(i), "", kNo, false};
  for (int i = 0; i < 64; ++i) t[i] = {static_cast<std::uint8_t>(i), kNumberedNames.literal[i], kNo, true};
  for (int k = 0; k < 26; ++k) {
    t[0x40 + k] = {static_cast<std::uint8_t>(0x40 + k), kNumberedNames.reg[k], kNo, true};
    t[0x60 + k] = {static_cast<std::uint8_t>(0x60 + k), kNumberedNames.store[k], kNo, true};
  }
  auto set = [&t](int code, std::string_view name, Operands operands) {
    t[code] = {static_cast<std::uint8_t>(code), name, operands, true};
  };
  // Named for the lister, run as illegal.
  auto listed = [&t](int code, std::string_view name) {
    t[code] = {static_cast<std::uint8_t>(code), name, kNo, false};
  };
  set(0x5A, "REC", kNo);
  set(0x5B, "G[]", kNo);
  set(0x5E, "REM", kNo);
  set(0x5F, "N[]", kNo);
  set(0x7A, "REC=", kNo);
  set(0x7B, "G[]=", kNo);
  set(0x7E, "REM=", kNo);
  set(0x7F, "N[]=", kNo);
  set(0x80, "READ KEY", ops(O::kBranch));
  set(0x81, "READ REC", ops(O::kBranch));
  set(0x82, "WRITE KEY", ops(O::kBranch));
  set(0x83, "WRITE REC", ops(O::kBranch));
  set(0x84, "WRITE BACK", kNo);
  set(0x85, "DELETE", ops(O::kBranch));
  set(0x86, "LOCK", kNo);
  set(0x87, "UNLOCK", kNo);
  set(0x88, "SYSVAR", ops(O::kSysvar));
  set(0x89, "RELEASE TERMINAL", ops(O::kBranch));
  listed(0x8A, "TRAP");
  set(0x8B, "ESC", kNo);
  set(0x8C, "LOAD", kNo);
  set(0x8D, "GOSUB", kNo);
  set(0x8E, "RETURN", kNo);
  set(0x8F, ".NEXT", kNo);
  set(0x90, "ZERO", kNo);
  set(0x91, "NEG", kNo);
  set(0x92, "+", kNo);
  set(0x93, "-", kNo);
  set(0x94, "*", kNo);
  set(0x95, "/", kNo);
  set(0x96, "FIELD", ops(O::kWidth, O::kMode));
  set(0x97, "FIELD=", ops(O::kWidth, O::kMode));
  set(0x98, "IF =", ops(O::kBranch));
  set(0x99, "IF #", ops(O::kBranch));
  set(0x9A, "IF >", ops(O::kBranch));
  set(0x9B, "IF <=", ops(O::kBranch));
  set(0x9C, "GO TO", ops(O::kBranch));
  set(0x9D, "GOS", ops(O::kBranch));
  set(0x9E, "IF <", ops(O::kBranch));
  set(0x9F, "IF >=", ops(O::kBranch));
  set(0xA0, "TAB", kNo);
  set(0xA1, "DCTL", ops(O::kByte));
  set(0xA2, "ENTER FMT", ops(O::kPicture));
  set(0xA3, "EDIT FMT", ops(O::kPicture));
  set(0xA4, "HOME", kNo);
  set(0xA5, "CLEAR", kNo);
  set(0xA6, "ENTER", ops(O::kMode));
  set(0xA7, "EDIT", ops(O::kMode));
  set(0xA8, "REJECT", kNo);
  set(0xA9, "DCTL N", ops(O::kByte));
  set(0xAA, "STAY", kNo);
  set(0xAB, "BACK", kNo);
  set(0xAC, "ATT", kNo);
  set(0xAD, "DCH", ops(O::kByte));
  set(0xAE, "DCH N", ops(O::kByte));
  set(0xAF, "DISPLAY FMT", ops(O::kFlag, O::kPicture));
  listed(0xB0, "HEX");
  set(0xB1, "CONVERT", ops(O::kPicture, O::kBranch));
  set(0xB2, "STR=", ops(O::kMode, O::kMode));
  set(0xB3, "SPOOL", ops(O::kMode, O::kMode));
  set(0xB4, "PACK", ops(O::kMode, O::kMode));
  set(0xB5, "MOVE", ops(O::kMode, O::kMode));
  set(0xB6, "SET", ops(O::kSlot));
  set(0xB7, "INIT", ops(O::kSlot));
  set(0xB8, "IFS =", ops(O::kMode, O::kMode, O::kBranch));
  set(0xB9, "IFS #", ops(O::kMode, O::kMode, O::kBranch));
  set(0xBA, "IFS >", ops(O::kMode, O::kMode, O::kBranch));
  set(0xBB, "IFS <=", ops(O::kMode, O::kMode, O::kBranch));
  set(0xBC, "SKIP", ops(O::kSlot));
  set(0xBD, "SKIP A", ops(O::kSlot));
  set(0xBE, "IFS <", ops(O::kMode, O::kMode, O::kBranch));
  set(0xBF, "IFS >=", ops(O::kMode, O::kMode, O::kBranch));
  set(0xC0, "DISPLAY", ops(O::kMode));
  set(0xC1, "DISPLAY LIT", ops(O::kString));
  set(0xC2, "PAD", kNo);
  set(0xC3, "REC=0", kNo);
  set(0xC5, "NL", kNo);
  set(0xC6, "FORMF", kNo);
  set(0xC7, "DELAY", kNo);
  set(0xC8, "SPOOL FMT", ops(O::kFlag, O::kMode, O::kPicture));
  set(0xC9, "DEVICE ON", kNo);
  set(0xCA, "DEVICE OFF", kNo);
  set(0xCB, "NOP", kNo);
  set(0xCC, "SORT", ops(O::kSortArg));
  set(0xCD, "FETCH", ops(O::kBranch));
  set(0xCE, "LET", ops(O::kSysvar));
  set(0xD0, "ASSIGN DEVICE", ops(O::kByte, O::kBranch));
  set(0xD1, "RELEASE DEVICE", kNo);
  set(0xD2, "NOP.D2", kNo);
  set(0xD3, "NOP.D3", kNo);
  set(0xD4, "DBS OPEN", ops(O::kMode, O::kByte));
  set(0xD5, "NOP.D5", kNo);
  set(0xD6, "NOP.D6", kNo);
  set(0xD7, "DBSQVAccess", kNo);
  set(0xD8, "TFCOMMAND", ops(O::kSubOp));
  set(0xD9, "OPENSCOM", ops(O::kSubOp));
  set(0xDA, "WHENGO", ops(O::kKind, O::kBranch));
  set(0xDB, "WHENLD", ops(O::kKind));
  set(0xDC, "CURSOR AT", kNo);
  set(0xDD, "OPENDCOM", ops(O::kSubOp));
  set(0xE1, "ON GO TO", ops(O::kOnGoto));
  set(0xE2, "CANCEL", kNo);
  set(0xFF, "NOP.FF", kNo);
  return t;
}

constexpr bool table_is_in_order(const std::array<OpInfo, 256>& t) {
  for (int i = 0; i < 256; ++i)
    if (t[i].code != i) return false;
  return true;
}

constexpr bool mnemonics_are_unique(const std::array<OpInfo, 256>& t) {
  for (int i = 0; i < 256; ++i)
    for (int j = i + 1; j < 256; ++j)
      if (!t[i].mnemonic.empty() && t[i].mnemonic == t[j].mnemonic) return false;
  return true;
}

}  // namespace detail

inline constexpr std::array<OpInfo, 256> kOpTable = detail::build_op_table();
static_assert(detail::table_is_in_order(kOpTable), "entry i must describe opcode i");
static_assert(detail::mnemonics_are_unique(kOpTable));

// Sub-operations of TFCOMMAND (D8), OPENSCOM (D9) and OPENDCOM (DD).
inline constexpr SubOpInfo kSubOps[] = {
    {0xD8, 3, "REWIND", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD8, 4, "WIND", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD8, 5, "EOF", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD8, 6, "CONTROL", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD8, 17, "WRITE", {Opnd::kSlot, Opnd::kBranch, Opnd::kNone}},
    {0xD8, 32, "READ", {Opnd::kMode, Opnd::kSlot, Opnd::kBranch}},
    {0xD8, 34, "BACKSPACE", {Opnd::kMode, Opnd::kByte, Opnd::kBranch}},
    {0xD9, 0, "OPEN", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD9, 2, "CREATE", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD9, 3, "DELETE", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD9, 4, "RENAME", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD9, 10, "OPEN DEVICE", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD9, 72, "OPEN VOLUME", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD9, 76, "OPEN TEXT AREA", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xD9, 129, "CLOSE", {Opnd::kNone, Opnd::kNone, Opnd::kNone}},
    {0xD9, 139, "CLOSE DEVICE", {Opnd::kNone, Opnd::kNone, Opnd::kNone}},
    {0xD9, 201, "CLOSE VOLUME", {Opnd::kNone, Opnd::kNone, Opnd::kNone}},
    {0xD9, 205, "CLOSE TEXT AREA", {Opnd::kNone, Opnd::kNone, Opnd::kNone}},
    {0xDD, 16, "OPEN DATA ON", {Opnd::kByte, Opnd::kBranch, Opnd::kNone}},
    {0xDD, 2, "OPEN DIRECTORY ON", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xDD, 3, "OPEN DIR DEVICE ON", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xDD, 4, "OPEN DIR VOLUME ON", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xDD, 5, "OPEN DIR TFA ON", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xDD, 6, "OPEN DIR LIB ON", {Opnd::kBranch, Opnd::kNone, Opnd::kNone}},
    {0xDD, 129, "CLOSE", {Opnd::kNone, Opnd::kNone, Opnd::kNone}},
    {0xDD, 199, "FLIP", {Opnd::kNone, Opnd::kNone, Opnd::kNone}},
    {0xDD, 200, "FLOP", {Opnd::kNone, Opnd::kNone, Opnd::kNone}},
    {0xDD, 201, "NOSIGN", {Opnd::kNone, Opnd::kNone, Opnd::kNone}},
    {0xDD, 202, "SIGNSET", {Opnd::kNone, Opnd::kNone, Opnd::kNone}},
};

}  // namespace interp::core
