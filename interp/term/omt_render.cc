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
#include <vector>

#include "interp/core/runtime.h"
#include "interp/term/byte_source.h"
#include "interp/term/keyboard.h"
#include "interp/term/omt_key_store.h"
#include "interp/term/omt_terminfo.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"

#ifndef MOKAL_TERMINFO_DIRS
#define MOKAL_TERMINFO_DIRS ""
#endif

namespace interp::term {

namespace {

constexpr int kUnknownCol = -100;
constexpr int kUnknownAttr = 256;
constexpr int kStateBold = 1;  // not an attribute bit: the graphics bit never enters the state
constexpr std::uint8_t kShownBits = kAttrGraphics | kAttrDim | kAttrReverse | kAttrBlink;
constexpr const char* kLockText = "KEYBD LOCK";

// The terminfo key names, in the order of the key table of the keyboard.
constexpr std::array<const char*, 11> kEditKeyCaps = {"kcan",  "kcuu1", "kcud1", "kcub1", "kcuf1", "khome",
                                                      "kend",  "kich1", "kdch1", "kpp",   "knp"};
static_assert(40 + kEditKeyCaps.size() == static_cast<std::size_t>(kKeyStrings));

const char* cap(const char* name) { return ti_string(name); }
int num_cap(const char* name, int absent) { return ti_number(name, absent); }

// Slow output: a short fixed busy pause after each byte.
void pause_briefly() {
  volatile int steps = 0;
  while (steps < 10000) steps = steps + 1;
}

bool env_set(const char* name, const char** value) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == 0) return false;
  *value = v;
  return true;
}

// The terminfo strings the renderer uses, read once per configuration.
struct Caps {
  const char* cup = nullptr;
  const char* cuf1 = nullptr;
  const char* cub1 = nullptr;
  const char* clear = nullptr;
  const char* el = nullptr;
  const char* dl1 = nullptr;
  const char* il1 = nullptr;
  const char* sgr = nullptr;
  const char* sgr0 = nullptr;
  const char* smso = nullptr;
  const char* rev = nullptr;
  const char* blink = nullptr;
  const char* dim = nullptr;
  const char* bold = nullptr;
  const char* smacs = nullptr;
  const char* rmacs = nullptr;
  const char* enacs = nullptr;
  const char* tsl = nullptr;
  const char* fsl = nullptr;
  const char* dsl = nullptr;
  const char* civis = nullptr;
  const char* cnorm = nullptr;
  const char* cvvis = nullptr;
  const char* mc0 = nullptr;
  const char* mc4 = nullptr;
  const char* mc5 = nullptr;
  const char* rs2 = nullptr;
  int lines = 24;
  bool auto_margin = false;
};

}  // namespace

struct OmtAdapter final : OmtSink {
  OmtScreen screen;
  OmtSettings set;
  Caps caps;
  int fd = 1;
  bool initialised = false;

  std::array<unsigned char, kOmtOutBytes> out{};
  std::size_t fill = 0;
  std::array<unsigned char, 256> in_map{};

  int real_row = 0;
  int real_col = kUnknownCol;
  int attr_state = kUnknownAttr;
  int acs_state = -1;
  int status_drawn = -1;  // 0 blank, 1 text; -1 not drawn
  std::string status_drawn_text;
  // Text of ours shows on the status line; the terminal's own status line
  // (the window title, on most) has held text of ours.
  bool status_text_showing = false;
  bool own_status_line_used = false;
  // A run without a terminal: nothing is drawn, and each screen goes out as
  // lines of text when it is cleared, line by line as it scrolls, and at the
  // end.
  bool plain = false;

  OmtKeyStore keys;  // the programmed function keys (-240)
  std::array<std::string, kKeyStrings> key_texts;
  std::array<const char*, kKeyStrings> key_ptrs{};

  OmtAdapter() { screen.sink = this; }

  // ---- output ----
  void byte(unsigned char b) {
    if (fill == out.size()) flush();
    out[fill++] = b;
  }
  void text(const char* s) {
    if (s == nullptr) return;
    while (*s != 0) byte(static_cast<unsigned char>(*s++));
  }
  void emit(const char* s) {
    ti_put(s, &OmtAdapter::put_from_tputs);
  }
  static int put_from_tputs(int c);
  void flush();
  bool active() const;

  // ---- drawing ----
  void set_acs(bool on);
  void set_attr(int state_bits);
  void move(int r, int c);
  void draw(int pos, std::uint8_t carried);
  std::uint8_t cell_draw_attr(std::uint8_t a) const;
  void full_compare();
  void clear_real();
  void status_draw(int mode, bool force);
  void reset_to_normal();

  // ---- the sink ----
  void bell() override {
    if (active()) byte(7);
  }
  void draw_cell(int pos) override {
    if (!active() || pos >= kOmtLastCell) return;
    const std::uint8_t a = screen.attrs[static_cast<std::size_t>(pos)];
    draw(pos, a == kNoAttr ? screen.inherited(pos) : a);
  }
  void update() override {
    if (active()) omt_update();
  }
  void clear() override {
    if (plain) write_rows(kOmtRows);
    if (active()) clear_real();
  }
  // The first `rows` rows of the screen as text, up to the last one that is
  // not empty.
  void write_rows(int rows);
  void write_text(const std::string& text) const;
  void scroll_up() override;
  void delete_line(int row) override;
  void insert_line(int row) override;
  void erase_eol(int row, int col) override;
  void status_changed() override {
    status_draw(1, false);
    flush();
  }
  void cursor_shape(int shape) override {
    if (!active()) return;
    emit(shape == 0 ? caps.civis : shape == 1 ? caps.cnorm : caps.cvvis);
  }
  void printer(int op) override {
    if (!active()) return;
    emit(op == 0 ? caps.mc0 : op == 1 ? caps.mc5 : caps.mc4);
  }
  void printer_byte(unsigned char b) override {
    if (active()) byte(screen.out_map[b & 0x7F]);
  }
  void reply(std::span<const unsigned char> bytes) override { omt_queue_input(bytes); }
  void unknown_escape(unsigned char b) override {
    if (!active()) return;
    std::fprintf(stdout, "Escape-%02x ", b);
  }
  void reconfigure() override { (void)omt_configure(); }
  void direct_byte(unsigned char b) override {
    if (active()) byte(b);
  }
};

namespace {

std::unique_ptr<OmtAdapter> g_adapter;
OmtAdapter* g_emitting = nullptr;  // the adapter tputs writes into
int g_output_fd = 1;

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

int OmtAdapter::put_from_tputs(int c) {
  if (g_emitting != nullptr) g_emitting->byte(static_cast<unsigned char>(c));
  return c;
}

bool OmtAdapter::active() const { return adapter_active() && initialised; }

void OmtAdapter::flush() {
  if (fill == 0) return;
  const std::size_t count = fill;
  fill = 0;
  if (!adapter_active()) return;
  sigset_t hold, old;
  sigemptyset(&hold);
  sigaddset(&hold, SIGUSR1);
  sigaddset(&hold, SIGCHLD);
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
    emit(ti_param(caps.sgr, 0L, 0L, static_cast<long>(rev), static_cast<long>(blink), static_cast<long>(dim),
               static_cast<long>(!dim), 0L, 0L, static_cast<long>(acs)));
  } else {
    emit(caps.sgr0);
    acs_state = set.alt_charset ? 0 : acs_state;
    if (rev) emit(caps.rev != nullptr ? caps.rev : caps.smso);
    if (blink) emit(caps.blink);
    emit(dim ? caps.dim : caps.bold);
  }
  attr_state = bits;
}

void OmtAdapter::reset_to_normal() {
  if (attr_state == 0) return;
  emit(caps.sgr0);
  if (set.alt_charset && acs_state == 1) acs_state = -1;
  attr_state = caps.sgr0 != nullptr ? 0 : kUnknownAttr;
}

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
  if (set.cookie != 0 && (set.cookie & 2) != 0) {
    const int bits = attr_state == kUnknownAttr ? 0 : attr_state;
    emit((bits & kAttrDim) != 0 ? caps.dim : caps.bold);
    if (acs_state == 1) emit(caps.smacs);
  }
}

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
    ch = ((a & kAttrProtected) != 0 && screen.attr_char != ' ') ? '*' : screen.attr_char;
    a = cell_draw_attr(a);
  }
  if ((a & kAttrBlank) != 0) {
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
    for (int i = pos + 1; i < kOmtLastCell; ++i) {
      const auto p = static_cast<std::size_t>(i);
      if (screen.attrs[p] != kNoAttr && (screen.attrs[p] & kAttrCell) != 0) break;
      screen.shown_attrs[p] = static_cast<std::uint8_t>((screen.shown_attrs[p] & kAttrGraphics) |
                                                         (a & (kAttrDim | kAttrReverse | kAttrBlink)));
    }
    real_col = kUnknownCol;
    return;
  }
  set_attr(attr_cell ? (a & ~kAttrReverse) : a);
  const bool graphic = (a & kAttrGraphics) != 0;
  set_acs(graphic);
  byte(acs_state == 1 ? ch : screen.out_map[ch & 0x7F]);
  screen.shown_chars[static_cast<std::size_t>(pos)] = ch;
  screen.shown_attrs[static_cast<std::size_t>(pos)] = a;
  if (++real_col >= kOmtCols) real_col = kUnknownCol;
}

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
  if (!active() || (set.status_enabled && row == set.status_row)) return;
  move(row, col);
  emit(caps.el);
  for (int c = col; c < kOmtCols; ++c) {
    const auto p = static_cast<std::size_t>(row * kOmtCols + c);
    screen.shown_chars[p] = ' ';
    screen.shown_attrs[p] = 0;
  }
}

void OmtAdapter::status_draw(int mode, bool force) {
  if (!active() || !set.status_enabled) return;
  const bool lit = screen.status_shown || screen.keyboard_lock;
  const int want = mode == 1 && lit ? 1 : 0;
  std::string textline(screen.status.begin(), screen.status.end());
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
  if (set.status_row >= 0) {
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
  attr_state = kUnknownAttr;
}

// ---- the interface ----

OmtAdapter* omt_adapter() { return g_adapter.get(); }
OmtScreen* omt_screen_model() { return g_adapter ? &g_adapter->screen : nullptr; }
const OmtSettings& omt_settings() {
  static const OmtSettings none;
  return g_adapter ? g_adapter->set : none;
}

void omt_set_output_fd(int fd) {
  g_output_fd = fd;
  if (g_adapter) g_adapter->fd = fd;
}

void omt_forget() {
  g_emitting = nullptr;
  kbd_set_key_strings({});
  g_adapter.reset();
}

namespace {

// Where this installation keeps its own terminfo entries, below a root.
constexpr const char* kOwnTerminfo = "/share/mokal/terminfo";

// The installation this program file lies in: the folder above its bin/.
std::string program_root() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos || slash == 0) return "";
  const std::size_t up = exe.rfind('/', slash - 1);
  return up == std::string::npos ? "" : exe.substr(0, up);
}

// Reads the entry of name for the output descriptor, looking in OMT_TERMINFO
// when that names an existing path, else in the system's database, then in
// the entries installed beside the program (<root>/bin/mokal finds
// <root>/share/mokal/terminfo), then in those of the installation root KWE,
// and last in the build tree's.
bool read_entry(const char* name, int fd) {
  const char* dir = std::getenv("OMT_TERMINFO");
  std::vector<std::string> tries;
  if (dir != nullptr && *dir != 0 && ::access(dir, F_OK) == 0) {
    tries.emplace_back(dir);
  } else {
    // The database as the environment names it holds the entry nearly
    // always: the other places are looked for only when it does not.
    if (ti_load(name, fd)) return true;
    if (const std::string root = program_root(); !root.empty()) tries.push_back(root + kOwnTerminfo);
    tries.push_back(core::g_proc.root + kOwnTerminfo);
    const std::string own = MOKAL_TERMINFO_DIRS;
    for (std::size_t from = 0; from < own.size();) {
      const std::size_t colon = own.find(':', from);
      tries.push_back(own.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
      from = colon == std::string::npos ? own.size() : colon + 1;
    }
  }
  const char* before = std::getenv("TERMINFO");
  const std::string saved = before != nullptr ? before : "";
  for (const std::string& t : tries) {
    if (!t.empty()) ::setenv("TERMINFO", t.c_str(), 1);
    const bool r = ti_load(name, fd);
    if (!t.empty()) {
      if (before != nullptr)
        ::setenv("TERMINFO", saved.c_str(), 1);
      else
        ::unsetenv("TERMINFO");
    }
    if (r) return true;
  }
  return false;
}

// The translation file: sections ":name", lines "c=t" in hexadecimal.
void read_translation(OmtAdapter& ad, const char* section) {
  const std::string path = core::g_proc.root + "/config/omt/omt_lang";
  // Outside the data tree: the installation's settings.
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return;
  char line[128];
  bool inside = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strchr(line, '\n') == nullptr && !std::feof(f)) {
      // An over-long line: its rest is dropped, never read as a line of
      // its own.
      int ch;
      while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
      }
    }
    line[79] = 0;
    line[std::strcspn(line, "\r\n")] = 0;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == ':') {
      if (inside) break;
      inside = std::strcmp(p + 1, section) == 0;
      continue;
    }
    if (!inside || *p == '#' || *p == 0) continue;
    char* end = nullptr;
    const unsigned long c = std::strtoul(p, &end, 16);
    if (end == p || *end != '=') continue;
    const char* q = end + 1;
    const unsigned long t = std::strtoul(q, &end, 16);
    if (end == q) continue;
    ad.in_map[t % 256] = static_cast<unsigned char>(c % 128);
    ad.screen.out_map[c % 128] = static_cast<std::uint8_t>(t % 256);
  }
  std::fclose(f);
}

const char* find_acs(const char* acsc, char letter) {
  if (acsc == nullptr) return nullptr;
  for (const char* p = acsc; p[0] != 0 && p[1] != 0; p += 2)
    if (p[0] == letter) return p + 1;
  return nullptr;
}

}  // namespace

int omt_configure() {
  OmtAdapter& ad = *g_adapter;
  OmtSettings& set = ad.set;
  // Without a name the terminal is the one the terminal model takes then.
  const char* name = "t630";
  if (!env_set("OMT_TERM", &name)) (void)env_set("TERM", &name);
  set.term_name = name;
  if (!read_entry(name, ad.fd)) return 1;

  const char* v = nullptr;
  set.color_mode = (set.turbo & 8) != 0 && env_set("OMT_COLOR", &v) && std::strcmp(v, "1") == 0;
  ad.screen.attr_char = env_set("OMT_ATTR", &v) && std::strcmp(v, "1") == 0 ? '#' : ' ';
  set.status_type = 1;
  if (env_set("OMT_STATUSTYPE", &v) && (std::strcmp(v, "2") == 0 || std::strcmp(v, "0") == 0))
    set.status_type = v[0] - '0';
  set.status_invert = !env_set("OMT_STATUSINVERT", &v) || std::strcmp(v, "1") == 0;
  set.alt_charset = env_set("OMT_GRAPHICS", &v) && std::strcmp(v, "1") != 0;
  for (std::size_t i = 0; i < ad.in_map.size(); ++i) ad.in_map[i] = static_cast<unsigned char>(i);
  for (std::size_t i = 0; i < ad.screen.out_map.size(); ++i) ad.screen.out_map[i] = static_cast<std::uint8_t>(i);
  if (env_set("OMT_LANG", &v)) read_translation(ad, v);

  Caps& c = ad.caps;
  c = Caps{};
  c.cup = cap("cup");
  c.cuf1 = cap("cuf1");
  c.cub1 = cap("cub1");
  c.clear = cap("clear");
  c.el = cap("el");
  c.dl1 = cap("dl1");
  c.il1 = cap("il1");
  c.sgr = cap("sgr");
  c.sgr0 = cap("sgr0");
  c.smso = cap("smso");
  c.rev = cap("rev");
  c.blink = cap("blink");
  c.dim = cap("dim");
  c.bold = cap("bold");
  c.tsl = cap("tsl");
  c.fsl = cap("fsl");
  c.dsl = cap("dsl");
  c.civis = cap("civis");
  c.cnorm = cap("cnorm");
  c.cvvis = cap("cvvis");
  c.mc0 = cap("mc0");
  c.mc4 = cap("mc4");
  c.mc5 = cap("mc5");
  c.rs2 = cap("rs2");
  c.lines = num_cap("lines", 24);
  c.auto_margin = ti_flag("am");

  // Status line.
  set.status_allowed = set.status_enabled = false;
  set.status_row = c.lines - 1;
  set.status_width = 78;
  const bool own_line = ti_flag("hs") && c.tsl != nullptr && c.fsl != nullptr;
  if (set.status_type == 1 && own_line) {
    set.status_row = -1;
    set.status_allowed = set.status_enabled = true;
    set.status_width = num_cap("wsl", 78);
    if (set.status_width > kOmtCols) set.status_width = kOmtCols;
    set.status_escapes = ti_flag("eslok");
  } else if (set.status_type != 0 && c.lines >= 25) {
    set.status_allowed = set.status_enabled = true;
  }
  if (set.status_width < static_cast<int>(std::strlen(kLockText))) set.status_width = 78;
  ad.screen.status_allowed = set.status_allowed;
  ad.screen.status_below = set.status_enabled && set.status_row >= kOmtRows;

  // Line drawing: the terminal's characters, or "-|+" pieces.
  ad.screen.line_table = {'-', '|', '+', '+', '+', '+', '+', '+', '+', '+', '+'};
  if (set.alt_charset) {
    c.smacs = cap("smacs");
    c.rmacs = cap("rmacs");
    c.enacs = cap("enacs");
    if (c.smacs == nullptr || c.rmacs == nullptr) {
      set.alt_charset = false;
    } else {
      g_emitting = &ad;
      ad.emit(c.enacs);
      const char* acsc = cap("acsc");
      constexpr const char kLetters[kOmtLineTable + 1] = "qxnvwmlkjtu";
      for (int i = 0; i < kOmtLineTable; ++i)
        if (const char* ch = find_acs(acsc, kLetters[i]))
          ad.screen.line_table[static_cast<std::size_t>(i)] = *ch;
    }
  }
  return 0;
}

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
    a.key_texts[40 + i] = s != nullptr ? s : (i == 0 ? "\x18" : "");
  }
  for (std::size_t i = 0; i < a.key_texts.size(); ++i)
    a.key_ptrs[i] = a.key_texts[i].empty() ? nullptr : a.key_texts[i].c_str();
  kbd_set_key_strings(a.key_ptrs);
  a.set.cookie = num_cap("xmc", 0);
  if (a.set.cookie != 0) a.set.turbo = 0;
  a.screen.turbo = a.set.turbo;

  a.screen.reset();
  a.screen.shown_chars.fill(0);
  a.screen.shown_attrs.fill(0);
  a.real_row = a.real_col = 0;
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
      ad->screen.full_update = false;
      ad->full_compare();
    }
    ad->move(ad->screen.row, ad->screen.col);
  }
  ad->flush();
}

void omt_refresh() {
  if (OmtAdapter* ad = g_adapter.get()) ad->screen.full_update = true;
  omt_update();
}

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

void omt_transmit_screen_now() {
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr) return;
  const OmtScreen& s = ad->screen;
  std::string w = "\x1bK";
  bool lines = false;
  for (int r = 0; r < kOmtRows; ++r) {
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
    if (c < end && r < kOmtRows - 1) w += "\r\n";
  }
  w += "\x1bX";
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
  ad->screen.keyboard_lock = false;
  ad->status_draw(1, false);
  ad->flush();
}

void omt_status_off() {
  OmtAdapter* ad = g_adapter.get();
  if (ad == nullptr) return;
  g_emitting = ad;
  ad->screen.status_shown = false;
  if (ad->set.status_allowed) ad->status_draw(1, true);
  ad->flush();
}

void omt_reset_render_state() {
  if (OmtAdapter* ad = g_adapter.get()) {
    ad->attr_state = kUnknownAttr;
    ad->acs_state = -1;
  }
}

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
    if (ad->set.status_enabled && ad->set.status_row < 0 && ad->own_status_line_used) ad->emit(ad->caps.dsl);
    // The line ends below the program's last cursor position and below
    // every row it drew (an end inside a field leaves the cursor above rows
    // drawn before), not below a status row drawn at the bottom of the
    // terminal (which would scroll).
    const int row = ad->screen.row;
    const int last = std::max(row, ad->screen.last_drawn_row());
    ad->move(last, last == row ? ad->screen.col : 0);
    ad->emit(ad->caps.sgr0);
    ad->byte('\n');
    ad->byte('\r');
  }
  ad->flush();
  if (ad->plain) ad->write_rows(kOmtRows);
  ad->screen.state = omt_state_output;
}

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
  const std::span<const std::uint8_t> text = ad->keys.definition(k + 1);
  if (text.empty()) return nullptr;
  *count = text.size();
  return text.data();
}

int omt_define_pfk(int k, std::span<const std::uint8_t> text) {
  OmtAdapter* ad = g_adapter.get();
  return ad != nullptr ? ad->keys.define(k, text) : OmtKeyStore::kFull;
}

void omt_delete_pfk(int k) {
  if (OmtAdapter* ad = g_adapter.get()) ad->keys.remove(k);
}

void omt_clear_pfks() {
  if (OmtAdapter* ad = g_adapter.get()) ad->keys.clear();
}

}  // namespace interp::term
