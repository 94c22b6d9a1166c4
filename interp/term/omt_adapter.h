// The terminal adapter's state, shared by the drawing (omt_render.cc) and
// the settings read from the OMT_ variables and the terminfo entry
// (omt_settings.cc). Only these two files include it; the rest of the
// interpreter reaches the adapter through omt_render.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "interp/term/keyboard.h"
#include "interp/term/omt_key_store.h"
#include "interp/term/omt_render.h"
#include "interp/term/omt_screen.h"
#include "interp/term/omt_terminfo.h"

namespace interp::term {

inline constexpr int kUnknownCol = -100;
inline constexpr int kUnknownAttr = 256;
inline constexpr const char* kLockText = "KEYBD LOCK";

inline const char* cap(const char* name) { return ti_string(name); }
inline int num_cap(const char* name, int absent) { return ti_number(name, absent); }

inline bool env_set(const char* name, const char** value) {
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

// The adapter tputs writes into.
extern OmtAdapter* g_emitting;

}  // namespace interp::term
