/*
 * Draws the screen model by sending the cells whose wanted look differs from the record in
 * shown_chars and shown_attrs, and tracks the terminal's cursor, attribute and character set to
 * leave out strings that would change nothing. Bytes gather in a buffer that flush() writes;
 * terminfo strings reach it through g_emitting, which must name the adapter before anything is
 * emitted. omt_init() builds the one adapter, after which omt_update() draws what is pending,
 * places the cursor and flushes. A plain run draws nothing and writes rows of text instead.
 */
#include "interp/term/omt_render.h"

#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "interp/core/runtime.h"
#include "interp/term/byte_source.h"
#include "interp/term/keyboard.h"
#include "interp/term/omt_adapter.h"
#include "interp/term/omt_key_store.h"
#include "interp/term/omt_terminfo.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"

namespace interp::term {

namespace {

constexpr int kStateBold = 1;  // not an attribute bit: the graphics bit never enters the state
constexpr std::uint8_t kShownBits = kAttrGraphics | kAttrDim | kAttrReverse | kAttrBlink;

// The terminfo key names, in the order of the key table of the keyboard.
constexpr std::array<const char*, 11> kEditKeyCaps = {"kcan",  "kcuu1", "kcud1", "kcub1", "kcuf1", "khome",
                                                      "kend",  "kich1", "kdch1", "kpp",   "knp"};
static_assert(40 + kEditKeyCaps.size() == static_cast<std::size_t>(kKeyStrings));

// Slow output: a short fixed busy pause after each byte.
void pause_briefly() {
  // volatile keeps the compiler from removing a loop whose result is not used.
  volatile int steps = 0;
  while (steps < 10000) steps = steps + 1;
}


std::unique_ptr<OmtAdapter> g_adapter;
int g_output_fd = 1;

// Tells draw() that the terminal already shows ch with attribute a. With a non-zero cookie an
// attribute cell, old or new, does not count as shown and is sent again. Outside colour mode two
// spaces match even when dim or blink differ, since these do not show on a space; graphics and
// reverse must still agree.
bool shows(const OmtAdapter& ad, int pos, unsigned char ch, std::uint8_t a) {
  const auto p = static_cast<std::size_t>(pos);
  const std::uint8_t shown = ad.screen.shown_attrs[p];
  if (ad.set.cookie != 0 && ((shown & kAttrCell) != 0 || (a & kAttrCell) != 0)) return false;
  if (ad.screen.shown_chars[p] == ch && (shown & kShownBits) == (a & kShownBits)) return true;
  constexpr std::uint8_t kSpaceBits = kAttrGraphics | kAttrReverse;
  return !ad.set.color_mode && ch == ' ' && ad.screen.shown_chars[p] == ' ' &&
         (shown & kSpaceBits) == (a & kSpaceBits);
}

}  // namespace

OmtAdapter* g_emitting = nullptr;

// tputs takes a plain function without an object, so the adapter is found through g_emitting; with
// none set the byte is dropped.
int OmtAdapter::put_from_tputs(int c) {
  if (g_emitting != nullptr) g_emitting->byte(static_cast<unsigned char>(c));
  return c;
}

bool OmtAdapter::active() const { return adapter_active() && initialised; }

void OmtAdapter::flush() {
  if (fill == 0) return;
  const std::size_t count = fill;
  // The buffer counts as empty from here on, so its bytes are also dropped when the adapter is not
  // active.
  fill = 0;
  if (!adapter_active()) return;
  sigset_t hold, old;
  sigemptyset(&hold);
  sigaddset(&hold, SIGUSR1);
  sigaddset(&hold, SIGCHLD);
  // Both signals wait until the buffer has gone out, so that their handlers do not run in the
  // middle of the writing; the old mask is put back at the end.
  sigprocmask(SIG_BLOCK, &hold, &old);
  const bool slow = (set.turbo & 1) != 0;
  std::size_t done = 0;
  while (done < count) {
    const std::size_t piece = slow ? 1 : count - done;
    const ssize_t put = ::write(fd, out.data() + done, piece);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;  // the terminal is gone; the output is dropped
    done += static_cast<std::size_t>(put);
    if (slow) pause_briefly();
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// acs_state is 1 for on, 0 for off and -1 for unknown; -1 equals neither wish, so the string is
// sent again after the state was lost.
void OmtAdapter::set_acs(bool on) {
  if (!set.alt_charset) return;
  if (acs_state == (on ? 1 : 0)) return;
  emit(on ? caps.smacs : caps.rmacs);
  acs_state = on ? 1 : 0;
}

// Attribute state: reverse, blink and dim bits, and kStateBold for the full
// intensity of every cell that is not dim; 0 is the terminal's plain state
// after sgr0.
static int attr_state_of(std::uint8_t a) {
  // A plain cell gives kStateBold and a dim one keeps its dim bit, so the result is not 0. After
  // reset_to_normal() has set state 0, the next set_attr() therefore sends its strings again.
  const int bits = a & (kAttrDim | kAttrReverse | kAttrBlink);
  return (bits & kAttrDim) != 0 ? bits : bits | kStateBold;
}

void OmtAdapter::set_attr(int bits) {
  bits = attr_state_of(static_cast<std::uint8_t>(bits));
  if (attr_state == bits) return;
  const bool rev = (bits & kAttrReverse) != 0;
  const bool blink = (bits & kAttrBlink) != 0;
  const bool dim = (bits & kAttrDim) != 0;
  if (caps.sgr != nullptr) {
    const bool acs = acs_state == 1;
    // sgr replaces all attributes at once; its parameters are standout, underline, reverse, blink,
    // dim, bold, blank, protect and alternate character set. The last is passed on so that an
    // active graphics set stays on.
    emit(ti_param(caps.sgr, 0L, 0L, static_cast<long>(rev), static_cast<long>(blink), static_cast<long>(dim),
               static_cast<long>(!dim), 0L, 0L, static_cast<long>(acs)));
  } else {
    emit(caps.sgr0);
    // sgr0 may end the alternate character set too, so it is recorded as off and set_acs() turns
    // it on again where a cell needs it.
    acs_state = set.alt_charset ? 0 : acs_state;
    if (rev) emit(caps.rev != nullptr ? caps.rev : caps.smso);
    if (blink) emit(caps.blink);
    emit(dim ? caps.dim : caps.bold);
  }
  attr_state = bits;
}

// Called before lines are scrolled, deleted or inserted, because a terminal may fill the line it
// opens with the current attribute.
void OmtAdapter::reset_to_normal() {
  if (attr_state == 0) return;
  emit(caps.sgr0);
  // Whether sgr0 also ended the alternate set depends on the terminal, so "on" becomes unknown.
  if (set.alt_charset && acs_state == 1) acs_state = -1;
  attr_state = caps.sgr0 != nullptr ? 0 : kUnknownAttr;
}

// Brings the terminal's cursor to row r, column c by the shortest way it finds: writing up to 5
// shown cells again, one or two cuf1 or cub1 steps, or cup. An unknown real_col equals no real
// column and rules out the first two, so the move then ends in cup and the position is known
// again.
void OmtAdapter::move(int r, int c) {
  if (r == real_row && c == real_col) return;
  if (r == real_row && real_col >= 0 && c > real_col && c - real_col <= 5) {
    // Writing the cells in between again is cheapest when none of them
    // changes an attribute or the character set.
    bool same = true;
    for (int i = real_col; i < c && same; ++i) {
      const auto p = static_cast<std::size_t>(r * kOmtCols + i);
      const std::uint8_t a = screen.shown_attrs[p];
      const bool acs = (a & kAttrGraphics) != 0 && set.alt_charset;
      // The cell must look the way the terminal would write it now, since no attribute string is
      // sent in this loop. A recorded character below 32, such as the 0 that omt_init() fills in,
      // cannot be written again.
      same = attr_state_of(a) == attr_state &&
             (!set.alt_charset || acs == (acs_state == 1)) && (set.cookie == 0 || (a & kAttrCell) == 0) &&
             screen.shown_chars[p] >= 32;
    }
    if (same) {
      for (int i = real_col; i < c; ++i) {
        const unsigned char ch = screen.shown_chars[static_cast<std::size_t>(r * kOmtCols + i)];
        byte(acs_state == 1 ? ch : screen.out_map[ch & 0x7F]);
      }
      real_col = c;
      return;
    }
  }
  if (set.console) set_acs(false);
  // 100 stands for an unknown column and is too far for single steps. When the cells cannot be
  // written again, going from column 10 to 12 gives 2 and two cuf1, while 10 to 13 gives 3 and
  // cup.
  const int dist = real_col >= 0 ? c - real_col : 100;
  if (r == real_row && dist > 0 && dist < 3 && caps.cuf1 != nullptr) {
    for (int i = 0; i < dist; ++i) emit(caps.cuf1);
  } else if (r == real_row && dist < 0 && dist > -3 && caps.cub1 != nullptr) {
    for (int i = 0; i < -dist; ++i) emit(caps.cub1);
  } else {
    emit(ti_param(caps.cup, static_cast<long>(r), static_cast<long>(c), 0L, 0L, 0L, 0L, 0L, 0L, 0L));
  }
  real_row = r;
  real_col = c;
  // With bit 1 of the cookie set, intensity and an active graphics set are sent again after the
  // move. The recorded states stay as they are, since the strings repeat what they say; an unknown
  // attribute counts as not dim.
  if (set.cookie != 0 && (set.cookie & 2) != 0) {
    const int bits = attr_state == kUnknownAttr ? 0 : attr_state;
    emit((bits & kAttrDim) != 0 ? caps.dim : caps.bold);
    if (acs_state == 1) emit(caps.smacs);
  }
}

// Chooses the look of an attribute cell itself. Without a cookie it loses reverse and, outside
// colour mode, takes over the terminal's current dim and blink, so that drawing it needs few
// attribute changes: after dim text without reverse it is dim too, and set_attr() sends nothing.
std::uint8_t OmtAdapter::cell_draw_attr(std::uint8_t a) const {
  if ((a & kAttrCell) == 0 || set.cookie != 0) return a;
  if (set.color_mode) return kAttrCell;
  const int state = attr_state == kUnknownAttr ? 0 : attr_state;
  return static_cast<std::uint8_t>(kAttrCell | (state & (kAttrDim | kAttrBlink)));
}

// Draws one cell whose attribute (own or carried) is a.
void OmtAdapter::draw(int pos, std::uint8_t a) {
  const int r = pos / kOmtCols;
  const int c = pos % kOmtCols;
  screen.settle_row_start(r);
  unsigned char ch = screen.chars[static_cast<std::size_t>(pos)];
  const bool attr_cell = (a & kAttrCell) != 0;
  if (attr_cell) {
    // When attribute cells are visible, protected ones show '*' and the others attr_char; a space
    // as attr_char hides both kinds.
    ch = ((a & kAttrProtected) != 0 && screen.attr_char != ' ') ? '*' : screen.attr_char;
    a = cell_draw_attr(a);
  }
  if ((a & kAttrBlank) != 0) {
    // A space goes out in place of the hidden character, and without the graphics bit it causes no
    // change of character set.
    ch = ' ';
    a &= static_cast<std::uint8_t>(~kAttrGraphics);
  }
  if (ch == 0) ch = ' ';
  if (shows(*this, pos, ch, a)) return;
  move(r, c);
  if (attr_cell && set.cookie != 0) {
    // The terminal shows the attribute in this cell: the cells up to the
    // next attribute cell take it on.
    set_attr(a);
    screen.shown_attrs[static_cast<std::size_t>(pos)] = a;
    screen.shown_chars[static_cast<std::size_t>(pos)] = ' ';
    // Nothing is sent for these cells: the terminal changes them itself, and the record follows so
    // that later compares start from the new look. Their graphics bit stays, as the attribute does
    // not change the character set.
    for (int i = pos + 1; i < kOmtLastCell; ++i) {
      const auto p = static_cast<std::size_t>(i);
      if (screen.attrs[p] != kNoAttr && (screen.attrs[p] & kAttrCell) != 0) break;
      screen.shown_attrs[p] = static_cast<std::uint8_t>((screen.shown_attrs[p] & kAttrGraphics) |
                                                         (a & (kAttrDim | kAttrReverse | kAttrBlink)));
    }
    // The attribute string takes up columns of its own, so the cursor's column is no longer known.
    real_col = kUnknownCol;
    return;
  }
  set_attr(attr_cell ? (a & ~kAttrReverse) : a);
  const bool graphic = (a & kAttrGraphics) != 0;
  // This follows set_attr(), whose strings may have switched the alternate set off.
  set_acs(graphic);
  // With the alternate set on the character goes out as it is; otherwise out_map translates its
  // low 7 bits.
  byte(acs_state == 1 ? ch : screen.out_map[ch & 0x7F]);
  screen.shown_chars[static_cast<std::size_t>(pos)] = ch;
  screen.shown_attrs[static_cast<std::size_t>(pos)] = a;
  // Terminals differ in whether the cursor wraps or waits after the last column, so the next
  // move() has to use cup.
  if (++real_col >= kOmtCols) real_col = kUnknownCol;
}

// Compares the whole model with the record and lets draw() send the differences. A cell with
// kNoAttr takes the attribute carried from the cells before it, also across rows: if column 3 sets
// reverse and columns 4 to 9 hold kNoAttr, these are drawn in reverse.
void OmtAdapter::full_compare() {
  std::uint8_t carried = 0;
  for (int r = 0; r < kOmtRows; ++r) {
    const int start = r * kOmtCols;
    if (screen.attrs[static_cast<std::size_t>(start)] == kNoAttr) {
      // Skipped whole; the attribute carried on is the last one in the row.
      for (int i = start; i < start + kOmtCols && i < kOmtLastCell; ++i)
        if (screen.attrs[static_cast<std::size_t>(i)] != kNoAttr)
          carried = screen.attrs[static_cast<std::size_t>(i)] & kAttrField;
      continue;
    }
    for (int i = start; i < start + kOmtCols && i < kOmtLastCell; ++i) {
      const std::uint8_t a = screen.attrs[static_cast<std::size_t>(i)];
      if (a != kNoAttr) carried = a & kAttrField;
      draw(i, a == kNoAttr ? carried : a);
    }
  }
}

// Clears the terminal and sets the record to match. Attributes and character set go back to plain
// first, so that the clear does not fill the screen with the current look. The model is not
// touched: a caller that wants its contents back sets full_update, as scroll_up() and omt_redraw()
// do.
void OmtAdapter::clear_real() {
  if (caps.sgr0 != nullptr) {
    emit(caps.sgr0);
    attr_state = 0;
  }
  if (set.alt_charset) {
    emit(caps.rmacs);
    acs_state = 0;
  }
  emit(caps.clear);
  screen.shown_chars.fill(' ');
  screen.shown_attrs.fill(0);
  real_row = real_col = 0;
  // Neither 0 nor 1 equals -1, so status_draw() does not take the line as already drawn.
  status_drawn = -1;
  // The clear blanked a status row; the terminal's own line keeps its text.
  if (set.status_row >= 0) status_text_showing = false;
}

void OmtAdapter::write_rows(int rows) {
  std::string text;
  std::size_t kept = 0;  // the text up to the end of the last row that is not empty
  for (int r = 0; r < rows; ++r) {
    const std::string row = screen.row_text(r);
    text += row;
    text += '\n';
    if (!row.empty()) kept = text.size();
  }
  // Empty rows at the end are cut off but those in between stay: rows "A", "", "B", "" give
  // "A\n\nB\n", and an empty screen gives nothing.
  text.resize(kept);
  write_text(text);
}

namespace {
// The errno of the first text that did not arrive whole.
int g_text_write_error = 0;
}  // namespace

// What the file or pipe does not take is dropped and the program runs on;
// the first failure is kept, for the exit status (shutdown.cc).
void OmtAdapter::write_text(const std::string& text) const {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, so ENOSPC stands in for it and the failure is still
      // reported.
      if (g_text_write_error == 0) g_text_write_error = put < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
}

void OmtAdapter::scroll_up() {
  if (plain) {
    // The row that leaves the screen, blank or not.
    write_text(screen.row_text(0) + "\n");
  }
  if (!active()) return;
  reset_to_normal();
  // Without dl1 the terminal cannot take out its top line, so it is cleared and the next
  // omt_update() draws the whole model again.
  if (caps.dl1 == nullptr) {
    screen.full_update = true;
    clear_real();
    return;
  }
  move(0, 0);
  emit(caps.dl1);
  if (set.status_enabled && set.status_row >= kOmtRows && caps.il1 != nullptr) {
    move(kOmtRows - 1, 0);
    emit(caps.il1);
  }
  // Terminals differ in where deleting or inserting a line leaves the cursor's column.
  real_col = kUnknownCol;
}

void OmtAdapter::delete_line(int row) {
  if (!active()) return;
  reset_to_normal();
  move(row, 0);
  emit(caps.dl1);
  real_col = kUnknownCol;
}

void OmtAdapter::insert_line(int row) {
  if (!active()) return;
  reset_to_normal();
  move(row, 0);
  emit(caps.il1);
  real_col = kUnknownCol;
}

void OmtAdapter::erase_eol(int row, int col) {
  // A status row inside the screen is left alone, since el would wipe the status text.
  if (!active() || (set.status_enabled && row == set.status_row)) return;
  move(row, col);
  emit(caps.el);
  for (int c = col; c < kOmtCols; ++c) {
    const auto p = static_cast<std::size_t>(row * kOmtCols + c);
    screen.shown_chars[p] = ' ';
    screen.shown_attrs[p] = 0;
  }
}

// Shows or blanks the status line. Mode 1 shows text if the program lit the line or the keyboard
// is locked, and blanks it otherwise; mode 0 blanks it in either case. With force set, a line that
// is already as wanted is not skipped.
void OmtAdapter::status_draw(int mode, bool force) {
  if (!active() || !set.status_enabled) return;
  const bool lit = screen.status_shown || screen.keyboard_lock;
  const int want = mode == 1 && lit ? 1 : 0;
  std::string textline(screen.status.begin(), screen.status.end());
  // The lock text covers the last 10 columns: 70 to 79 for a width of 80. The width must be at
  // least 10 and must not go beyond the end of the status text.
  if (screen.keyboard_lock) textline.replace(static_cast<std::size_t>(set.status_width) - 10, 10, kLockText);
  if (!force && want == status_drawn && (want == 0 || textline == status_drawn_text)) return;
  status_drawn = want;
  status_drawn_text = textline;
  // A status line that is not shown is only recorded: a terminal whose
  // status line the program never lit keeps what it shows there (its
  // window title, say). Only text of ours is blanked again.
  if (want == 0 && !status_text_showing) return;
  status_text_showing = want == 1;
  if (want == 1 && set.status_row < 0) own_status_line_used = true;
  const int width = set.status_width < kOmtCols ? set.status_width : kOmtCols;
  // A status_row of 0 or more is an ordinary row reached by cursor movement; a negative one means
  // the terminal's own status line, entered with tsl and left with fsl.
  if (set.status_row >= 0) {
    // With a cookie the attribute strings take up columns themselves, so the text is sent from
    // column 0 instead of 1.
    move(set.status_row, set.cookie != 0 ? 0 : 1);
    emit(caps.sgr0);
    if (want == 1) emit(caps.smso);
    for (int i = 0; i < width; ++i)
      byte(want == 1 ? screen.out_map[textline[static_cast<std::size_t>(i)] & 0x7F] : ' ');
    emit(caps.sgr0);
    real_col = kUnknownCol;
  } else {
    emit(ti_param(caps.tsl, 1L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L));
    if (set.status_escapes && mode == 1 && !set.status_invert) emit(caps.smso);
    if (set.cookie == 0) byte(' ');
    for (int i = 0; i < width; ++i)
      byte(want == 1 ? screen.out_map[textline[static_cast<std::size_t>(i)] & 0x7F] : ' ');
    emit(caps.fsl);
    real_col = kUnknownCol;
  }
  // The strings above went out without set_attr(), so its record no longer holds.
  attr_state = kUnknownAttr;
}

// ---- the interface ----

OmtAdapter* omt_adapter() { return g_adapter.get(); }
OmtScreen* omt_screen_model() { return g_adapter ? &g_adapter->screen : nullptr; }
// Without an adapter the caller gets default settings. A reference to an adapter's settings ends
// with that adapter, so it must not be kept across omt_init() or omt_forget().
const OmtSettings& omt_settings() {
  static const OmtSettings none;
  return g_adapter ? g_adapter->set : none;
}

// Kept outside the adapter too, so that a descriptor set before omt_init() is used by the adapter
// built there.
void omt_set_output_fd(int fd) {
  g_output_fd = fd;
  if (g_adapter) g_adapter->fd = fd;
}

void omt_forget() {
  g_emitting = nullptr;
  // The keyboard was given pointers into key_texts, so they are withdrawn before the adapter frees
  // the strings.
  kbd_set_key_strings({});
  g_adapter.reset();
}

// Builds a new adapter in place of an old one. Returns 0 when it is ready, 1 when there is no
// memory and 2 when the configuration fails; after a failure no adapter is left.
int omt_init() {
  g_adapter.reset();
  std::unique_ptr<OmtAdapter> ad(new (std::nothrow) OmtAdapter);
  if (!ad) return 1;
  ad->fd = g_output_fd;
  ad->plain = core::g_settings.plain_output;
  g_adapter = std::move(ad);
  OmtAdapter& a = *g_adapter;
  g_emitting = &a;
  if (g_port_flags.console && on_console() == 1) a.set.console = true;
  const char* v = nullptr;
  // The default 6 has bit 0 clear, so flush() writes as much as it can at once; OMT_TURBO=7 sets
  // that bit and asks for single bytes with pauses.
  a.set.turbo = 6;
  if (env_set("OMT_TURBO", &v)) a.set.turbo = std::atoi(v);
  if (omt_configure() != 0) {
    g_emitting = nullptr;
    g_adapter.reset();
    return 2;
  }
  for (int i = 0; i < 40; ++i) {
    char capname[8];
    std::snprintf(capname, sizeof capname, "kf%d", i + 1);
    const char* s = cap(capname);
    a.key_texts[static_cast<std::size_t>(i)] = s != nullptr ? s : "";
  }
  for (std::size_t i = 0; i < kEditKeyCaps.size(); ++i) {
    const char* s = cap(kEditKeyCaps[i]);
    // Slots 40 to 50 follow the function keys. The first, kcan, falls back to the CAN byte 0x18;
    // the others stay empty when the terminal has no such key.
    a.key_texts[40 + i] = s != nullptr ? s : (i == 0 ? "\x18" : "");
  }
  // The pointers are taken after the last text is assigned, because an assignment may move a
  // string's characters. A null pointer marks a key without a string.
  for (std::size_t i = 0; i < a.key_texts.size(); ++i)
    a.key_ptrs[i] = a.key_texts[i].empty() ? nullptr : a.key_texts[i].c_str();
  kbd_set_key_strings(a.key_ptrs);
  // xmc is the number of columns an attribute change takes up on the screen. A non-zero value also
  // overrides the turbo setting from the environment.
  a.set.cookie = num_cap("xmc", 0);
  if (a.set.cookie != 0) a.set.turbo = 0;
  a.screen.turbo = a.set.turbo;

  a.screen.reset();
  // draw() turns a 0 into a space before it compares, so no cell recorded as 0 passes for already
  // shown.
  a.screen.shown_chars.fill(0);
  a.screen.shown_attrs.fill(0);
  a.real_row = a.real_col = 0;
  // active() is false until this is set, so it comes before the reset string and the first clear.
  // The reset string goes out first, as it may itself change the screen and the modes.
  a.initialised = true;
  if (a.active()) a.emit(a.caps.rs2);
  a.screen.active = adapter_active();
  a.screen.clear_screen();
  a.screen.state = omt_put_char;
  return 0;
}

void omt_update() {
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr) return;
  g_emitting = ad;
  if (ad->active()) {
    if (ad->screen.full_update) {
      // Cleared before the compare, so that a request raised during it would stay pending.
      ad->screen.full_update = false;
      ad->full_compare();
    }
    // Drawing leaves the cursor behind the last cell sent, so the program's position is restored
    // last.
    ad->move(ad->screen.row, ad->screen.col);
  }
  ad->flush();
}

void omt_refresh() {
  if (OmtAdapter* ad = g_adapter.get()) ad->screen.full_update = true;
  omt_update();
}

// Unlike omt_refresh(), which compares with the record, this clears the terminal first and so also
// repairs a screen that something else has written over.
void omt_redraw() {
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr) return;
  if (!ad->active()) {
    omt_transmit_screen_now();
    return;
  }
  g_emitting = ad;
  ad->clear_real();
  ad->screen.full_update = true;
  ad->status_draw(1, true);
  omt_update();
}

// Sends the model as one stream of control codes and text, straight to the descriptor and not
// through the buffer, so it also works while the adapter is not active. An attribute cell becomes
// ESC ! and its field bits; 0x0e and 0x0f mark the start and end of graphics.
void omt_transmit_screen_now() {
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr) return;
  const OmtScreen& s = ad->screen;
  std::string w = "\x1bK";
  bool lines = false;
  for (int r = 0; r < kOmtRows; ++r) {
    // The last row stops one column early, so that the character in the corner does not make the
    // receiver scroll.
    const int end = r == kOmtRows - 1 ? kOmtCols - 1 : kOmtCols;
    int c = 0;
    for (; c < end; ++c) {
      const auto p = static_cast<std::size_t>(r * kOmtCols + c);
      const std::uint8_t a = s.attrs[p];
      if (a == kNoAttr) break;
      if ((a & kAttrCell) != 0) {
        w += "\x1b!";
        w += static_cast<char>(a & kAttrField);
        continue;
      }
      const bool graphic = (a & kAttrGraphics) != 0;
      if (graphic != lines) w += graphic ? '\x0e' : '\x0f';
      lines = graphic;
      w += static_cast<char>(s.chars[p] == 0 ? ' ' : s.chars[p]);
    }
    // A row ends at its first cell without an attribute. A row filled to its end gets no CR LF,
    // which would come on top of the receiver's own wrap.
    if (c < end && r < kOmtRows - 1) w += "\r\n";
  }
  w += "\x1bX";
  // Row and column are sent with 32 added, which keeps them out of the control codes: row 5 goes
  // out as 37, '%'.
  w += static_cast<char>(s.row + 32);
  w += "\x1bY";
  w += static_cast<char>(s.col + 32);
  if (lines) w += '\x0f';
  std::size_t done = 0;
  while (done < w.size()) {
    const ssize_t put = ::write(ad->fd, w.data() + done, w.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
}

void omt_keyboard_lock() {
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr) return;
  g_emitting = ad;
  ad->screen.keyboard_lock = true;
  ad->status_draw(1, false);
  ad->flush();
}

void omt_keyboard_unlock() {
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr) return;
  g_emitting = ad;
  // Once the lock is gone, status_draw() shows the program's text again if status_shown is set and
  // blanks the line if not.
  ad->screen.keyboard_lock = false;
  ad->status_draw(1, false);
  ad->flush();
}

void omt_status_off() {
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr) return;
  g_emitting = ad;
  ad->screen.status_shown = false;
  // Mode 1 still blanks the line here because status_shown is now false, unless a keyboard lock
  // keeps it lit.
  if (ad->set.status_allowed) ad->status_draw(1, true);
  ad->flush();
}

// Makes the next set_attr() and set_acs() send their strings whatever was recorded before; the
// cursor record stays.
void omt_reset_render_state() {
  if (OmtAdapter* ad = g_adapter.get()) {
    ad->attr_state = kUnknownAttr;
    ad->acs_state = -1;
  }
}

// Leaves the terminal with plain attributes and the cursor on a fresh line. The adapter itself
// stays, with the model's state set to omt_state_output; a plain run writes the rows still on the
// screen here.
void omt_suspend_adapter() {
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr || !ad->initialised) return;
  g_emitting = ad;
  if (ad->active()) {
    if (ad->set.alt_charset) {
      ad->emit(ad->caps.rmacs);
      ad->acs_state = 0;
    }
    ad->status_draw(0, true);
    // dsl is sent only if text of ours has been on the terminal's own status line, so a title it
    // held before is not removed.
    if (ad->set.status_enabled && ad->set.status_row < 0 && ad->own_status_line_used) ad->emit(ad->caps.dsl);
    // The line ends below the program's last cursor position and below
    // every row it drew (an end inside a field leaves the cursor above rows
    // drawn before), not below a status row drawn at the bottom of the
    // terminal (which would scroll).
    const int row = ad->screen.row;
    const int last = std::max(row, ad->screen.last_drawn_row());
    // With the cursor on row 5 and row 9 the last one drawn, this goes to row 9, column 0, and the
    // newline leads to row 10. A cursor already on the lowest row keeps its column.
    ad->move(last, last == row ? ad->screen.col : 0);
    ad->emit(ad->caps.sgr0);
    ad->byte('\n');
    ad->byte('\r');
  }
  ad->flush();
  if (ad->plain) ad->write_rows(kOmtRows);
  ad->screen.state = omt_state_output;
}

// Turns a run that drew on a terminal into one that writes text. Without an adapter only the
// settings change, and a later omt_init() takes plain_output from them.
void omt_start_plain_output() {
  core::g_settings.plain_output = true;
  core::g_settings.emulation = false;
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr) return;
  ad->fill = 0;       // drawing meant for the terminal
  ad->plain = false;  // the blanking below writes nothing
  OmtScreen& s = ad->screen;
  const int row = s.row, col = s.col;
  const auto tabs = s.tabs;
  s.clear_screen();
  // The cursor and tab stops are put back after the clear, so that the program's next output
  // continues at the same place.
  s.row = row;
  s.col = col;
  s.tabs = tabs;
  s.active = false;
  ad->plain = true;
}

int omt_text_write_error() { return g_text_write_error; }

void omt_flush() {
  if (OmtAdapter* ad = g_adapter.get()) ad->flush();
}

void omt_queue_input(std::span<const unsigned char> bytes) {
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr || !ad->active()) return;
  // Whole replies only, and never beyond the ring: a flood of requests
  // costs nothing but the replies that do not fit.
  if (static_cast<std::size_t>(kbd_typeahead_count()) + bytes.size() > kTypeAheadBytes) return;
  for (const unsigned char b : bytes) (void)kbd_typeahead_put(b);
}

void omt_queue_input(const unsigned char* bytes, std::size_t count) {
  omt_queue_input(std::span<const unsigned char>(bytes, count));
}

// There is one saved screen, so a second save replaces the first.
void omt_save_screen() {
  OmtScreen* s = omt_screen_model();
  if (s == nullptr) return;
  std::copy_n(s->chars.begin(), kOmtLastCell, s->saved_chars.begin());
  std::copy_n(s->attrs.begin(), kOmtLastCell, s->saved_attrs.begin());
  s->saved_row = s->row;
  s->saved_col = s->col;
}

void omt_restore_screen() {
  OmtScreen* s = omt_screen_model();
  if (s == nullptr) return;
  // The copies leave shown_chars and shown_attrs alone, as the terminal still shows the screen
  // from before; a later full compare finds the differences.
  std::copy_n(s->saved_chars.begin(), kOmtLastCell, s->chars.begin());
  std::copy_n(s->saved_attrs.begin(), kOmtLastCell, s->attrs.begin());
  s->row = s->saved_row;
  s->col = s->saved_col;
  s->restore_marker();
}

unsigned char omt_map_input(unsigned char c) {
  const OmtAdapter* ad = g_adapter.get();
  return ad != nullptr ? ad->in_map[c] : c;
}

const unsigned char* omt_key_definition(int k, std::size_t* count) {
  *count = 0;
  const OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr) return nullptr;
  // k counts from 0 here, so 0 means key 1, while omt_define_pfk() and omt_delete_pfk() count from
  // 1. The pointer returned leads into the key store and must be used before the next change to
  // it.
  const std::span<const std::uint8_t> text = ad->keys.definition(k + 1);
  if (text.empty()) return nullptr;
  *count = text.size();
  return text.data();
}

int omt_define_pfk(int k, std::span<const std::uint8_t> text) {
  OmtAdapter* ad = g_adapter.get();
  // Without an adapter there is no store, which is reported like a full one.
  return ad != nullptr ? ad->keys.define(k, text) : OmtKeyStore::kFull;
}

void omt_delete_pfk(int k) {
  if (OmtAdapter* ad = g_adapter.get()) ad->keys.remove(k);
}

void omt_clear_pfks() {
  if (OmtAdapter* ad = g_adapter.get()) ad->keys.clear();
}

}  // namespace interp::term
