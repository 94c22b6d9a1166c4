// The system routine dispatcher: GOSUB or GOTO to a negative program number
// -n (n in 0..253) runs native routine n when its slot has one; every other
// number, and every number beyond 253, is a call of IL program 256 - n of
// the library that trof_target chose.
//
// The routines that live here: the file compare (-2, -6), creating the
// element of an open file (-7), the fixed system programs (-8, -34, -70),
// the facility-absent answer (-39), CALLUNIX of the command in R (-95), the
// option word (-245) and the page dump (-248) with its hex dump; the text
// display (-200) is in show_text.cc, the function-key loader (-240) in
// pfk_load.cc. The routines of the parts above the statements (hook
// servers -4, sorting -58 to -63, SAKS -76, the communications
// administrator -188 and -192, the word-processing machine -236, line
// compression -237) are their own; the program installs their rows at
// start-up (parts_port.h).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "interp/core/dates.h"
#include "interp/core/dbs_port.h"
#include "interp/core/file_statements.h"
#include "interp/core/file_table.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/partition.h"
#include "interp/core/program_fn.h"
#include "interp/core/runtime.h"
#include "interp/core/saverestore.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/data/program_purge.h"
#include "interp/statements/broadcasts.h"
#include "interp/statements/callunix.h"
#include "interp/statements/parts_port.h"
#include "interp/statements/pfk_load.h"
#include "interp/statements/srm.h"
#include "interp/statements/sys_mach.h"
#include "interp/statements/sys_routines.h"
#include "interp/statements/systask.h"
#include "interp/statements/userinfo.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::statements {

using namespace core;

namespace {

// What follows a routine: the IL RETURN, nothing (the routine transferred
// control itself), or a rule of the routine's own.
enum class After : std::uint8_t { kReturn, kStay, kProgramFn };

struct SysRoutine {
  void (*run)();
  After after;
  bool native;  // a routine, not the fall-back to an IL program
};

constexpr int kPointerOutOfBounds = 22;  // a page beyond the partition

// The low 32 bits of a register; its high word keeps its value.
void set_low(int reg, std::int32_t value) {
  const auto old = static_cast<std::uint64_t>(nreg_get(reg));
  nreg_set(reg, static_cast<std::int64_t>((old & 0xffffffff00000000ULL) | static_cast<std::uint32_t>(value)));
}

// ---- -2, -6: comparing a data file with the host compare tools ----

constexpr int kToolFailed = 13;
constexpr int kRowtwinMap[16] = {0, 13, 2, 13, 3, 4, 4, 1, 13, 13, 5, 5, 5, 3, 13, 13};
constexpr int kTwinscanMap[12] = {0, 3, 1, 13, 4, 4, 13, 2, 13, 13, 13, 3};

// Runs the compare tool from the installation's bin folder with its output
// thrown away; its exit status, or -1 when it could not be run or did not
// exit.
int run_tool(const char* tool, const char* option, const char* path) {
  InternalCommand command;
  command.program = tool;
  command.args = {option, path};
  command.quiet = true;
  int status = -1;
  if (callunix_internal(command, &status) != kCallunixRan) return -1;
  return status;
}

void sys_compare_files() {
  const std::int64_t file = nreg_get(0);
  if (file < 0 || file > 31) return set_low(1, 1);
  const OpenFileEntry entry = open_file_entry(static_cast<int>(file));
  char path[kElempathBufferSize];
  if (entry.is_free() || entry.element_type() != kElementDataFile || cif_elempath(0, static_cast<int>(file), path) == 0 ||
      cif_fileparms(7, 4, 0, static_cast<int>(file)) == 0)
    return set_low(1, 1);
  std::int32_t tool = static_cast<std::int32_t>(nreg_get(1));
  if (c_numsecs == 0 && tool == 0) {
    tool = 1;
    set_low(1, 1);
  }
  const bool keyed = tool == 0 || tool == 2;
  const int status = keyed ? run_tool("Rowtwin", "-i", path) : run_tool("twinscan", "-p", path);
  const int size = keyed ? 16 : 12;
  set_low(1, status < 0 || status >= size ? kToolFailed : (keyed ? kRowtwinMap : kTwinscanMap)[status]);
}

// ---- -7: the element of an open file ----

void sys_create_element() {
  set_low(1, 0);
  const std::int64_t file = nreg_get(0);
  if (file < 0 || file > 31) il_error(err::kBufferOverflow);
  const OpenFileEntry entry = open_file_entry(static_cast<int>(file));
  c_vol = static_cast<std::int8_t>(entry.volume());
  const int r = c_createl_lib(static_cast<int>(file), static_cast<std::int8_t>(entry.flags()));
  set_low(1, r != 0 ? 0 : 1);
}

// ---- -8, -34, -70: the fixed system programs of library 0 ----

void goto_system_program(int prog) {
  page().pvol = 0;
  seg_load(0, 0, prog, 0);
}
void sys_goto_prog248() { goto_system_program(248); }
void sys_goto_prog222() { goto_system_program(222); }
void sys_goto_prog186() { goto_system_program(186); }

// ---- -39, -245 ----

void sys_unavailable() {
  page().status = 1;
  page().flag[1] = 0;
}

void sys_option_flags() {
  const std::uint32_t old = g_proc.option_word;
  const auto bits = static_cast<std::uint32_t>(nreg_get(0));
  if ((bits & 0x80) != 0)
    g_proc.option_word &= ~(bits & ~0x80U);
  else
    g_proc.option_word |= bits;
  nreg_set(0, old);
}

// ---- -248: one page of the user page as a hex dump ----

void sys_dump_page() {
  const int slot = page().flag[0];
  if (slot + 1 >= kUserPageBytes) il_error(err::kBufferOverflow);
  const int page_number = part()[slot + 1];
  const std::size_t start = static_cast<std::size_t>(page_number) * 256;
  if (start + 256 > g_machine.part_size) il_error(kPointerOutOfBounds, page_number);
  // On a t630 a line feed alone moves down in the same column: each line
  // ends as NL ends one, back at the start of the next row.
  term::nl(1);
  const std::string dump = hex_dump(part() + start, 0, "%02X   ", false, 256);
  for (std::size_t from = 0; from < dump.size();) {
    const std::size_t end = std::min(dump.find('\n', from), dump.size());
    term_write_string(dump.substr(from, end - from).c_str());
    if (end < dump.size()) term::nl(1);
    from = end + 1;
  }
  out_flush();
}

// ---- -95: CALLUNIX of the command in R ----

void sys_callunix_routine() {
  auto exit_status = static_cast<int>(static_cast<std::uint32_t>(nreg_get(0)));
  const int result = sys_callunix(page().status, buf_current(Buffer::kR), page().flag[0], page().flag[1], 0,
                                  &exit_status);
  const int failure = errno;
  nreg_set(0, static_cast<std::uint32_t>(exit_status));
  page().status = static_cast<std::uint8_t>(result);
  if (page().status == 255) page().derr = static_cast<std::uint8_t>(failure);
}

// ---- -28, -35: other interpreters ----

// Program N1 of library N0 on volume VOL leaves every interpreter's segment
// cache, this one's too. When the GOSUB stack is empty now there is nothing
// to return to.
void sys_purge_program() {
  const int vol = page().vol;
  const int lib = static_cast<int>(nreg_get(0));
  const int prog = static_cast<int>(nreg_get(1));
  (void)data::purge_broadcast(vol, lib, prog);
  seg_invalidate(vol, lib, prog);
  page().status = 0;
  if (g_machine.gsp > 0) il_return();
}

// The Z buffer to user STATUS; STATUS 254 takes the user from N0 (255 in
// its low byte: every user).
void sys_broadcast() {
  int user = page().status;
  if (user == 254) {
    const std::int64_t n0 = nreg_get(0);
    user = (n0 & 0xFF) == 255 ? 255 : static_cast<int>(n0);
  }
  page().status = static_cast<std::uint8_t>(user_broadcast(user, page().buf_z));
}

// ---- the table ----

constexpr std::array<SysRoutine, 254> build_table() {
  std::array<SysRoutine, 254> t{};
  for (auto& r : t) r = {nullptr, After::kReturn, false};
  t[2] = t[6] = {&sys_compare_files, After::kReturn, true};
  t[7] = {&sys_create_element, After::kReturn, true};
  t[8] = {&sys_goto_prog248, After::kStay, true};
  t[30] = {&date_to_daynum, After::kReturn, true};
  t[31] = {&daynum_to_date, After::kReturn, true};
  t[32] = {&time_function, After::kReturn, true};
  t[28] = {&sys_purge_program, After::kStay, true};
  t[34] = {&sys_goto_prog222, After::kStay, true};
  t[35] = {&sys_broadcast, After::kReturn, true};
  t[39] = {&sys_unavailable, After::kReturn, true};
  t[61] = {&sys_program_fn, After::kProgramFn, true};
  t[70] = {&sys_goto_prog186, After::kStay, true};
  t[93] = {&sys_srm, After::kReturn, true};
  t[94] = {&sys_termquery, After::kReturn, true};
  t[95] = {&sys_callunix_routine, After::kReturn, true};
  t[96] = {&sys_callvurn, After::kReturn, true};
  t[115] = {&systask, After::kReturn, true};
  t[200] = {&sys_show_text, After::kReturn, true};
  t[138] = {&sys_userinfo, After::kReturn, true};
  t[240] = {&sys_keyplant, After::kReturn, true};
  t[245] = {&sys_option_flags, After::kReturn, true};
  t[246] = {&sys_mach, After::kReturn, true};
  t[248] = {&sys_dump_page, After::kReturn, true};
  t[253] = {&sys_saverestore, After::kReturn, true};
  return t;
}

constexpr std::array<SysRoutine, 254> kSysTable = build_table();

constexpr int count_routines() {
  int n = 0;
  for (const SysRoutine& r : kSysTable) n += r.native ? 1 : 0;
  return n;
}
static_assert(count_routines() == 25, "25 numbers lead to routines of the statements");

// The routines of the parts above, by number (parts_port.h).
std::array<void (*)(), 254> g_installed{};

}  // namespace

void install_sys_routines(std::span<const SysRoutineRow> rows) {
  for (const SysRoutineRow& row : rows)
    if (row.number > 0 && row.number < 254 && !kSysTable[static_cast<std::size_t>(row.number)].native)
      g_installed[static_cast<std::size_t>(row.number)] = row.run;
}

void sys_gosub(int pvol, int lib, int n) {
  const int k = -n;
  // Below -256 there is no program 256 - k.
  if (n < -256) il_error(err::kNoSuchProgram, pvol, lib, n, 0);
  if (n >= 0 || k > 253 || (!kSysTable[k].native && g_installed[k] == nullptr)) {
    seg_load(pvol, lib, n + 256, 0);
    return;
  }
  // -61 leaves the return entry to the program it transferred to.
  const auto function = static_cast<std::int32_t>(nreg_get(10));
  if (kSysTable[k].native)
    kSysTable[k].run();
  else
    g_installed[k]();
  switch (kSysTable[k].after) {
    case After::kReturn:
      il_return();
      break;
    case After::kProgramFn:
      if (page().status != 0 || !program_fn_transfers(function)) il_return();
      break;
    case After::kStay:
      break;
  }
}

int assign_device_fds(const char* path) {
  using namespace term;
  constexpr int kAltIn = 4, kAltOut = 5, kUserIn = 0, kUserOut = 1;
  const int old_out = port_fd_raw(kAltOut);
  const int old_in = port_fd_raw(kAltIn);
  // The standard descriptors are never closed here.
  if (!port_same_fd(kAltOut, kUserOut)) {
    if (old_out > 2) ::close(old_out);
    port_copy(kAltOut, kUserOut);
  }
  if (!port_same_fd(kAltIn, kUserIn)) {
    if (old_in > 2 && old_in != old_out) ::close(old_in);
    port_copy(kAltIn, kUserIn);
  }
  if (path == nullptr || path[0] == 0) return 1;
  // Outside the data tree: the terminal the program names.
  const int fd = vurn::sys_open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 1;
  port_init(kAltIn, fd);
  port_init(kAltOut, fd);
  return 0;
}

int sys_call_errprog() { return il_nested_call(-8); }

std::string hex_dump(const std::uint8_t* bytes, unsigned address, const char* format, bool wide, int count) {
  std::string out;
  char text[32];
  std::string column;
  std::snprintf(text, sizeof text, format, address);
  out += text;
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "%02X ", bytes[i]);
    out += text;
    if (i % 4 == 3) out += ' ';
    const int c = bytes[i] & 0x7f;
    column += c >= 32 && c <= 126 ? static_cast<char>(bytes[i]) : '.';
    if (i % 16 == 15) {
      out += wide ? "    " : " ";
      out += column;
      out += '\n';
      column.clear();
      address += 16;
      if (i < 255) {
        std::snprintf(text, sizeof text, format, address);
        out += text;
      }
    }
  }
  return out;
}

}  // namespace interp::statements
