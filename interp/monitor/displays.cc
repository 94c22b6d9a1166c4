// The IL monitor's displays: what the commands A, AX, D (and R, W, X, Y,
// Z), I, N, F, FT, V, VT, T, TK and M show of the stopped machine, and the
// page dumps they share. Every display reads the machine; none changes it,
// save VOL while the file table asks the library about each file (put back
// before the display ends) and the library's own return globals (put back
// likewise, so that the program's next call finds them as it left them).
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "interp/core/convert.h"
#include "interp/core/dbs_port.h"
#include "interp/core/file_statements.h"
#include "interp/core/file_table.h"
#include "interp/core/greg.h"
#include "interp/core/il_loop.h"
#include "interp/core/machine.h"
#include "interp/core/mem_segments.h"
#include "interp/core/sysvar.h"
#include "interp/gateway/volume_table.h"
#include "interp/monitor/monitor.h"
#include "interp/monitor/screen.h"
#include "interp/statements/sys_routines.h"
#include "interp/term/field_input.h"
#include "interp/term/output.h"
#include "interp/term/term_state.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::monitor {

using core::page;

namespace {

// snprintf stops at the buffer's size, so a text longer than 127 characters comes back cut rather
// than overrunning. The arguments go through C varargs: a std::string has to be passed as its
// c_str().
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char text[128];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// ---- name lists ----

// The monitor's order of the alpha registers: KEY before DATE.
constexpr std::array<int, kAlphaNames> kAlphaOrder = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Built at compile time in kAlphaOrder, so entry 0 is KEY and entry 1 is DATE. Watches number
// these names from 1, which makes the order here part of the meaning of a stored alpha watch.
constexpr std::array<NamedPlace, kAlphaNames> kAlphaList = [] {
  std::array<NamedPlace, kAlphaNames> list{};
  for (int i = 0; i < kAlphaNames; ++i) {
    const core::AlphaInfo& a = core::kAlphaInfo[kAlphaOrder[static_cast<std::size_t>(i)]];
    list[static_cast<std::size_t>(i)] = {a.name, a.offset};
  }
  return list;
}();

// Keeps the order of kSysvarNames, because a system variable watch stores a position in this list
// plus 1.
constexpr std::array<NamedPlace, core::kSysvarNameCount> kSysvarList = [] {
  std::array<NamedPlace, core::kSysvarNameCount> list{};
  for (int i = 0; i < core::kSysvarNameCount; ++i)
    list[static_cast<std::size_t>(i)] = {core::kSysvarNames[i].name, core::kSysvarNames[i].offset};
  return list;
}();

// ---- page dumps ----

void mark_byte(int k, int attribute, const std::uint8_t* bytes) {
  // An offset outside the page draws nothing, so a caller may pass a mark that is not to be shown.
  if (k < 0 || k >= core::kPageBytes) return;
  // The attribute takes a screen cell of its own, the blank before the two digits, so writing
  // starts one column to the left of them.
  term::term_cursor(dump_row(k), dump_col(k) - 1);
  term::term_attr(attribute);
  put(format("%02X", bytes[k]));
  // Ends the mark directly after the digits; without it the rest of the row would take the mark's
  // attribute.
  term::term_attr(kAttrValue);
}

// The caller places the cursor for the heading. The bytes pointer must already be at the start of
// the page and have a whole page behind it: first is only handed on for numbering the rows and is
// not added to it here.
void dump(const std::uint8_t* bytes, int first) {
  put("       00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F");
  put("      0123456789ABCDEF");
  term::nl(2);
  const std::string text = statements::hex_dump(bytes, static_cast<unsigned>(first), "%04X   ", true, core::kPageBytes);
  // One line a row, each from column 0.
  std::size_t start = 0;
  for (int line = 0; start < text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text. start then becomes size + 1,
    // which also ends the loop, while a text that does end in a newline gives no extra empty row.
    if (end == std::string::npos) end = text.size();
    term::term_cursor(kDumpRow + line, 0);
    put(text.substr(start, end - start));
    start = end + 1;
  }
}

// ---- the alpha registers ----

// Labels one a row from the cursor's row, each followed by a value field;
// the next row's label starts with its own attribute cell.
void label_column(const char* const* labels, int n) {
  term::term_attr(kAttrLabel);
  for (int i = 0; i < n; ++i) {
    put(labels[i]);
    // Only a label with another below it moves on to a new row; the last one just switches to the
    // value attribute for its own field.
    if (i + 1 < n)
      term::term_mark_lines(1);
    else
      term::term_attr(kAttrValue);
  }
}

// Register a (its kAlphaInfo index) as a field of at most its own bytes:
// a string that does not end inside the register is cut there, and
// characters the terminal would take for controls show as '.'.
void alpha_field(int a) {
  const core::AlphaInfo& info = core::kAlphaInfo[a];
  const std::uint8_t* r = core::part() + info.offset;
  // A register's size must not exceed these 48 bytes, since the loop below is bounded by info.size
  // alone.
  std::uint8_t field[48];
  int n = 0;
  while (n < info.size) {
    const std::uint8_t b = r[n];
    // The high bit means that another character follows, so it is carried over while the character
    // itself may be replaced. Bytes C1 C2 43 are copied up to and including 43, whose clear high
    // bit ends the string with n = 3.
    field[n] = static_cast<std::uint8_t>((b & 0x80) | static_cast<std::uint8_t>(shown_char(b)));
    ++n;
    if ((b & 0x80) == 0) break;
  }
  // A single zero byte is the empty string. It is written back as 0 because the loop has put a
  // displayable character in its place.
  if (n == 0 || (n == 1 && r[0] == 0)) {
    field[0] = 0;
  } else {
    // Matters when the loop stopped at the register's size with the high bit still set: clearing
    // it ends the string inside the field. For a string that ended by itself this changes nothing.
    field[n - 1] &= 0x7F;
  }
  core::out_string(reinterpret_cast<const char*>(field), 1, -1);
}

// One hex line of AX: the bytes in hexadecimal, a blank after every second,
// padded as for 20 bytes, then the bytes as characters.
void hex_line(const std::uint8_t* bytes, int n) {
  std::string line;
  for (int i = 0; i < n; ++i) {
    line += format("%02X", bytes[i]);
    if (i % 2 == 1) line += ' ';
  }
  // Keeps the character column aligned. 20 bytes take 40 digits and 10 blanks, 50 columns; the 18
  // bytes of DATE take 36 and 9, and the padding of 2 * 2 + 1 = 5 brings them to 50 too.
  if (n < 20) line.append(static_cast<std::size_t>(2 * (20 - n) + 1), ' ');
  for (int i = 0; i < n; ++i) line += shown_char(bytes[i]);
  // Each call moves on by one tab to reach its value field, so the lines have to be written in
  // exactly the order of the labels.
  term::term_tab(1);
  put(line);
}

// ---- the file table ----

// The library's return globals that the display's queries overwrite, put
// back when it ends.
class LibraryGlobals {
 public:
  // Has to be constructed before the first library query, since the values are copied at that
  // moment; the destructor returns them on whatever path the scope is left.
  LibraryGlobals()
      : status_(c_status), errcode_(c_errcode), io_errcode_(c_io_errcode), vol_(c_vol),
        volslot_(c_volslot), eltype_(c_eltype), keyln_(c_keyln) {
    std::memcpy(key_, c_key, sizeof key_);
  }
  ~LibraryGlobals() {
    c_status = status_;
    c_errcode = errcode_;
    c_io_errcode = io_errcode_;
    c_vol = vol_;
    c_volslot = volslot_;
    c_eltype = eltype_;
    c_keyln = keyln_;
    std::memcpy(c_key, key_, sizeof key_);
  }
  // A copy would carry the old values along and write them back a second time when it was
  // destroyed, perhaps over newer results.
  LibraryGlobals(const LibraryGlobals&) = delete;
  LibraryGlobals& operator=(const LibraryGlobals&) = delete;

 private:
  std::int32_t status_, errcode_, io_errcode_, vol_, volslot_, eltype_, keyln_;
  char key_[sizeof c_key];
};

// Changes VOL and the library's return globals on the way; ilmon_show_files keeps both around its
// loop, and another caller would have to do the same.
std::string file_row(int i) {
  const std::uint8_t flags = core::open_file_entry(i).flags();
  std::string row = format("%2d  ", i);
  if (flags == core::kFileEntryFree) return row + format("%6s", "CLOSED");
  row += format("%1s ", (flags & 0x80) != 0 ? "S" : "R");
  // The directory bit is tested first, and PSU needs the flags to be exactly 2. Flags 82 hex
  // therefore show as S DAT, and C0 hex as S DIR.
  row += format("%-4s", (flags & 0x40) != 0 ? "DIR" : flags == 2 ? "PSU" : "DAT");
  std::string volume, name;
  int device = 0;
  // When the library has no name for the file, the row still appears, with blank volume and file
  // names and device 0.
  if (c_getname(i) != 0) {
    // One byte more than c_key and zero filled, so that a name filling the whole key is still
    // terminated.
    char key[sizeof c_key + 1] = {};
    std::memcpy(key, c_key, sizeof c_key);
    name = key;
    // The record below carries only a selector and no volume number; the volume asked about is the
    // one in VOL, which must be set before the call.
    page().vol = static_cast<std::uint8_t>(c_vol);
    std::array<std::uint8_t, gateway::kVolumeRecordBytes> record{};
    record[0] = static_cast<std::uint8_t>(gateway::VolumeTableSelector::kVolume);
    if (gateway::vurn_volume_table(record) == 0) {
      // The first byte serves both ways: it goes in as the selector and is read as the device
      // number once the call has returned 0.
      device = record[0];
      char text[gateway::kTableNameChars + 1] = {};
      core::hibit_to_str(record.data() + gateway::kVolumeNameAt, text, sizeof text);
      volume = text;
    }
  }
  // The widths follow the heading in ilmon_show_files: Volume starts at column 10, Dev at 20, File
  // at 24 and DBS at 33. A change to one needs the same change in the other.
  row += format("%-10s%-4d%-9s", volume.c_str(), device, name.c_str());
  if (core::dbs_is_managed(i)) row += "yes";
  return row;
}

// ---- watches ----

constexpr const char* kBufferLetters = " RZXYWSTUV";

// Copied with memcpy because the value is kept as plain bytes, which need not be aligned for a
// 64-bit read. Whatever fills a numeric watch must store all eight bytes in the machine's own
// order.
std::int64_t watch_number(const watch_entry& e) {
  std::int64_t v;
  std::memcpy(&v, e.value, sizeof v);
  return v;
}

// A name from a list by its number 1..count, "" for any other.
std::string_view name_at(const NamedPlace* list, int count, int which) {
  return which >= 1 && which <= count ? list[which - 1].name : std::string_view{};
}

// ---- the variables ----

void pointer_pairs(int row, const char* const* labels, const core::BufferInfo* buffers, int n) {
  // The cursor is set once and each pair follows the last, so label lengths decide the columns. A
  // pair takes 14 columns with its two attribute cells, which puts the first pointers at 7 and 12
  // and the next at 21 and 26. The editor's kVariableFields table holds these columns as fixed
  // numbers and must agree.
  term::term_cursor(row, 4);
  for (int i = 0; i < n; ++i) {
    label(labels[i]);
    value(format("%04X/%04X", core::slot_get(buffers[i].init_slot), core::slot_get(buffers[i].cur_slot)).c_str());
  }
}

// Entries of a list written left to right from (row, 5), under the text of
// their title, per_row to a row of width columns each, on at most rows
// rows: the last ones when there are more.
template <typename Fn>
void list_rows(int row, int rows, int per_row, int width, int count, Fn write) {
  const int room = rows * per_row;
  // Drops the oldest entries when they do not fit. With 3 rows of 4 there is room for 12, so a
  // count of 14 starts at entry 2 and shows 2 to 13.
  const int first = count > room ? count - room : 0;
  for (int i = first; i < count; ++i) {
    const int k = i - first;
    // Placed by position on the screen, not by entry number: with 4 to a row and a width of 17, k
    // = 5 goes to the second row at column 5 + 17 = 22.
    term::term_cursor(row + k / per_row, 5 + width * (k % per_row));
    write(i);
  }
}

}  // namespace

// The list is static, so the pointer stays valid for the whole run. Entry 0 belongs to watch
// number 1.
const NamedPlace* alpha_names() { return kAlphaList.data(); }
const NamedPlace* sysvar_names() { return kSysvarList.data(); }
int sysvar_name_count() { return core::kSysvarNameCount; }

// ---- page dumps ----

void ilmon_show_page(const std::uint8_t* bytes, int first, int mark1, int mark2) {
  term::term_cursor(4, 0);
  // Tested before bytes is touched, so a caller may pass a pointer unrelated to first when the
  // page is outside. The negative case comes first because the cast would turn it into a huge
  // number. A page ending exactly at the partition's end is still shown.
  if (first < 0 || static_cast<std::size_t>(first) + core::kPageBytes > core::g_machine.part_size) {
    put("   Pointer address is outside partition");
  } else {
    dump(bytes, first);
    ilmon_mark_bytes(mark1, mark2, bytes);
  }
  term::term_cursor(kLastRow, 0);
  core::out_flush();
}

// Makes no partition check, because the bytes are a segment's code and first only numbers the
// rows. The caller answers for a whole page behind the pointer.
void ilmon_show_code_page(const std::uint8_t* bytes, int first, int mark) {
  term::term_cursor(4, 0);
  dump(bytes, first);
  mark_byte(mark, kAttrMark1, bytes);
  term::term_cursor(kLastRow, 0);
  core::out_flush();
}

// The order also matters for neighbours. mark_byte closes a mark with the value attribute in the
// cell after the digits, and within a group of four that cell is the opening cell of the next
// byte. Were byte 5 marked before byte 4, closing 4 would wipe out the mark of 5.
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

// ---- the displays ----

void ilmon_show_alpha() {
  static constexpr const char* kLabels[kAlphaNames] = {
      "DATE :", "KEY  :", "A    :", "A1   :", "A2   :", "B    :", "B1   :", "B2   :", "C    :",
      "C1   :", "C2   :", "D    :", "D1   :", "D2   :", "E    :", "E1   :", "E2   :"};
  term::term_clear_screen(1);
  term::nl(2);
  label_column(kLabels, kAlphaNames);
  term::term_cursor(1, 0);
  term::g_term.field_flag = false;
  // Runs in kAlphaInfo order, DATE first, which kLabels follows; the name list for watches, with
  // KEY first, is ordered differently.
  for (int a = 0; a < core::kAlphas; ++a) alpha_field(a);
  core::out_flush();
}

void ilmon_show_alpha_hex() {
  // DATE, KEY, then per letter the register's two halves and registers 1
  // and 2.
  static constexpr const char* kLabels[22] = {
      "DATE :", "KEY  :", "A    :", "     :", "A1   :", "A2   :", "B    :", "     :",
      "B1   :", "B2   :", "C    :", "     :", "C1   :", "C2   :", "D    :", "     :",
      "D1   :", "D2   :", "E    :", "     :", "E1   :", "E2   :"};
  term::term_clear_screen(1);
  term::nl(2);
  label_column(kLabels, 22);
  term::term_cursor(1, 0);
  const std::uint8_t* p = core::part();
  hex_line(p + core::kAlphaInfo[0].offset, 18);
  hex_line(p + core::kAlphaInfo[1].offset, 20);
  for (int letter = 0; letter < 5; ++letter) {
    // Each letter has three entries after DATE and KEY: letter 0 gives 2, 3, 4 for A, A1, A2 and
    // letter 4 gives 14, 15, 16 for E, E1, E2.
    const int a = 2 + 3 * letter;  // A, B, C, D, E in kAlphaInfo
    const std::uint8_t* r = p + core::kAlphaInfo[a].offset;
    // The plain register is 40 bytes long and takes two lines, the second under a blank label;
    // registers 1 and 2 fit on one line each.
    hex_line(r, 20);
    hex_line(r + 20, 20);
    hex_line(p + core::kAlphaInfo[a + 1].offset, 20);
    hex_line(p + core::kAlphaInfo[a + 2].offset, 20);
  }
  core::out_flush();
}

// The result is the slot of the current pointer, or 0 for an unknown letter, in which case the
// screen is left alone. PageEditor takes the result as it is, reads 0 as its code form, and
// expects the initial pointer two bytes before the slot.
int ilmon_show_buffer(char letter) {
  const core::BufferInfo* b = nullptr;
  for (const core::BufferInfo& i : core::kBufferInfo)
    if (i.letter == letter) b = &i;
  if (b == nullptr) return 0;
  term::term_clear_screen(1);
  put_at(2, 35, format("%c - BUFFER", letter).c_str());
  const int initial = core::slot_get(b->init_slot);
  const int current = core::slot_get(b->cur_slot);
  put_at(3, 10, format("INITIAL PTR : %04X", initial).c_str());
  put_at(3, 50, format("CURRENT PTR : %04X", current).c_str());
  // The page is the one holding the current pointer: 12A4 shows the page from 1200 with the byte
  // at A4 marked.
  const int first = current & 0xFF00;
  const bool inside = static_cast<std::size_t>(first) + core::kPageBytes <= core::g_machine.part_size;
  // No pointer beyond the partition is formed. When the page is outside, the partition's start is
  // passed instead, and ilmon_show_page prints its message without reading it.
  ilmon_show_page(inside ? core::part() + first : core::part(), first, current & 0xFF, initial & 0xFF);
  return b->cur_slot;
}

void ilmon_show_il_page() {
  term::term_clear_screen(1);
  put_at(2, 25, "CURRENT EXECUTING IL-PAGE");
  const core::SegSlot* slot = core::g_loop.current;
  // Without a current segment or position only the title appears, since the subtraction below
  // needs both pointers, into the same code.
  if (slot == nullptr || core::g_loop.pc == nullptr) return;
  const int mark = static_cast<int>(core::g_loop.pc - slot->code);
  // The segment number is turned into an address for the row labels, so a byte is read off as
  // segment and offset together.
  ilmon_show_code_page(slot->code, page().seg * core::kPageBytes, mark);
}

void ilmon_show_numerics() {
  term::term_clear_screen(1);
  for (int i = 0; i < 66; ++i) {
    int row, col;
    std::string name;
    std::int64_t v;
    if (i < 64) {
      // Columns of 22, 22 and 20 registers. N30 is in column 1, at row 2 + 30 - 22 = 10 and screen
      // column 28; the third column ends at row 21, which leaves rows 22 and 23 below it for REC
      // and REM.
      const int column = i < 22 ? 0 : i < 44 ? 1 : 2;
      row = 2 + i - 22 * column;
      col = 2 + 26 * column;
      name = i == 0 ? "N    " : i < 10 ? format("N%d   ", i) : format("N%d  ", i);
      v = core::nreg_get(i);
    } else {
      row = i == 64 ? 22 : 23;
      col = 54;
      name = i == 64 ? "REC  " : "REM  ";
      // REC is read from the user page, but REM comes from the copy in the monitor's state, the
      // same one that edit_numerics changes.
      v = i == 64 ? page().rec : g_ilmon.saved_rem;
    }
    term::term_cursor(row, col);
    label(name.c_str());
    term::term_attr(kAttrValue);
    term::io_field_reset();
    core::out_number_format(kNumberMask, v);
  }
  core::out_flush();
}

void ilmon_show_flags() {
  term::term_clear_screen(1);
  for (int i = 0; i < 10; ++i) {
    term::term_cursor(2, 8 * i);
    label(format("F%d", i).c_str());
    term::term_attr(kAttrValue);
    term::io_field_reset();
    core::out_number_format(kFlagMask, page().flag[i]);
  }
  for (int i = 0; i < core::kGRegisters; ++i) {
    const int g = core::greg_peek(i);
    term::term_cursor(5, 8 * i);
    label(format("G%d", i).c_str());
    term::term_attr(kAttrValue);
    term::io_field_reset();
    // A negative result means there is no value to show and appears as 0, the value edit_g also
    // starts its field with.
    core::out_number_format(kGMask, g < 0 ? 0 : g);
  }
  core::out_flush();
}

void ilmon_show_files() {
  term::term_clear_screen(1);
  put_at(3, 24, "FILE TABLE DISPLAY");
  static constexpr const char* kHeading = "Nr. Type  Volume    Dev File     DBS";
  put_at(5, 0, kHeading);
  put_at(5, 39, kHeading);
  // Kept here because file_row sets VOL to the volume of each named file. It is put back after the
  // loop, whatever the last row left in it.
  const std::uint8_t vol = page().vol;
  {
    LibraryGlobals kept;
    // Sixteen files to a half: file 17 goes to row 7 in the half starting at column 39.
    for (int i = 0; i < core::kOpenFiles; ++i) put_at(6 + i % 16, i < 16 ? 0 : 39, file_row(i).c_str());
  }
  page().vol = vol;
  core::out_flush();
}

void ilmon_show_variables() {
  term::term_clear_screen(1);
  static constexpr const char* kLow[] = {"R", "  Z", "  X", "  Y", "  W"};
  static constexpr const char* kHigh[] = {"S", "  T", "  U", "  V"};
  pointer_pairs(2, kLow, core::kBufferInfo, 5);
  pointer_pairs(3, kHigh, core::kBufferInfo + 5, 4);

  const core::user_page& p = page();
  const ilmon_state& s = g_ilmon;
  term::term_cursor(5, 4);
  label("PRIVG  CHAR  LENGTH  STATUS  ESC  CAN  TERM  LANG  PRTNUM  LOCK");
  term::term_cursor(6, 4);
  // CHAR, LENGTH, STATUS, ESC and CAN come from the copies kept at the stop. As with the pointers,
  // the positions of these numbers are repeated in the editor's kVariableFields, so the format and
  // that table must change together.
  value(format(" %03d    %03d    %03d     %03d   %03d  %03d   %03d   %03d    %03d    %03d", p.privg, s.saved_char,
               s.saved_length, s.saved_status, s.saved_esc, s.saved_can, p.term, p.lang, p.prtnum, p.lock)
            .c_str());
  term::term_cursor(8, 4);
  label("USER  OPER  ORIG  PVOL  VOL  TFA  REQVOL  SYSREL  SYSREV");
  term::term_cursor(9, 4);
  const core::Machine& m = core::g_machine;
  value(format("%-5d %-5d %-5d  %03d  %03d  %03d    %03d     %-3d     %-3d", m.user, m.oper, m.orig, p.pvol, p.vol,
               p.tfa, p.reqvol, p.sysrel, p.sysrev)
            .c_str());

  // The armed WHEN vectors, one a row.
  static constexpr const char* kWhen[] = {"WHEN ESCAPE VECTOR", "WHEN CANCEL VECTOR", "WHEN ERROR VECTOR"};
  int row = 11;
  for (int k = 0; k < 3; ++k) {
    const core::WhenVector& v = m.when[k];
    // A volume of -1 means the vector is not armed. The row advances only for armed ones, so those
    // shown stand together without gaps.
    if (v.volume == -1) continue;
    term::term_cursor(row++, 4);
    label(kWhen[k]);
    // Segment and offset are joined into one address: segment 2 with offset 1C hex shows as 021C.
    value(format("%02d-%02d-%03d-%04X", v.volume, v.library, v.program, v.segment * 256 + v.offset).c_str());
  }

  // The stacks: four GOSUB entries and five cells a row on the rows left
  // to them, the most recent ones when there are more.
  term::term_cursor(14, 4);
  label("GOSUB STACK (most recent entry last)");
  term::term_attr(kAttrValue);
  list_rows(15, 3, 4, 17, m.gsp, [&](int i) {
    // The top bit of the library byte is not part of its number and is masked off, so 83 hex shows
    // as library 03.
    const std::uint8_t* e = m.gosub[i];
    put(format("%02d-%02d-%03d-%04X ", e[0], e[1] & 0x7F, e[2], e[3] * 256 + e[4]));
  });
  term::term_cursor(18, 4);
  label("ARITHMETIC STACK (most recent entry last)");
  term::term_attr(kAttrValue);
  // Kept because resetting and writing the number fields below may change the flag; the display
  // leaves it as it was found.
  const bool field_flag = term::g_term.field_flag;
  list_rows(19, 3, 5, 15, m.sp, [&](int i) {
    term::io_field_reset();
    core::out_number_format(kNumberMask, m.stack[i]);
  });
  term::g_term.field_flag = field_flag;

  if (core::lock_note.active != 0) {
    const core::LockNote& n = core::lock_note;
    // Zero filled and one byte longer than the noted key, so that a key without a terminator can
    // be printed with %s.
    char key[sizeof n.key + 1] = {};
    std::memcpy(key, n.key, sizeof n.key);
    put_at(22, 5, format("RECORD LOCKED FILE=%d, KEY=%s, REC=%d", n.file, key, n.rec).c_str());
  }
  term::term_cursor(kLastRow, 4);
  label("IL hits");
  value(format("%ld,", core::g_loop.hits).c_str());
  label("IL reads");
  value(format("%ld", core::g_loop.misses).c_str());
  core::out_flush();
}

void ilmon_show_volumes() {
  term::term_clear_screen(1);
  static constexpr const char* kTitle = "OPEN VOLUME TABLE";
  // Centres the title on 80 columns: 17 characters, halved to 8, start it at column 32.
  term::term_cursor(2, 40 - static_cast<int>(std::strlen(kTitle)) / 2);
  label(kTitle);
  term::term_attr(kAttrValue);
  static constexpr int kColumns[] = {1, 21, 41, 61};
  term::term_cursor(4, 0);
  term::term_attr(kAttrLabel);
  for (int col : kColumns) put_at(4, col, "VOL DEV VOLUME");
  // Lives until the function returns, because every c_systvol call in the loop overwrites the
  // library's globals.
  LibraryGlobals kept;
  constexpr int kFirstRow = 6, kLastEntryRow = 22;
  int shown = 0;  // the running index: four to a row whatever the numbers
  for (int n = 0; n < core::kLocalVolumes; ++n) {
    // A result of 0 skips the number without using up a place, so the volumes shown close ranks.
    if (c_systvol(n) == 0) continue;
    // Name and device are copied out at once, before the prompt below or the next query can
    // replace c_key and c_vol.
    char name[sizeof c_key + 1] = {};
    std::memcpy(name, c_key, sizeof c_key);
    const int device = c_vol;
    int row = kFirstRow + shown / 4;
    // Rows 6 to 22 hold 17 rows of four, 68 volumes. The next one gives row 6 + 68 / 4 = 23 and
    // triggers the prompt first; it is not lost, since it then opens the new page.
    if (row > kLastEntryRow) {
      put_at(kLastRow, 0, "More...");
      term::io_field_reset();
      term::enter_alpha(0, input_area(), -1);
      // A nonzero status after the prompt ends the listing early; the output is still flushed
      // below.
      if (page().status != 0) break;
      term::term_cursor(kFirstRow, 0);
      term::clear(1);
      shown = 0;
      row = kFirstRow;
    }
    // The attribute cell of a new row takes column 0, which is why the first entry starts at
    // column 1.
    if (shown % 4 == 0) {
      term::term_cursor(row, 0);
      term::term_attr(kAttrValue);
    }
    put_at(row, kColumns[shown % 4], format("%3d %3d %s", n, device, name).c_str());
    ++shown;
  }
  core::out_flush();
}

void ilmon_show_traps() {
  term::term_clear_screen(1);
  term::nl(2);
  term::term_attr(kAttrLabel);
  put("TRAP TABLE");
  term::nl(1);
  put(" Enabled?   PVOL   LIB   PROG   SEG   BYTE");
  for (int i = 0; i < kTrapEntries; ++i) {
    const trap_entry& t = g_ilmon.trap_table[i];
    term::term_cursor(5 + i, 0);
    value(format(" %c         %02d     %02d    %03d    %02X    %02x", t.enabled != 0 ? 'Y' : 'N', t.pvol, t.lib,
                 t.prog, t.seg, t.byte)
              .c_str());
  }
  core::out_flush();
}

void ilmon_show_track_buffers() {
  term::term_clear_screen(1);
  term::nl(2);
  term::term_attr(kAttrLabel);
  put("ALLOCATED TRACK BUFFERS");
  term::nl(1);
  put(" Reference#   Start Page   End Page");
  bool any = false;
  for (int i = 0; i < core::kMaxMemSegments; ++i) {
    // The row is taken from the segment's own number, so a segment not in use leaves its row blank
    // instead of moving the others up.
    if (core::mem_segment_state(i) != core::SegmentState::kInUse) continue;
    any = true;
    term::term_cursor(5 + i, 0);
    // Each segment spans 32 pages, the first starting at page 16. Reference 2 runs from 80 to 111,
    // shown as 050 and 06F.
    value(format("%d             %03X           %03X", i, 16 + 32 * i, 47 + 32 * i).c_str());
  }
  if (!any) {
    term::term_cursor(5, 0);
    value("No Track Buffers Allocated");
  }
  core::out_flush();
}

void ilmon_show_watches() {
  term::term_clear_screen(1);
  term::nl(2);
  term::term_attr(kAttrLabel);
  put("WATCH TABLE");
  term::nl(1);
  put("Enabled?   Location      Relation   Value");
  for (int i = 0; i < kWatchEntries; ++i) {
    const watch_entry& e = g_ilmon.watch_table[i];
    const char state = e.state == kWatchArmed ? 'Y' : e.state == kWatchFired ? '*' : 'N';
    // An empty entry has kind 0, and its relation is blanked rather than showing whatever the
    // field still holds.
    const char relation = e.kind == 0 ? ' ' : e.relation;
    term::term_cursor(5 + i, 0);
    value(format("%c         %-9s     %c          %s", state, ilmon_watch_location_text(e).c_str(), relation,
                 ilmon_watch_value_text(e).c_str())
              .c_str());
  }
  core::out_flush();
}

std::string ilmon_watch_location_text(const watch_entry& e) {
  switch (e.kind) {
    // Numbers 0 to 63 are the N registers, 64 is REC and 65 is REM, the same numbering as in
    // ilmon_show_numerics and edit_numerics.
    case kWatchNumeric:
      if (e.which == 0) return "N";
      if (e.which == 64) return "REC";
      if (e.which == 65) return "REM";
      return format("N%d", e.which);
    case kWatchAlpha:
      return std::string(name_at(alpha_names(), kAlphaNames, e.which));
    case kWatchBuffer: {
      // kBufferLetters begins with a blank so that number 1 picks R; a number outside the buffers
      // gives a question mark instead of reading past the string.
      const char letter = e.which >= 1 && e.which <= core::kBuffers ? kBufferLetters[e.which] : '?';
      // One character only: A for a string, otherwise the last digit of the length, so 8 bytes
      // show as 8.
      const char type = e.buffer_type == kBufferString ? 'A' : static_cast<char>('0' + (e.length % 10));
      return format("%c[%d](%c)", letter, e.offset, type);
    }
    case kWatchFlag:
      return e.which == 0 ? "F" : format("F%d", e.which);
    case kWatchSysvar:
      return std::string(name_at(sysvar_names(), sysvar_name_count(), e.which));
    case kWatchGreg:
      return e.which == 0 ? "G" : format("G%d", e.which);
    default:
      return "";
  }
}

std::string ilmon_watch_value_text(const watch_entry& e) {
  if (e.kind == 0) return "";
  // Text kinds are settled first, so that the buffer test further down sees only number buffers,
  // whose bytes are listed in hexadecimal.
  if (e.kind == kWatchAlpha || (e.kind == kWatchBuffer && e.buffer_type != kBufferNumber)) {
    const auto* text = reinterpret_cast<const char*>(e.value);
    // The length is bounded because a value that fills its space may have no terminating zero.
    return std::string(text, strnlen(text, kWatchStringMax));
  }
  if (e.kind == kWatchBuffer) {
    std::string text;
    // The length is forced into 0 to kWatchValueBytes, which keeps the loop inside the value array
    // whatever the entry holds.
    const int n = e.length < 0 ? 0 : e.length > kWatchValueBytes ? kWatchValueBytes : e.length;
    for (int i = 0; i < n; ++i) text += format("%02X ", e.value[i]);
    return text;
  }
  const core::EditedText edited = core::edit_number_text(kNumberMask, watch_number(e));
  // Copied into a string of its own, since the view looks into edited, which ends with this
  // function.
  return std::string(edited.view());
}

}  // namespace interp::monitor
