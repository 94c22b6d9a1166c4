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
#include "interp/monitor/screen.h"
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

// One command as typed.
struct Command {
  char typed;          // the first character as typed ('o' or 'O')
  char first;          // upper-cased; kEscapeCode for ESCAPE or CANCEL
  char variant;        // the second character upper-cased, 0 when absent
  int n;               // the decimal number after the first character, 0 when none
  const char* text;    // the whole command, NUL-terminated
};

using CommandRow = void (*)(const Command& c);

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
  (void)statements::sys_callunix(statements::kCallunixWait, "", 0, statements::kFlagPlainString, 0, &exit_status);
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
  ilmon_show_page(core::part() + p, p, kNoMark, kNoMark);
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
void cmd_trace(const Command&) {
  g_ilmon.run_mode = ILMON_TRACE;
  resume();
}

void cmd_bell(const Command&) { term::term_bell(1); }

// B, G, P, S: the goto prompts from their first field; the program resumes
// at the goto target unless the prompts ended with ESCAPE or CANCEL.
template <int kFirst>
void cmd_goto(const Command&) {
  if (ilmon_goto_prompts(kFirst)) resume();
}

// IB: the instruction break set or switched off; the program runs on to it.
void cmd_ibreak(const Command&) {
  ilmon_ibreak_prompt();
  g_ilmon.goto_pvol = -1;
  resume();
}

// D with a buffer's letter; R, W, X, Y, Z alone (S, T, U and V alone are
// commands).
void cmd_dump_buffer(const Command& c) { (void)ilmon_show_buffer(c.variant); }
void cmd_buffer(const Command& c) { (void)ilmon_show_buffer(c.first); }

void cmd_edit(const Command& c) { ilmon_edit(c.variant); }

template <void (*kShow)()>
void cmd_show(const Command&) {
  kShow();
}

// The letters whose command depends on the second character: one row per
// variant, kAnyVariant for every other (the command's own display, or the
// bell).
constexpr char kAnyVariant = -1;
struct VariantRow {
  char first;
  char variant;
  CommandRow row;
};
constexpr VariantRow kVariantRows[] = {
    {'A', 0, &cmd_show<&ilmon_show_alpha>},
    {'A', 'X', &cmd_show<&ilmon_show_alpha_hex>},
    {'A', kAnyVariant, &cmd_bell},
    {'F', 'T', &cmd_show<&ilmon_show_files>},
    {'F', kAnyVariant, &cmd_show<&ilmon_show_flags>},
    {'I', 'B', &cmd_ibreak},
    {'I', kAnyVariant, &cmd_show<&ilmon_show_il_page>},
    {'T', 'R', &cmd_trace},
    {'T', 'K', &cmd_show<&ilmon_show_track_buffers>},
    {'T', kAnyVariant, &cmd_show<&ilmon_show_traps>},
    {'V', 'T', &cmd_show<&ilmon_show_volumes>},
    {'V', kAnyVariant, &cmd_show<&ilmon_show_variables>},
};

void cmd_variant(const Command& c) {
  for (const VariantRow& v : kVariantRows) {
    if (v.first != c.first || (v.variant != c.variant && v.variant != kAnyVariant)) continue;
    v.row(c);
    return;
  }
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
  rows['U'] = &cmd_unload;
  for (const VariantRow& v : kVariantRows) rows[static_cast<unsigned char>(v.first)] = &cmd_variant;
  rows['B'] = &cmd_goto<4>;
  rows['G'] = &cmd_goto<0>;
  rows['P'] = &cmd_goto<2>;
  rows['S'] = &cmd_goto<3>;
  rows['D'] = &cmd_dump_buffer;
  for (char letter : {'R', 'W', 'X', 'Y', 'Z'}) rows[static_cast<unsigned char>(letter)] = &cmd_buffer;
  rows['E'] = &cmd_edit;
  rows['M'] = &cmd_show<&ilmon_show_watches>;
  rows['N'] = &cmd_show<&ilmon_show_numerics>;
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
  std::uint8_t* buffer = input_area();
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

}  // namespace

std::uint8_t* input_area() { return core::g_machine.scratch + core::kScratchBytes - kInputAreaBytes; }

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
