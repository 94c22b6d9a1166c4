// System variables: the bytes of the user page as the language reads and
// writes them (opcodes 88 and CE), with the side effects of the few that are
// more than a byte: USER, ORIG and OPER keep their full 16-bit numbers
// outside the page, a pointer-slot byte moves its pointer, KBC polls and
// discards keyboard input, and a new OPER is reported to the user-number
// server.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace interp::core {

// The language's names of the user-page bytes (pointer slots and system
// variables), in byte order: the lister writes them, the assembler reads
// them and the IL monitor lists them for a watch on a system variable.
struct SysvarName {
  std::uint8_t offset;
  std::string_view name;
};

inline constexpr SysvarName kSysvarNames[] = {
    {0, "IR"},      {1, "IRP2"},    {2, "RP"},      {3, "RP2"},    {4, "IZ"},     {5, "IZP2"},
    {6, "ZP"},      {7, "ZP2"},     {8, "IX"},      {9, "IXP2"},   {10, "XP"},    {11, "XP2"},
    {12, "IY"},     {13, "IYP2"},   {14, "YP"},     {15, "YP2"},   {16, "IW"},    {17, "IWP2"},
    {18, "WP"},     {19, "WP2"},    {20, "LIB"},    {21, "PROG"},  {46, "PRIVG"}, {48, "CHAR"},
    {49, "LENGTH"}, {50, "STATUS"}, {51, "ESC"},    {52, "CAN"},   {53, "LOCK"},  {55, "USER"},
    {68, "ISP"},    {69, "ISP2"},   {70, "SP"},     {71, "SP2"},   {72, "ITYPE"}, {73, "TERM"},
    {74, "ORIG"},   {75, "OPER"},   {76, "LANG"},   {77, "PRTNUM"}, {89, "TFA"},  {90, "VOL"},
    {91, "PVOL"},   {92, "F"},      {93, "F1"},     {94, "F2"},    {95, "F3"},    {96, "F4"},
    {97, "F5"},     {98, "F6"},     {99, "F7"},     {100, "F8"},   {101, "F9"},   {102, "SEG"},
    {108, "KBC"},   {111, "DERR"},  {114, "ITP"},   {115, "ITP2"}, {116, "TP"},   {117, "TP2"},
    {118, "IUP"},   {119, "IUP2"},  {120, "UP"},    {121, "UP2"},  {122, "IVP"},  {123, "IVP2"},
    {124, "VP"},    {125, "VP2"},   {152, "MACHTYPE"}, {164, "SYSREL"}, {165, "SYSREV"},
};
inline constexpr int kSysvarNameCount = static_cast<int>(std::size(kSysvarNames));

// The value opcode 88 pushes for byte b: the full USER (55), ORIG (74) and
// OPER (75), the key-waiting test for KBC (108, pending screen output is
// written first), else the byte. Reading USER, ORIG or OPER sets the
// no-range-check flag.
std::int64_t sysvar_read(int b);
// LET byte b := value (opcode CE without its clearing of the no-range-check
// flag). ORIG and OPER take the low 16 bits, every byte the low 8 bits; a
// pointer-slot byte moves its pointer or raises error 22; KBC := 0 discards
// type-ahead and pending input.
void il_let_sysvar(int b, std::int64_t value);

}  // namespace interp::core
