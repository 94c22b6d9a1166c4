/*
 * Prints the line at the R current pointer, either justified with its attributes or as a plain
 * pass followed, where needed, by a second pass of underscores. Each call makes a short-lived
 * Printer that turns the line's codes into the control strings of the selected printer language
 * and collects bytes in a buffer in the control block, sent whenever it fills. Attribute states
 * outlive the call in the control block and in one global object, and the reset function clears
 * them. A page end interrupts a justified line: the function returns with a status and finishes
 * the line when called again.
 */
#include "interp/wp/wp_print.h"

#include <array>

#include "interp/core/machine.h"
#include "interp/core/term_port.h"
#include "interp/wp/wp_control.h"

namespace interp::wp {

// Frozen: the printers' own command sets.
const std::array<std::array<ControlString, kControlSlots>, kPrinterLanguages> wpp_printer_table = {{
    {{
        {0x1B, 0x55},                          //   0 134 plain
        {0x1B, 0x44},                          //  10 133 plain
        {0x1B, 0x55},                          //  20 134 starts a shift
        {0x1B, 0x44},                          //  30 133 ends a 134 shift
        {0x1B, 0x44},                          //  40 133 starts a shift
        {0x1B, 0x55},                          //  50 134 ends a 133 shift
        {0x1B, 0x1F, 0x25},                    //  60 pitch
        {0x1B, 0x1E, 0x25},                    //  70 line spacing
        {0x1B, 0x45},                          //  80 underline on
        {0x1B, 0x52},                          //  90 underline off
        {0x1B, 0x4F},                          // 100 bold on
        {0x1B, 0x26},                          // 110 bold off
    }},
    {{
        {0x1B, 0x26, 0x61, 0x2B, 0x2E, 0x35, 0x52},
        {0x1B, 0x26, 0x61, 0x2D, 0x2E, 0x35, 0x52},
        {0x1B, 0x26, 0x61, 0x2B, 0x2E, 0x35, 0x52},
        {0x1B, 0x26, 0x61, 0x2D, 0x2E, 0x35, 0x52},
        {0x1B, 0x26, 0x61, 0x2D, 0x2E, 0x35, 0x52},
        {0x1B, 0x26, 0x61, 0x2B, 0x2E, 0x35, 0x52},
        {0x1B, 0x26, 0x6B, 0x7E, 0x48},
        {0x1B, 0x26, 0x6C, 0x7E, 0x43},
        {0x1B, 0x26, 0x64, 0x44},
        {0x1B, 0x26, 0x64, 0x40},
        {0x1B, 0x28, 0x73, 0x34, 0x42},
        {0x1B, 0x28, 0x73, 0x30, 0x42},
    }},
    {{
        {0x1B, 0x4A, 0x0E},
        {0x1B, 0x6A, 0x0E},
        {0x1B, 0x53, 0x01},
        {0x1B, 0x54},
        {0x1B, 0x53, 0x80, 0x80},
        {0x1B, 0x54},
        {},
        {0x1B, 0x41, 0x25},
        {0x1B, 0x2D, 0x01},
        {0x1B, 0x2D, 0x80, 0x80},
        {0x1B, 0x47},
        {0x1B, 0x48},
    }},
}};

namespace {

using core::page;

// Print parameters in the user page.
constexpr int kIndentFlag = 2023;
constexpr int kJustify = 2024;
constexpr int kPitchValue = 2025;
constexpr int kSpacingValue = 2026;
constexpr int kPassMargin = 2028;
constexpr int kLinePitch = 2038;
constexpr int kLanguage = 2039;
// The language byte has the highest offset of these parameters, so this one check covers them all.
static_assert(kLanguage < static_cast<int>(sizeof(core::user_page)));

// Slot numbers go up in tens and control() divides them by ten to find the string: 110 is entry
// 11, the last one listed for a language.
enum Slot : int {
  kShift134Plain = 0,
  kShift133Plain = 10,
  kStart134 = 20,
  kEnd134 = 30,
  kStart133 = 40,
  kEnd133 = 50,
  kPitchSlot = 60,
  kSpacingSlot = 70,
  kUnderlineOn = 80,
  kUnderlineOff = 90,
  kBoldOn = 100,
  kBoldOff = 110,
};

constexpr int kOverstrikeLanguage = 1;
constexpr int kHalfStepLanguage = 3;  // its line spacing counts half steps
constexpr int kShiftMode = 1;
constexpr int kRSlot = core::kBufferInfo[static_cast<int>(core::Buffer::kR)].cur_slot;
constexpr int kLineScan = 163;
// control() keeps only the low byte of a value, so a larger pitch would reach the printer as a
// different, smaller one.
constexpr int kMaxPitch = 255;
constexpr int kIndentColumns = 5;

// Print-line codes.
constexpr int kPendingBlank = 128;
constexpr int kPageEnd = 130;
constexpr int kShiftDown = 133;
constexpr int kShiftUp = 134;
constexpr int kNoOutput = 137;
constexpr int kShiftInOut = 150;
constexpr int kBackspace = 153;
constexpr int kBold = 157;
constexpr int kUnderline = 159;
constexpr int kUnderscore = 223;
// Printed for them at the port: CR, SI, SO, BS.
constexpr int kPrintReturn = 141;
constexpr int kPrintShiftIn = 143;
constexpr int kPrintShiftOut = 142;
constexpr int kPrintBackspace = 136;

// Bytes that print as a single blank, whatever they mean to the layout.
constexpr bool is_blank_like(int c) {
  return c == 0 || c == code::kTab || c == code::kIndentMark || c == code::kBlankForSearch || c == code::kBlank ||
         c == code::kFiller;
}
// Bytes that take up a character's width when a segment is justified. Tabs, indent marks and
// fillers are not among them, as they end a segment.
constexpr bool is_counted(int c) { return (c >= code::kBlank && c < code::kFiller) || c == 0 || c == code::kBlankForSearch; }
// Codes that occupy a column of the line buffer without being text. The plain passes skip them.
constexpr bool is_code(int c) { return c < code::kBlank && !is_counted(c) && c != code::kTab && c != code::kIndentMark; }
constexpr bool ends_segment(int c) { return c == code::kTab || c == code::kIndentMark || c == code::kFiller; }
// The page end 130 is not in this list: it lies inside a line and is dealt with by emit().
constexpr bool ends_print_line(int c) {
  switch (c) {
    case 129: case 131: case 138: case 140: case 141: case 144: return true;
    default: return is_ruler_select(c);
  }
}
constexpr bool is_letter_or_digit(int c) {
  // Text bytes may carry bit 7, which is dropped before the comparison.
  c &= 0x7F;
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A reference into the partition, so assigning to it changes the parameter for later calls as
// well.
std::uint8_t& param(int offset) { return core::part()[offset]; }

// What the printer has been told, kept from line to line until -32.
struct PrintState {
  bool underline_sent = false;
  bool shift_up = false;    // a 134 shift is active
  bool shift_down = false;  // a 133 shift is active
  bool shift_out_next = false;  // the 150 toggle: SI first
  bool pass_needed = false;
  bool body = false;  // the line's final part is being printed
  std::uint8_t pass_char = code::kBlank;
  bool word_on_armed = true;   // in word-underline mode: a letter switches underline on
  bool word_off_armed = true;  // and another character switches it off
};
// One object shared by all the print functions. It is not part of the control block, so only
// wpp_reset brings the two back into step.
PrintState g_print;

// Lives for one function call. line_ and end_ hold nothing useful until find_line() has run, while
// put() and control() work without it, which is what the pitch and spacing functions rely on.
class Printer {
 public:
  explicit Printer(Block& b) : b_(b), cb_(b.control()) {}

  // The line at the R current pointer: its start and the index of its end
  // code (error 6 when the partition ends first).
  void find_line();
  void put(int c);
  void control(int slot, int value);
  // wpp_put_char: true when c was a page end.
  bool put_char(int c);
  void attrs_on();
  void attrs_off();
  // The byte at index i through put_char with the page-end handshake;
  // false when the function must return (STATUS 130).
  bool emit(int i);
  bool rest(int from);
  void plain_pass(bool first);
  void justified();

 private:
  int language() const { return param(kLanguage); }
  // Counts columns that codes used up without printing anything, but only once a tab is involved.
  // justified() pays them back as blanks so that the text after the tab still lines up.
  void pending(int n) {
    if (cb_[wpc::kTabSeen.offset] != 0) cb_[wpc::kPendingBlanks.offset] = static_cast<std::uint8_t>(cb_[wpc::kPendingBlanks.offset] + n);
  }
  void underline(bool on);
  void bold(bool on);
  void shift(int c);
  void pitch(int n) { control(kPitchSlot, n); }
  void bold_strike(int c);
  void print(int c);
  void flush();

  Block& b_;
  std::uint8_t* cb_;
  int start_ = 0;  // IL offset of the line
  std::uint8_t* line_ = nullptr;
  int end_ = 0;
};

void Printer::find_line() {
  start_ = core::slot_get(kRSlot);
  for (end_ = 0; end_ < kLineScan - 1; ++end_) {
    // Each byte is checked before it is read. When none of the first 162 bytes ends the line, end_
    // stays at 162, and the check after the loop covers that index too.
    require(b_.fits(start_ + end_, 1));
    if (ends_print_line(*b_.at(static_cast<std::uint32_t>(start_ + end_)))) {
      cb_[wpc::kAfter159.offset] = 0;
      break;
    }
  }
  require(b_.fits(start_ + end_, 1));
  line_ = b_.at(static_cast<std::uint32_t>(start_));
}

void Printer::flush() {
  // The control block keeps the buffer as a high-bit string, its last byte
  // without bit 7. It goes out through a copy whose last byte keeps bit 7
  // and which ends in 0, so that a last byte 0 (a control sequence's NUL) is
  // printed too.
  std::array<char, wpc::kPrintLine.width + 1> piece;
  const std::uint8_t* bytes = b_.field(wpc::kPrintLine);
  for (int i = 0; i < wpc::kPrintLine.width; ++i) piece[static_cast<std::size_t>(i)] = static_cast<char>(bytes[i]);
  piece[wpc::kPrintLine.width - 1] = static_cast<char>(bytes[wpc::kPrintLine.width - 1] | 0x80);
  piece[wpc::kPrintLine.width] = 0;
  core::out_string(piece.data(), 1, -1);
}

void Printer::put(int c) {
  constexpr int first = wpc::kPrintLine.offset;
  constexpr int last = first + wpc::kPrintLine.width - 1;
  int at = b_.u16(wpc::kPrintPos);
  // A stored position outside the buffer counts as an empty buffer, so a control block whose
  // position was never set starts correctly and the write below cannot leave the field.
  if (at < first || at > last) at = first;
  cb_[at++] = static_cast<std::uint8_t>(c | 0x80);
  if (at > last) {
    // The stored form marks its last byte by a clear bit 7; flush() sets the bit again in its
    // copy. The position then returns to the start, so between calls it always points at a free
    // byte.
    cb_[last] &= 0x7F;
    flush();
    at = first;
  }
  b_.set_u16(wpc::kPrintPos, at);
}

void Printer::control(int slot, int value) {
  const int lang = language();
  // A language without a table row sends nothing, so callers need not check it.
  if (lang < 1 || lang > kPrinterLanguages) return;
  const ControlString& s = wpp_printer_table[static_cast<std::size_t>(lang - 1)][static_cast<std::size_t>(slot / 10)];
  value &= 0xFF;
  // A 0 ends the string, since unused places in the array are 0. A NUL that must be sent is
  // therefore written as 0x80 in the table.
  for (std::size_t i = 0; i < s.size() && s[i] != 0; ++i) {
    const int c = s[i];
    // A doubled % or ~ stands for the character itself. A single % sends the value as one raw
    // byte, a single ~ as decimal digits without leading zeros: 7 gives 7, and 105 gives 1, 0, 5.
    const bool doubled = i + 1 < s.size() && s[i + 1] == c;
    if (c == '%' || c == '~') {
      if (doubled) {
        put(c);
        ++i;
      } else if (c == '%') {
        put(value);
      } else {
        if (value >= 100) put('0' + value / 100);
        if (value >= 10) put('0' + value / 10 % 10);
        put('0' + value % 10);
      }
    } else {
      put(c == 0x80 ? 0 : c);
    }
  }
}

void Printer::underline(bool on) {
  // Sends only changes, because word underlining asks for the state again and again. The state is
  // recorded for language 1 too, although nothing is sent there and print() strikes the
  // underscores.
  if (g_print.underline_sent == on) return;
  g_print.underline_sent = on;
  if (language() != kOverstrikeLanguage) control(on ? kUnderlineOn : kUnderlineOff, 0);
}

void Printer::bold(bool on) {
  if (language() != kOverstrikeLanguage) control(on ? kBoldOn : kBoldOff, 0);
}

// In shift mode 1 the opposite code ends an active shift: 134 then 133 starts and ends one,
// leaving no shift. A shift starts only when the opposite one is inactive, so shift_up and
// shift_down are never both true. In other modes each code sends its plain string and no state is
// kept.
void Printer::shift(int c) {
  if (cb_[wpc::kShiftMode.offset] != kShiftMode) {
    control(c == kShiftUp ? kShift134Plain : kShift133Plain, 0);
    return;
  }
  if (c == kShiftUp) {
    if (g_print.shift_down) {
      control(kEnd133, 0);
      g_print.shift_down = false;
    } else {
      control(kStart134, 0);
      g_print.shift_up = true;
    }
  } else if (g_print.shift_up) {
    control(kEnd134, 0);
    g_print.shift_up = false;
  } else {
    control(kStart133, 0);
    g_print.shift_down = true;
  }
}

// Strikes the character twice, one unit apart, and still advances as far as one character at pitch
// h. With h 13 the strikes advance 1 and 11 units, together the 12 of a single strike.
void Printer::bold_strike(int c) {
  const int h = param(kLinePitch);
  pitch(2);
  put(c);
  pitch(h - 1);
  put(c);
  pitch(h);
}

// Language 1 has no underline or bold of its own: both are struck over
// with the pitch command (ESC US n advances n - 1 units).
void Printer::print(int c) {
  if (language() != kOverstrikeLanguage) {
    put(c);
    return;
  }
  const int h = param(kLinePitch);
  const bool words = cb_[wpc::kWordUnderline.offset] != 0;
  // In word mode blanks stay without an underscore, which is why words is tested again in the
  // branches below.
  const bool under = cb_[wpc::kUnderlineActive.offset] != 0 || words;
  const bool heavy = cb_[wpc::kBoldActive.offset] != 0;
  const bool blank = c == code::kBlank;
  if (!under && !heavy) {
    put(c);
  } else if (under && heavy && g_print.body) {
    if (!blank) {
      // Pitch 1 advances nothing, so the character and its underscore land on the same spot. The
      // second pair starts one unit further on for the bold effect, and the four strikes advance
      // 0, 0, 1 and h - 2 units, the h - 1 of a normal character.
      pitch(1);
      put(c);
      put(kUnderscore);
      pitch(2);
      put(c);
      pitch(h - 1);
      put(kUnderscore);
      pitch(h);
    } else if (words) {
      put(c);
    } else {
      bold_strike(kUnderscore);
    }
  } else if (under && !heavy && g_print.body && c != kUnderscore) {
    if (!blank) {
      pitch(1);
      put(c);
      pitch(h);
      put(kUnderscore);
    } else {
      put(words ? c : kUnderscore);
    }
  } else if (under && !heavy) {
    put(c);
  } else if (!blank) {
    bold_strike(c);
  } else {
    put(c);
  }
}

bool Printer::put_char(int c) {
  std::uint8_t& after_159 = cb_[wpc::kAfter159.offset];
  // Any other code or character between two 159s breaks the pair, so they count as an ordinary on
  // and off.
  if (c != kUnderline) after_159 = 0;
  switch (c) {
    case kPendingBlank:
      pending(1);
      return false;
    case kPageEnd:
      pending(1);
      page().status = kPageEnd;
      return true;
    case kShiftDown:
    case kShiftUp:
      pending(1);
      shift(c);
      return false;
    case kNoOutput:
      return false;
    case kShiftInOut:
      pending(1);
      put(g_print.shift_out_next ? kPrintShiftOut : kPrintShiftIn);
      g_print.shift_out_next = !g_print.shift_out_next;
      return false;
    case kBackspace:
      // Two columns are lost: the one the code occupies in the line and the one the print position
      // moves back.
      pending(2);
      put(kPrintBackspace);
      return false;
    case kBold: {
      pending(1);
      std::uint8_t& active = cb_[wpc::kBoldActive.offset];
      active = active != 0 ? 0 : 1;
      bold(active != 0);
      return false;
    }
    case kUnderline: {
      pending(1);
      std::uint8_t& active = cb_[wpc::kUnderlineActive.offset];
      active = active != 0 ? 0 : 1;
      underline(active != 0);
      // The second 159 has already undone the first one's toggle: active goes 0, 1, 0, while words
      // goes from 0 to 1. Another pair leads back to 0. Rearming both flags makes the next
      // character send its state afresh.
      if (after_159 == 1) {
        // Two in a row: underline words only (or no longer).
        std::uint8_t& words = cb_[wpc::kWordUnderline.offset];
        words = words != 0 ? 0 : 1;
        g_print.word_on_armed = g_print.word_off_armed = true;
        after_159 = 0;
      } else {
        after_159 = 1;
      }
      return false;
    }
    default:
      break;
  }
  if (is_blank_like(c)) c = code::kBlank;
  // Each switch disarms itself and arms the other, so a change is sent once per word: in "ab c"
  // underlining goes on before a, off before the blank and on before c.
  if (cb_[wpc::kWordUnderline.offset] != 0) {
    if (is_letter_or_digit(c)) {
      if (g_print.word_on_armed) {
        underline(true);
        g_print.word_on_armed = false;
        g_print.word_off_armed = true;
      }
    } else if (g_print.word_off_armed) {
      underline(false);
      g_print.word_off_armed = false;
      g_print.word_on_armed = true;
    }
  }
  print(c);
  return false;
}

void Printer::attrs_on() {
  g_print.body = true;
  if (cb_[wpc::kBoldActive.offset] != 0) bold(true);
  if (cb_[wpc::kUnderlineActive.offset] != 0) underline(true);
  // attrs_off() ended the shift at the printer but kept the flag, and calling shift() with the
  // same code starts it again.
  if (g_print.shift_up) shift(kShiftUp);
  if (g_print.shift_down) shift(kShiftDown);
}

void Printer::attrs_off() {
  if (cb_[wpc::kWordUnderline.offset] != 0) {
    // Both switches are armed again so that the first letter of the next line turns the underline
    // back on.
    g_print.word_on_armed = g_print.word_off_armed = true;
    underline(false);
  }
  g_print.body = false;
  // Only the printer is told. The active bytes keep their values, so attrs_on() can restore the
  // attributes for the next line's final part.
  if (cb_[wpc::kBoldActive.offset] != 0) bold(false);
  if (cb_[wpc::kUnderlineActive.offset] != 0) underline(false);
  if (cb_[wpc::kShiftMode.offset] == kShiftMode) {
    if (g_print.shift_down) control(kEnd133, 0);
    if (g_print.shift_up) control(kEnd134, 0);
  }
}

bool Printer::emit(int i) {
  if (!put_char(line_[i])) return true;
  std::uint8_t& state = cb_[wpc::kPageEndState.offset];
  // State 0 means the page end is met for the first time. put_char() has already set STATUS to
  // 130, which tells the caller to turn the page.
  if (state == 0) {
    // The IL program turns the page; the next call prints this segment
    // again and goes past the page end.
    put(kPrintReturn);
    state = 1;
    // A justified line may have changed the pitch, so the normal one is restored before control
    // leaves this function.
    pitch(param(kPitchValue) + 1);
    return false;
  }
  // The second arrival, after the page was turned. The status just set again is withdrawn, and the
  // code becomes 128, which prints nothing, so this line cannot stop here a third time.
  state = 0;
  page().status = 0;
  line_[i] = kPendingBlank;
  return true;
}

// Step 4: the bytes up to the end code; a blank-like byte right before it
// is not printed.
bool Printer::rest(int from) {
  for (int i = from; i < end_ && !ends_print_line(line_[i]); ++i) {
    if (is_blank_like(line_[i]) && (i + 1 == end_ || ends_print_line(line_[i + 1]))) continue;
    if (!emit(i)) return false;
  }
  return true;
}

void Printer::justified() {
  cb_[wpc::kPendingBlanks.offset] = 0;
  cb_[wpc::kTabSeen.offset] = 0;
  int seg = 0;
  while (seg < end_ && line_[seg] == code::kBlank) {
    put_char(code::kBlank);
    ++seg;
  }
  // The pointer always marks the segment about to be printed. After a page end the next call
  // starts from it, so the segments already finished are not repeated.
  core::slot_set(kRSlot, static_cast<std::uint16_t>(start_ + seg));
  int count = 0;
  for (;;) {
    count = 0;
    int i = seg;
    for (; i < end_ && !ends_segment(line_[i]); ++i) {
      if (is_counted(line_[i])) ++count;
      // A backspace puts two characters in one place, so together they need only one share of the
      // width.
      if (line_[i] == kBackspace) --count;
    }
    if (i == end_) break;
    // Set before the segment is printed so that the codes in front of the tab are counted: two
    // 157s there leave two pending blanks, which are printed just before the tab.
    if (line_[i] == code::kTab) cb_[wpc::kTabSeen.offset] = 1;
    for (int k = seg; k <= i; ++k) {
      std::uint8_t& blanks = cb_[wpc::kPendingBlanks.offset];
      if (line_[k] == code::kTab && cb_[wpc::kTabSeen.offset] != 0 && blanks != 0) {
        cb_[wpc::kTabSeen.offset] = 0;
        const int n = blanks;
        blanks = 0;
        for (int j = 0; j < n; ++j) (void)put_char(code::kBlank);
      }
      if (!emit(k)) return;
    }
    seg = i + 1;
    core::slot_set(kRSlot, static_cast<std::uint16_t>(start_ + seg));
  }
  // The last segment: only it is justified.
  const int end_code = line_[end_];
  // Only a line broken by the layout is stretched. One ended by a hard return or another code
  // keeps the normal pitch.
  if (end_code == code::kSoftLineEnd && param(kJustify) != 0 && count != 0) {
    for (int k = end_ - 1; k >= seg; --k) {
      const int c = line_[k];
      if (is_code(c)) continue;
      if (!is_blank_like(c)) break;
      // Trailing blanks become end codes, so that rest() stops at the first of them, and they
      // leave the count, so that the last visible character reaches the margin. Codes among them
      // are passed over unchanged.
      line_[k] = static_cast<std::uint8_t>(end_code);
      if (is_counted(c)) --count;
    }
    if (count > 0) {
      // The line buffer starts on a 256-byte page, so the low byte of the offset is the column.
      const int column = (start_ + seg) & 0xFF;
      // With margin 70, column 10 and pitch 12 the width is 720 units. For 55 characters that is
      // 13 each with 5 left over, so per_char is 14, as pitch n advances n - 1. The first five
      // characters get 15 and the other 50 get 14: 5 * 14 + 50 * 13 = 720.
      const int w = ((cb_[wpc::kRightMargin.offset] - column) * param(kPitchValue)) & 0xFFFF;
      const int per_char = w / count + 1;
      const int spare = w % count;
      // A pitch that does not fit its byte: the line is printed plainly.
      if (per_char + (spare != 0 ? 1 : 0) <= kMaxPitch) {
        attrs_on();
        param(kLinePitch) = static_cast<std::uint8_t>(per_char);
        int i = seg;
        if (spare != 0) {
          param(kLinePitch) = static_cast<std::uint8_t>(per_char + 1);
          pitch(param(kLinePitch));
          // Only counted bytes use up the spare units; codes between them are passed on as they
          // come. spare is less than count, so this loop ends before the trimmed blanks.
          for (int left = spare; left > 0 && i < end_; ++i) {
            const bool counted = is_counted(line_[i]);
            if (!emit(i)) return;
            if (counted) --left;
          }
          param(kLinePitch) = static_cast<std::uint8_t>(per_char);
        }
        pitch(param(kLinePitch));
        if (!rest(i)) return;
        attrs_off();
        return;
      }
    }
  }
  param(kLinePitch) = param(kPitchValue);
  attrs_on();
  if (!rest(seg)) return;
  attrs_off();
}

// The first pass prints the text and at the same time rewrites the line buffer into what the
// second pass prints. With 159 around cd in abcd, the buffer becomes two blanks, 157, two
// underscores, 157, and the second pass puts the underscores below cd.
void Printer::plain_pass(bool first) {
  bool printed_other = false;
  for (int i = 0; i < end_; ++i) {
    const int c = line_[i];
    if (first && c == kUnderline) {
      g_print.pass_char = g_print.pass_char == code::kBlank ? kUnderscore : code::kBlank;
      g_print.pass_needed = true;
      // 159 becomes another code because codes are skipped, which keeps the second pass in step
      // with the first.
      line_[i] = kBold;
      continue;
    }
    if (is_code(c)) continue;
    const int shown = is_blank_like(c) ? code::kBlank : c;
    put(shown);
    if (!first) continue;
    printed_other |= shown != code::kBlank;
    // Leading blanks, tabs, indent marks and a blank right before a soft line end stay as they
    // are, so an open underline does not run through them.
    const bool keep = (shown == code::kBlank && line_[i + 1] == code::kSoftLineEnd) || c == code::kTab ||
                      c == code::kIndentMark || !printed_other;
    if (!keep) line_[i] = g_print.pass_char;
  }
}

}  // namespace

void wpp_reset(Block& b) {
  g_print = PrintState{};
  // put_char() toggles these bytes, so they must start from 0 together with the global state.
  // Otherwise the next 157 or 159 would switch off what the printer no longer has on.
  b.set_u8(wpc::kUnderlineActive, 0);
  b.set_u8(wpc::kBoldActive, 0);
}

void wpp_pitch(Block& b) { Printer(b).control(kPitchSlot, param(kPitchValue) + 1); }

void wpp_spacing(Block& b) {
  int value = param(kSpacingValue) + 1;
  // Integer arithmetic rounds down: a spacing value of 1 gives 2 * 3 / 2 = 3, and a value of 2
  // gives 3 * 3 / 2 = 4.
  if (param(kLanguage) == kHalfStepLanguage) value = value * 3 / 2;
  Printer(b).control(kSpacingSlot, value);
}

void wpp_print_justified(Block& b) {
  Printer p(b);
  p.find_line();
  p.justified();
}

void wpp_print_line(Block& b) {
  Printer p(b);
  p.find_line();
  b.set_u8(wpc::kPendingBlanks, 0);
  b.set_u8(wpc::kTabSeen, 0);
  p.plain_pass(true);
  // Once a 159 has been met this stays true until the reset, so an underline left open at the end
  // of a line goes on below the next one.
  if (!g_print.pass_needed) return;
  p.put(kPrintReturn);
  const int column = core::slot_get(kRSlot) & 0xFF;
  // The return took the print head to the left edge, so blanks bring it to the line's starting
  // column, moved by the pass margin and the optional indent.
  const int blanks = column + param(kPassMargin) + (param(kIndentFlag) != 0 ? kIndentColumns : 0);
  for (int i = 0; i < blanks; ++i) p.put(code::kBlank);
  p.plain_pass(false);
}

}  // namespace interp::wp
