// The IL monitor's command loop: the status line on row 0, one command of
// at most four characters read after it, and the command run from a table
// of rows indexed by its first character (upper-cased; code 2 stands for
// ESCAPE or CANCEL). A character without a row rings the bell. The rows that
// resume execution set `leave`; the others show something and the loop
// reads the next command.
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/monitor_hooks.h"
#include "interp/core/runtime.h"
#include "interp/core/sys_io.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/monitor/monitor.h"
#include "interp/statements/callunix.h"
#include "interp/statements/sys_routines.h"
#include "interp/term/field_input.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"

namespace interp::monitor {

using core::page;

namespace {

constexpr int kCommandChars = 4;
constexpr char kEscapeCode = 2;  // the command of ESCAPE and CANCEL
constexpr int kDumpRow = 6;      // first row of a page dump
constexpr int kAttrLabel = 6;
constexpr int kAttrMark1 = 8;
constexpr int kAttrMark2 = 12;

// One command as typed.
struct Command {
  char typed;          // the first character as typed ('o' or 'O')
  char first;          // upper-cased; kEscapeCode for ESCAPE or CANCEL
  char variant;        // the second character upper-cased, 0 when absent
  int n;               // the decimal number after the first character, 0 when none
  const char* text;    // the whole command, NUL-terminated
};

using CommandRow = void (*)(const Command& c);

void put(const char* text) { core::term_write_string(text); }

void put_at(int row, int col, const char* text) {
  term::term_cursor(row, col);
  put(text);
}

void resume() { g_ilmon.leave = 1; }

// ---- the rows ----

// ESCAPE or CANCEL: runs on until a trap, watch or instruction break.
void cmd_run_to_trap(const Command&) {
  g_ilmon.goto_pvol = -1;
  resume();
}

// !: an interactive shell on the terminal.
void cmd_shell(const Command&) {
  term::term_clear_screen(1);
  core::out_string("Type '^D' or 'exit' to return to debug", 0, -1);
  term::nl(1);
  int exit_status = 0;
  (void)core::sys_callunix(core::kCallunixWait, "", 0, core::kFlagPlainString, 0, &exit_status);
  // The shell leaves the terminal in its session modes: the monitor's
  // input modes again.
  if (g_ilmon.tty_saved != 0) (void)core::tty_ioctl_set(term::port_fd(g_ilmon.saved_port), &g_ilmon.tty_work);
  term::term_clear_screen(1);
}

// /n: page n (hexadecimal) of the partition.
void cmd_page(const Command& c) {
  const long number = std::strtol(c.text + 1, nullptr, 16);
  const int p = static_cast<int>((static_cast<unsigned long>(number) * 256) & 0xFFFF);
  if (static_cast<std::size_t>(p) + core::kPageBytes > core::g_machine.part_size) return;
  term::term_clear_screen(1);
  char title[24];
  std::snprintf(title, sizeof title, "PAGE - %0X", p / core::kPageBytes);
  put_at(2, 35, title);
  ilmon_show_page(core::part() + p, p, 257, 257);
}

void cmd_help(const Command&) { ilmon_help(); }

void cmd_clear(const Command&) { term::term_clear_screen(1); }

// L, Ln: stops when execution reaches this location again (the n-th time).
void cmd_loop(const Command& c) {
  set_goto_target(current_location());
  g_ilmon.count = c.n;
  resume();
}

// O, On: n statements; o, on: n instructions.
void cmd_step(const Command& c) {
  g_ilmon.count = c.n;
  g_ilmon.run_mode = c.typed == 'o' ? ILMON_MICROSTEP : ILMON_STEP;
  resume();
}

// Q: the monitor unloaded and the program ended as by an unhandled ESCAPE.
[[noreturn]] void cmd_quit(const Command&) {
  ilmon_restore_tty();
  core::ilmon_detach();
  g_ilmon.leave = 1;
  core::g_ilmon_loaded = 0;
  ilmon_leave_terminal();
  ilmon_restore_bytes();
  page().esc = 0;
  core::trof_escape();
  // With ESC 0 the ESCAPE path does not come back.
  core::restart_longjmp(1);
}

// TR: trace (a key stops it).
void cmd_trace(const Command& c) {
  if (c.variant != 'R') {
    term::term_bell(1);
    return;
  }
  g_ilmon.run_mode = ILMON_TRACE;
  resume();
}

// U: the monitor unloaded; the program runs on.
void cmd_unload(const Command&) {
  ilmon_restore_tty();
  core::ilmon_detach();
  core::g_ilmon_loaded = 0;
  resume();
}

// The rows by first character.
constexpr std::array<CommandRow, 128> kCommandRows = [] {
  std::array<CommandRow, 128> rows{};
  rows[kEscapeCode] = &cmd_run_to_trap;
  rows['!'] = &cmd_shell;
  rows['/'] = &cmd_page;
  rows['?'] = &cmd_help;
  rows['H'] = &cmd_help;
  rows['C'] = &cmd_clear;
  rows['K'] = &cmd_clear;
  rows['L'] = &cmd_loop;
  rows['O'] = &cmd_step;
  rows['Q'] = &cmd_quit;
  rows['T'] = &cmd_trace;
  rows['U'] = &cmd_unload;
  return rows;
}();

// The number after the first character, 0 when there is none.
int count_of(const char* text) {
  if (text[0] == 0) return 0;
  const long n = std::strtol(text + 1, nullptr, 10);
  return n < 0 ? 0 : static_cast<int>(n);
}

// Reads one command; false when the stop ended meanwhile (a detach).
bool read_command(Command* c) {
  std::uint8_t* buffer = core::g_machine.scratch + core::kScratchBytes - 8;
  term::io_field_reset();
  buffer[1] = 0;
  g_ilmon.in_input = 1;
  term::enter_alpha(kCommandChars, buffer, -1);
  g_ilmon.in_input = 0;
  if (g_ilmon.leave != 0) return false;
  static char text[kCommandChars + 2];
  core::hibit_to_str(buffer, text, sizeof text);
  if (page().status != 0) text[0] = kEscapeCode;
  c->typed = text[0];
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (text[0] != 0) text[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
  c->first = text[0];
  c->variant = text[0] != 0 ? text[1] : 0;
  c->n = count_of(text);
  c->text = text;
  return true;
}

// The help page's rows: left column at column 1, right at column 41.
struct HelpRow {
  const char* left;
  const char* right;
};
constexpr HelpRow kHelp[] = {
    {"?,H Help Menu", "I   Display IL segment"},
    {"/n  Display page nn", "IB  Instruction Break"},
    {"CAN Go until next Trap", "L   Loop"},
    {"ESC Go until next Trap", "Ln  Loop nnn times"},
    {"A   Display Alpha", "M   Memory Watch Table"},
    {"AX  Display hex Alpha", "N   Display Numerics"},
    {"B   Go to Byte", "O   One step"},
    {"C   Clear Screen", "o   One microstep"},
    {"DR  Display R buffer, etc.", "On  One Step nnn times"},
    {"EA  Edit Alpha regs", "P   Go to Prog-Seg-Byte"},
    {"EB  Edit Trap table", "Q   Stop program & monitor"},
    {"EF  Edit Flag regs", "S   Goto Seg-Byte"},
    {"EG  Edit G regs", "T   Display Trap table"},
    {"EI  Edit IL segment", "TK  Track buffer table"},
    {"EM  Edit memory watch", "TR  Trace"},
    {"EN  Edit N registers", "U   Unload monitor"},
    {"EP  Edit Variables", "V   Display Variables"},
    {"ER  Edit R buffer, etc.", "VT  Display Open Volume Table"},
    {"ESC Go until next Trap", nullptr},
    {"F   Display Flags", nullptr},
    {"FT  Display File Table", nullptr},
    {"G   Goto full spec", nullptr},
};

// Row and column of byte k of a dumped page.
int dump_row(int k) { return kDumpRow + k / 16; }
int dump_col(int k) { return 7 + 3 * (k % 16) + (k % 16) / 4; }

void mark_byte(int k, int attribute, const std::uint8_t* bytes) {
  if (k < 0 || k >= core::kPageBytes) return;
  term::term_cursor(dump_row(k), dump_col(k) - 1);
  term::term_attr(attribute);
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", bytes[k]);
  put(hex);
  term::term_attr(0);
}

}  // namespace

void ilmon_status_line() {
  using term::term_attr;
  term::term_home();
  term::term_sequence("I");
  term::term_cursor(0, 79);
  term_attr(0);
  term::term_home();
  const Location loc = current_location();
  static constexpr const char* kStopWords[] = {"break", "trap", "watch"};
  const int reason = g_ilmon.stop_reason >= kStopBreak && g_ilmon.stop_reason <= kStopWatch ? g_ilmon.stop_reason : 0;
  char number[8];
  const auto label = [](const char* text) {
    term_attr(kAttrLabel);
    put(text);
  };
  const auto value = [&](const char* format, int v) {
    term_attr(0);
    std::snprintf(number, sizeof number, format, v);
    put(number);
  };
  label("**");
  term_attr(0);
  put(kStopWords[reason]);
  label("USER");
  value("%02d", core::g_machine.user);
  label("** PVOL:");
  value("%02d", loc.pvol);
  label("LIB:");
  value("%02d", loc.lib);
  label("PROG:");
  value("%03d", loc.prog);
  label("SEG:");
  value("%02X", loc.seg);
  label("BYTE:");
  value("%02X", loc.byte & 0xFF);
  label(" Command:");
  term_attr(0);
  core::out_flush();
  ilmon_trace_line();
}

void ilmon_help() {
  term::term_clear_screen(1);
  put_at(1, 20, "IL MONITOR COMMANDS");
  int row = 2;
  for (const HelpRow& h : kHelp) {
    put_at(row, 1, h.left);
    if (h.right != nullptr) put_at(row, 41, h.right);
    ++row;
  }
  core::out_flush();
}

void ilmon_show_page(const std::uint8_t* bytes, int first, int mark1, int mark2) {
  term::term_cursor(4, 0);
  if (first < 0 || static_cast<std::size_t>(first) + core::kPageBytes > core::g_machine.part_size) {
    put("   Pointer address is outside partition");
  } else {
    put("       00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F");
    put("      0123456789ABCDEF");
    term::nl(2);
    const std::string dump =
        core::hex_dump(bytes, static_cast<unsigned>(first), "%04X   ", true, core::kPageBytes);
    // One line a row, each from column 0.
    std::size_t start = 0;
    for (int line = 0; start < dump.size(); ++line) {
      std::size_t end = dump.find('\n', start);
      if (end == std::string::npos) end = dump.size();
      term::term_cursor(kDumpRow + line, 0);
      put(dump.substr(start, end - start).c_str());
      start = end + 1;
    }
    ilmon_mark_bytes(mark1, mark2, bytes);
  }
  term::term_cursor(23, 0);
  core::out_flush();
}

void ilmon_mark_bytes(int mark1, int mark2, const std::uint8_t* bytes) {
  // The smaller offset first: when both are equal the byte ends in mark2's
  // attribute.
  if (mark1 <= mark2) {
    mark_byte(mark1, kAttrMark1, bytes);
    mark_byte(mark2, kAttrMark2, bytes);
  } else {
    mark_byte(mark2, kAttrMark2, bytes);
    mark_byte(mark1, kAttrMark1, bytes);
  }
}

void ilmon_command_loop() {
  while (g_ilmon.leave == 0) {
    ilmon_status_line();
    Command c{};
    if (!read_command(&c)) break;
    const auto first = static_cast<unsigned char>(c.first);
    const CommandRow row = first <= 'Z' ? kCommandRows[first] : nullptr;
    if (row == nullptr) {
      term::term_bell(1);
      continue;
    }
    row(c);
  }
}

}  // namespace interp::monitor
