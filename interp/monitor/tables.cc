// The IL monitor's editors of its own tables: the trap table (EB), the
// watch table with the questions of a watch's location (EM), and the
// instruction break (IB).
//
// Both tables are walked entry by entry on rows 5-9 of their displays. Per
// entry the Enabled field comes first; an entry left off ends there.
// CANCEL on Enabled goes to the previous entry (and ends the editor at the
// first), CANCEL on a later field back one field; ESCAPE ends the editor.
// Answers outside their range, and letters a field does not take, ring the
// bell and are asked again with nothing stored.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "interp/core/machine.h"
#include "interp/monitor/field_walk.h"
#include "interp/monitor/monitor.h"
#include "interp/monitor/screen.h"
#include "interp/term/field_input.h"
#include "interp/term/output.h"

namespace interp::monitor {

using core::page;

namespace {

constexpr int kFirstEntryRow = 5;
constexpr int kQuestionRow = 10;
constexpr int kListRow = 12;

// A one-character field at (row, col) showing shown, asked until the
// answer, upper-cased, is one of allowed or STATUS is not 0: the answer, or
// 0 when the field ended otherwise.
char one_of(int row, int col, char shown, const char* allowed) {
  for (;;) {
    term::term_cursor(row, col);
    term::io_field_reset();
    const char text[2] = {shown, 0};
    std::uint8_t* field = input_area();
    if (core::str_to_hibit(text, field, 1) == 0) field[0] = 0;
    term::edit_alpha(1, field, -1);
    if (!accepted()) return 0;
    char answer[4] = {};
    core::hibit_to_str(field, answer, sizeof answer);
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
    if (c != 0 && std::strchr(allowed, c) != nullptr) return c;
    term::io_reject();
  }
}

// A number asked with prompt showing shown, until it lies in lo..hi or
// STATUS is not 0; true with *n when accepted.
bool ask_in_range(int (*prompt)(int), int shown, int lo, int hi, int* n) {
  for (;;) {
    term::io_field_reset();
    const int v = prompt(shown);
    if (!accepted()) return false;
    if (v >= lo && v <= hi) {
      *n = v;
      return true;
    }
    term::io_reject();
  }
}

int or_one(int v) { return v == 0 ? 1 : v; }

void question(int lines, const char* text) {
  term::nl(lines);
  put(text);
}

// ---- the questions of each kind; the entry changes only by what was
// accepted ----

void numeric_questions(watch_entry& e) {
  question(2, "Which Numeric (0-63, 64=REC, 65=REM) ");
  int n;
  if (!ask_in_range(&ilmon_prompt_dec2, e.which, 0, 65, &n)) return;
  e.which = n;
  e.location = ilmon_watch_location(kWatchNumeric, n, 0);
}

void named_questions(watch_entry& e, int kind, const NamedPlace* names, int count, const char* title) {
  const int listed = ilmon_list_names(names, count, title);
  int n;
  if (!ask_in_range(&ilmon_prompt_dec2, or_one(e.which), 1, listed, &n)) return;
  e.which = n;
  e.location = ilmon_watch_location(kind, n, 0);
}

void buffer_questions(watch_entry& e) {
  question(2, "Which Buffer (1=R, 2=Z, 3=X, 4=Y, 5=W, 6=S, 7=T, 8=U, 9=V) ");
  int n;
  if (!ask_in_range(&ilmon_prompt_dec1, or_one(e.which), 1, core::kBuffers, &n)) return;
  e.which = n;
  e.location = ilmon_watch_location(kWatchBuffer, n, 0);
  question(1, "Buffer offset (0-255) ");
  if (!ask_in_range(&ilmon_prompt_dec3, e.offset, 0, 255, &n)) return;
  e.location += n;
  e.offset = n;
  question(1, "Buffer type (1=number, 2=string) ");
  if (!ask_in_range(&ilmon_prompt_dec1, or_one(e.buffer_type), kBufferNumber, kBufferString, &n)) return;
  e.buffer_type = n;
  if (n != kBufferNumber) return;
  question(1, "Numeric Length (1-6) ");
  if (!ask_in_range(&ilmon_prompt_dec1, or_one(e.length), 1, 6, &n)) return;
  e.length = n;
}

void register_questions(watch_entry& e, int kind, const char* text) {
  question(2, text);
  int n;
  if (!ask_in_range(&ilmon_prompt_dec1, e.which, 0, 9, &n)) return;
  e.which = n;
  e.location = ilmon_watch_location(kind, n, 0);
}

// ---- the value of a watch ----

void value_field(watch_entry& e, int row) {
  term::term_cursor(row, 36);
  term::term_sequence("I");
  if (e.kind == kWatchAlpha || (e.kind == kWatchBuffer && e.buffer_type != kBufferNumber)) {
    char text[kWatchStringMax + 1] = {};
    std::memcpy(text, e.value, kWatchStringMax);
    std::uint8_t* field = input_area();
    if (core::str_to_hibit(text, field, kWatchStringMax) == 0) field[0] = 0;
    term::io_field_reset();
    term::edit_alpha_plain(kWatchStringMax, field, -1);
    if (!accepted()) return;
    std::memset(e.value, 0, sizeof e.value);
    core::hibit_to_str(field, reinterpret_cast<char*>(e.value), kWatchStringMax + 1);
    return;
  }
  if (e.kind == kWatchBuffer) {
    const int n = e.length < 0 ? 0 : e.length > kWatchValueBytes ? kWatchValueBytes : e.length;
    for (int b = 0; b < n; ++b) {
      if (b > 0) term::term_spaces(1);
      term::io_field_reset();
      e.value[b] = static_cast<std::uint8_t>(ilmon_prompt_hex2(e.value[b]));
      if (!accepted()) return;
    }
    return;
  }
  std::int64_t v;
  std::memcpy(&v, e.value, sizeof v);
  term::io_field_reset();
  term::edit_numeric(&v, kNumberMask);
  std::memcpy(e.value, &v, sizeof v);
}

void show_location(const watch_entry& e, int row) {
  term::term_cursor(row, 11);
  term::term_spaces(9);
  term::term_cursor(row, 11);
  put(ilmon_watch_location_text(e));
}

// Per entry of a table: the fields after Enabled as field(entry, k) for
// k = 1 .. last; Enabled itself by enabled(entry), which answers whether
// the entry is on. An entry left off ends at its Enabled field.
template <typename Enabled, typename Field>
void walk_entries(int entries, int last, Enabled enabled, Field field) {
  int i = 0;
  while (i >= 0 && i < entries) {
    const bool on = enabled(i);
    const Step first = after_field();
    if (first == Step::kEnd) return;
    if (first == Step::kBack) {
      --i;
      continue;
    }
    int k = on ? 1 : last + 1;
    while (k >= 1 && k <= last) {
      field(i, k);
      switch (after_field()) {
        case Step::kBack:
          --k;
          break;
        case Step::kEnd:
          return;
        case Step::kNext:
          ++k;
          break;
      }
    }
    // CANCEL on the first field after Enabled asks Enabled again.
    if (k < 1) continue;
    ++i;
  }
}

}  // namespace

void ilmon_edit_traps() {
  walk_entries(
      kTrapEntries, 5,
      [](int i) {
        trap_entry& t = g_ilmon.trap_table[i];
        const char c = one_of(kFirstEntryRow + i, 2, t.enabled != 0 ? 'Y' : 'N', "YN");
        if (c != 0) t.enabled = c == 'Y' ? 1 : 0;
        return t.enabled != 0;
      },
      [](int i, int k) {
        trap_entry& t = g_ilmon.trap_table[i];
        static constexpr int kColumns[] = {0, 12, 19, 25, 32, 38};
        term::term_cursor(kFirstEntryRow + i, kColumns[k]);
        term::io_field_reset();
        switch (k) {
          case 1:
            t.pvol = ilmon_prompt_dec2(t.pvol);
            break;
          case 2:
            t.lib = ilmon_prompt_dec2(t.lib);
            break;
          case 3:
            t.prog = ilmon_prompt_dec3(t.prog);
            break;
          case 4:
            t.seg = ilmon_prompt_hex2(t.seg);
            break;
          default:
            t.byte = ilmon_prompt_hex2(t.byte);
            break;
        }
      });
}

void ilmon_edit_watches() {
  walk_entries(
      kWatchEntries, 3,
      [](int i) {
        watch_entry& e = g_ilmon.watch_table[i];
        const char c = one_of(kFirstEntryRow + i, 1, e.state == kWatchArmed ? 'Y' : 'N', "YN");
        if (c != 0) e.state = c == 'Y' ? kWatchArmed : kWatchOff;
        return e.state == kWatchArmed;
      },
      [](int i, int k) {
        watch_entry& e = g_ilmon.watch_table[i];
        const int row = kFirstEntryRow + i;
        if (k == 1) {
          ilmon_edit_location(e);
          if (accepted()) show_location(e, row);
        } else if (k == 2) {
          const char c = one_of(row, 25, e.relation, "#=");
          if (c != 0) e.relation = c;
        } else {
          value_field(e, row);
        }
      });
}

void ilmon_edit_location(watch_entry& e) {
  term::term_cursor(kQuestionRow, 0);
  term::term_sequence("I");
  put("Location: (1=Numeric, 2=Alpha, 3=Buffer, 4=Flag, 5=Variable, 6=Global) ");
  if (e.kind == 0) {
    e.kind = kWatchNumeric;
    e.relation = '=';
    e.which = 0;
    e.location = core::sv::kN0;
  }
  int kind;
  if (ask_in_range(&ilmon_prompt_dec1, e.kind, kWatchNumeric, kWatchGreg, &kind)) {
    e.kind = kind;
    switch (kind) {
      case kWatchNumeric:
        numeric_questions(e);
        break;
      case kWatchAlpha:
        named_questions(e, kWatchAlpha, alpha_names(), kAlphaNames, "Which Alpha:");
        break;
      case kWatchBuffer:
        buffer_questions(e);
        break;
      case kWatchFlag:
        register_questions(e, kWatchFlag, "Which Flag (0-9) ");
        break;
      case kWatchSysvar:
        named_questions(e, kWatchSysvar, sysvar_names(), sysvar_name_count(), "Which Variable:");
        break;
      default:
        register_questions(e, kWatchGreg, "Which Global (0-9) ");
        break;
    }
  }
  term::term_cursor(kQuestionRow, 0);
  term::term_sequence("J");
}

int ilmon_list_names(const NamedPlace* names, int count, const char* title) {
  // Five names a row as long as they fit on the rows below the title;
  // longer lists (the system variables) seven a row in narrower columns,
  // so that no list scrolls the table above it off the screen.
  constexpr int kRows = kLastRow - kListRow;
  const bool wide = count <= 5 * kRows;
  const int per_row = wide ? 5 : 7;
  const char* indent = wide ? "     " : "";
  term::term_cursor(kListRow, 0);
  put(title);
  term::nl(1);
  put(indent);
  for (int i = 0; i < count; ++i) {
    char text[32];
    const std::string name(names[i].name);
    std::snprintf(text, sizeof text, wide ? "%2d. %-10s" : "%2d.%-8s", i + 1, name.c_str());
    put(text);
    if ((i + 1) % per_row == 0 && i + 1 < count) {
      term::nl(1);
      put(indent);
    }
  }
  term::term_cursor(kListRow, 16);
  return count;
}

void ilmon_ibreak_prompt() {
  ilmon_state& s = g_ilmon;
  put_at(1, 1, "Break on instruction (FF to deactivate) : ");
  unsigned opcode = 0;
  for (;;) {
    term::io_field_reset();
    term::enter_alpha(2, input_area(), -1);
    char text[8] = {};
    core::hibit_to_str(input_area(), text, sizeof text);
    if (std::sscanf(text, "%2X", &opcode) == 1) break;
    term::term_bell(1);
    term::term_cursor(1, 43);
  }
  s.ibreak_opcode = static_cast<int>(opcode);
  if (opcode == 255) {
    put("DEACTIVATED !!");
    s.ibreak_on = 0;
  } else {
    s.ibreak_on = 1;
  }
  core::out_flush();
}

}  // namespace interp::monitor
