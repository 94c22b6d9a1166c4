// What the output buffer, the keyboard, the broadcast display and shutdown
// call of the terminal adapter (adapter_hooks.h, services.h): the model fed
// with every byte written to the user terminal, rendered when the adapter is
// active.
#include <unistd.h>

#include <cerrno>

#include "interp/core/services.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/omt_render.h"
#include "interp/term/output.h"
#include "interp/term/term_state.h"

namespace interp::term {

namespace {

// Before the adapter is set up, bytes for an active adapter go straight out.
void write_direct(const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t put = ::write(1, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
}

}  // namespace

void omt_feed(const unsigned char* bytes, std::size_t count) {
  OmtScreen* s = omt_screen_model();
  if (s == nullptr) {
    if (adapter_active()) write_direct(bytes, count);
    return;
  }
  s->active = adapter_active();
  s->feed(std::span(bytes, count));
}

void omt_update_screen() { omt_update(); }
void omt_refresh_screen() { omt_refresh(); }

// Bytes still in the output buffer reach the model before the status line
// changes under them.
void omt_status_line_off() {
  out_flush();
  omt_status_off();
}

bool omt_has_status_line() { return omt_settings().status_allowed; }

void omt_keyboard_lock(bool on) {
  if (on)
    interp::term::omt_keyboard_lock();
  else
    omt_keyboard_unlock();
}

void omt_cursor(int* row, int* col) {
  const OmtScreen* s = omt_screen_model();
  *row = s != nullptr ? s->row : 0;
  *col = s != nullptr ? s->col : 0;
}

int omt_last_drawn_row() {
  const OmtScreen* s = omt_screen_model();
  return s != nullptr ? s->last_drawn_row() : -1;
}

void omt_repaint() { omt_redraw(); }
void omt_transmit_screen() { omt_transmit_screen_now(); }

bool omt_normal_state() {
  const OmtScreen* s = omt_screen_model();
  return s == nullptr || !adapter_active() || s->state == omt_put_char;
}

void omt_save_planes() { omt_save_screen(); }
void omt_restore_planes() { omt_restore_screen(); }
unsigned char omt_input_map(unsigned char c) { return omt_map_input(c); }

const unsigned char* pfk_definition(int k, std::size_t* count) { return omt_key_definition(k, count); }
int pfk_define(int k, const unsigned char* text, std::size_t count) { return omt_define_pfk(k, {text, count}); }
void pfk_clear_all() { omt_clear_pfks(); }

}  // namespace interp::term
