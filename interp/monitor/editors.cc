// The IL monitor's editors of the machine: E with its second character
// shows a display and walks the fields of its values (a page of a buffer or
// of the current segment's code, the numeric, flag, G and alpha registers,
// the system variables), the number prompts they share, and the goto
// prompts on the status line.
//
// Nothing an editor stores raises a run-time error inside the stop: a
// pointer takes the two bytes as typed (a pointer beyond the partition is
// refused only where the program uses it, with error 22 at its own
// location), a G register the monitor may not write rings the bell, and the
// page editor writes only inside the partition or into the current
// segment's code.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/il_predecode.h"
#include "interp/core/machine.h"
#include "interp/monitor/field_walk.h"
#include "interp/monitor/monitor.h"
#include "interp/monitor/screen.h"
#include "interp/term/field_input.h"
#include "interp/term/output.h"

namespace interp::monitor {

using core::page;

namespace {

// The value of text in base when every character is one of its digits (an
// empty text is 0); -1 otherwise.
long digits_value(const char* text, int base) {
  for (const char* c = text; *c != 0; ++c) {
    const int d = std::isdigit(static_cast<unsigned char>(*c)) != 0 ? *c - '0'
                  : std::isxdigit(static_cast<unsigned char>(*c)) != 0
                      ? std::toupper(static_cast<unsigned char>(*c)) - 'A' + 10
                      : base;
    if (d >= base) return -1;
  }
  return std::strtol(text, nullptr, base);
}

// The input area holding text as a high-bit string of at most width
// characters.
std::uint8_t* field_of(const char* text, int width) {
  std::uint8_t* field = input_area();
  if (core::str_to_hibit(text, field, width) == 0) field[0] = 0;
  return field;
}

// ---- the page editor ----

// The walk over one page: in the buffer form (slot, the buffer's current
// pointer slot, not 0) the two pointers come first, and the page is the one
// the current pointer was on when the editor began; in the code form (slot
// 0) the current segment's code, whose pre-decoded form is made again after
// every change so that the change is what runs.
class PageEditor {
 public:
  explicit PageEditor(int slot) : slot_(slot) {
    if (slot_ != 0) {
      first_ = core::slot_get(slot_) & 0xFF00;
      inside_ = static_cast<std::size_t>(first_) + core::kPageBytes <= core::g_machine.part_size;
      bytes_ = inside_ ? core::part() + first_ : nullptr;
    } else {
      segment_ = core::g_loop.current;
      bytes_ = segment_ != nullptr ? segment_->code : nullptr;
      inside_ = bytes_ != nullptr;
      code_mark_ = segment_ != nullptr && core::g_loop.pc != nullptr
                       ? static_cast<int>(core::g_loop.pc - segment_->code)
                       : kNoMark;
    }
  }

  void run() {
    const int pointers = slot_ != 0 ? 2 : 0;
    walk_fields(pointers + core::kPageBytes, [&](int i) {
      if (i < pointers) {
        pointer_field(i == 0 ? slot_ - 2 : slot_, i == 0 ? 24 : 64);
        return Field::kEdited;
      }
      return byte_field(i - pointers);
    });
  }

 private:
  void pointer_field(int slot, int col) {
    const int old_offset = core::part()[slot];
    term::term_cursor(3, col);
    term::io_field_reset();
    ilmon_edit_pointer(slot);
    if (core::part()[slot] == old_offset || !inside_) return;
    // The byte the pointer marked is plain again; both marks where they
    // are now.
    term::term_cursor(dump_row(old_offset), dump_col(old_offset) - 1);
    char plain[8];
    std::snprintf(plain, sizeof plain, " %02X ", bytes_[old_offset]);
    put(plain);
    redraw_marks();
  }

  // The walk ends at the end of the partition.
  Field byte_field(int k) {
    if (!inside_) return Field::kStop;
    term::term_cursor(dump_row(k), dump_col(k));
    term::io_field_reset();
    const int v = ilmon_prompt_hex2(bytes_[k]);
    if (accepted() && bytes_[k] != static_cast<std::uint8_t>(v)) {
      bytes_[k] = static_cast<std::uint8_t>(v);
      if (segment_ != nullptr)
        core::predecode(segment_->code, segment_->pre, core::kPreEntries, core::kSegmentBytes);
    }
    term::term_cursor(dump_row(k), dump_char_col(k));
    const char shown[2] = {shown_char(bytes_[k]), 0};
    put(shown);
    if (marked(k)) redraw_marks();
    return Field::kEdited;
  }

  bool marked(int k) const {
    if (slot_ == 0) return k == code_mark_;
    return k == core::part()[slot_] || k == core::part()[slot_ - 2];
  }

  void redraw_marks() {
    if (slot_ == 0)
      ilmon_mark_bytes(code_mark_, kNoMark, bytes_);
    else
      ilmon_mark_bytes(core::part()[slot_], core::part()[slot_ - 2], bytes_);
  }

  const int slot_;
  int first_ = 0;
  bool inside_ = false;
  std::uint8_t* bytes_ = nullptr;
  core::SegSlot* segment_ = nullptr;
  int code_mark_ = kNoMark;
};

// ---- registers ----

void edit_numerics() {
  walk_fields(66, [](int i) {
    term::term_home();
    term::term_down(1);
    term::term_tab(i <= 21 ? 3 * i + 1 : i <= 43 ? 3 * i - 64 : 3 * i - 129);
    term::io_field_reset();
    std::int64_t v = i < 64 ? core::nreg_get(i) : i == 64 ? page().rec : g_ilmon.saved_rem;
    term::edit_numeric(&v, kNumberMask);
    if (!accepted()) return Field::kEdited;
    if (i < 64)
      core::nreg_set(i, v);
    else if (i == 64)
      page().rec = v;
    else
      g_ilmon.saved_rem = v;
    return Field::kEdited;
  });
}

void edit_flags() {
  walk_fields(10, [](int i) {
    term::term_home();
    term::term_down(1);
    term::term_tab(i + 1);
    term::io_field_reset();
    std::int64_t v = page().flag[i];
    term::edit_numeric(&v, kFlagMask);
    if (accepted()) page().flag[i] = static_cast<std::uint8_t>(v);
    return Field::kEdited;
  });
}

void edit_g() {
  walk_fields(core::kGRegisters, [](int i) {
    term::term_home();
    term::term_down(4);
    term::term_tab(i + 1);
    term::io_field_reset();
    const int g = core::greg_peek(i);
    std::int64_t v = g < 0 ? 0 : g;
    term::edit_numeric(&v, kGMask);
    // Another user's G registers (or none attached) stay as they are.
    if (accepted() && !core::greg_try_store(v, i)) term::term_bell(1);
    return Field::kEdited;
  });
}

// Each register at most its own bytes, edited in place.
void edit_alpha() {
  walk_fields(core::kAlphas, [](int i) {
    term::term_home();
    term::term_down(1);
    term::term_tab(i + 1);
    term::io_field_reset();
    const core::AlphaInfo& a = core::kAlphaInfo[i];
    term::edit_alpha_plain(a.size, core::part() + a.offset, -1);
    return Field::kEdited;
  });
}

// ---- system variables ----

enum class VarField : std::uint8_t { kPointer, kByte, kNone };

struct VariableField {
  std::uint8_t row;
  std::uint8_t col;
  VarField kind;
  std::uint8_t byte;  // the pointer slot or user page byte; for the bytes
                      // kept at the stop, one of the kSaved* below
};

// The bytes the stop keeps, edited in the copies.
constexpr std::uint8_t kSavedChar = 48;
constexpr std::uint8_t kSavedLength = 49;
constexpr std::uint8_t kSavedStatus = 50;
constexpr std::uint8_t kSavedEsc = 51;
constexpr std::uint8_t kSavedCan = 52;

constexpr VariableField kVariableFields[35] = {
    {2, 7, VarField::kPointer, 0},    {2, 12, VarField::kPointer, 2},   {2, 21, VarField::kPointer, 4},
    {2, 26, VarField::kPointer, 6},   {2, 35, VarField::kPointer, 8},   {2, 40, VarField::kPointer, 10},
    {2, 49, VarField::kPointer, 12},  {2, 54, VarField::kPointer, 14},  {2, 63, VarField::kPointer, 16},
    {2, 68, VarField::kPointer, 18},  {3, 7, VarField::kPointer, 68},   {3, 12, VarField::kPointer, 70},
    {3, 21, VarField::kPointer, 114}, {3, 26, VarField::kPointer, 116}, {3, 35, VarField::kPointer, 118},
    {3, 40, VarField::kPointer, 120}, {3, 49, VarField::kPointer, 122}, {3, 54, VarField::kPointer, 124},
    {6, 6, VarField::kByte, 46},      {6, 13, VarField::kByte, kSavedChar},
    {6, 20, VarField::kByte, kSavedLength}, {6, 28, VarField::kByte, kSavedStatus},
    {6, 34, VarField::kByte, kSavedEsc},    {6, 39, VarField::kByte, kSavedCan},
    {6, 45, VarField::kByte, 73},     {6, 51, VarField::kByte, 76},     {6, 58, VarField::kByte, 77},
    {6, 65, VarField::kByte, 53},     {0, 0, VarField::kNone, 55},      {0, 0, VarField::kNone, 75},
    {0, 0, VarField::kNone, 74},      {9, 24, VarField::kByte, 91},     {9, 29, VarField::kByte, 90},
    {9, 34, VarField::kByte, 89},     {9, 41, VarField::kByte, 103},
};

std::uint8_t* variable_byte(std::uint8_t b) {
  ilmon_state& s = g_ilmon;
  switch (b) {
    case kSavedChar:
      return &s.saved_char;
    case kSavedLength:
      return &s.saved_length;
    case kSavedStatus:
      return &s.saved_status;
    case kSavedEsc:
      return &s.saved_esc;
    case kSavedCan:
      return &s.saved_can;
    default:
      return core::part() + b;
  }
}

void edit_variables() {
  walk_fields(35, [](int i) {
    const VariableField& f = kVariableFields[i];
    if (f.kind == VarField::kNone) return Field::kPassed;
    term::term_cursor(f.row, f.col);
    term::io_field_reset();
    if (f.kind == VarField::kPointer)
      ilmon_edit_pointer(f.byte);
    else
      ilmon_edit_byte(variable_byte(f.byte));
    return Field::kEdited;
  });
}

void edit_traps_table() { ilmon_edit_traps(); }
void edit_watches_table() { ilmon_edit_watches(); }
void edit_code() { PageEditor(0).run(); }

// ---- E: the editors by their letter ----

struct EditRow {
  char letter;
  void (*show)();
  void (*edit)();
};

constexpr EditRow kEditRows[] = {
    {'A', &ilmon_show_alpha, &edit_alpha},
    {'B', &ilmon_show_traps, &edit_traps_table},
    {'F', &ilmon_show_flags, &edit_flags},
    {'G', &ilmon_show_flags, &edit_g},
    {'I', &ilmon_show_il_page, &edit_code},
    {'M', &ilmon_show_watches, &edit_watches_table},
    {'N', &ilmon_show_numerics, &edit_numerics},
    {'P', &ilmon_show_variables, &edit_variables},
};

constexpr const char* kBufferEditLetters = "RSTUVWXYZ";

}  // namespace

void ilmon_edit(char c) {
  for (const EditRow& row : kEditRows) {
    if (row.letter != c) continue;
    row.show();
    row.edit();
    return;
  }
  if (c != 0 && std::strchr(kBufferEditLetters, c) != nullptr) {
    PageEditor(ilmon_show_buffer(c)).run();
    return;
  }
  term::term_bell(1);
}

// ---- prompts ----

int ilmon_prompt_number(int base, const char* format, int width, int current) {
  for (;;) {
    char text[24];
    std::snprintf(text, sizeof text, format, current);
    std::uint8_t* field = field_of(text, width);
    term::edit_alpha(width, field, -1);
    core::hibit_to_str(field, text, sizeof text);
    const long n = digits_value(text, base);
    if (n >= 0) return static_cast<int>(n);
    term::io_reject();
  }
}

int ilmon_prompt_hex2(int current) { return ilmon_prompt_number(16, "%02X", 2, current); }
int ilmon_prompt_dec1(int current) { return ilmon_prompt_number(10, "%01d", 1, current); }
int ilmon_prompt_dec2(int current) { return ilmon_prompt_number(10, "%02d", 2, current); }
int ilmon_prompt_dec3(int current) { return ilmon_prompt_number(10, "%03d", 3, current); }

void ilmon_edit_pointer(int slot) {
  long v;
  for (;;) {
    char text[24];
    std::snprintf(text, sizeof text, "%04X", core::slot_get(slot));
    std::uint8_t* field = field_of(text, 4);
    term::edit_alpha_plain(4, field, -1);
    core::hibit_to_str(field, text, sizeof text);
    v = digits_value(text, 16);
    if (v >= 0) break;
    term::io_reject();
  }
  // The pointer is its slot: the two bytes are all there is to move it.
  core::slot_set(slot, static_cast<std::uint16_t>(v));
}

void ilmon_edit_byte(std::uint8_t* address) {
  std::int64_t v = *address;
  term::edit_numeric(&v, "Z3");
  if (accepted()) *address = static_cast<std::uint8_t>(v);
}

// ---- goto prompts ----

bool ilmon_goto_prompts(int first) {
  ilmon_state& s = g_ilmon;
  const Location at = current_location();
  int k = first;
  while (k <= 4) {
    term::term_home();
    term::term_tab(k + 3);
    term::io_field_reset();
    switch (k) {
      case 0:
        s.goto_pvol = ilmon_prompt_dec2(at.pvol);
        break;
      case 1:
        s.goto_lib = ilmon_prompt_dec2(at.lib);
        break;
      case 2:
        s.goto_prog = ilmon_prompt_dec3(at.prog);
        break;
      case 3:
        s.goto_seg = ilmon_prompt_hex2(at.seg);
        break;
      default:
        s.goto_byte = ilmon_prompt_hex2(at.byte & 0xFF);
        break;
    }
    switch (after_field()) {
      case Step::kBack:
        if (--k < 0) return false;
        break;
      case Step::kEnd:
        return false;
      case Step::kNext:
        ++k;
        break;
    }
  }
  return true;
}

}  // namespace interp::monitor
