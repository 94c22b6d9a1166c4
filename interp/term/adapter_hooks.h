// What the output buffer, the keyboard, the broadcast display and the
// function-key loader need of the terminal adapter: its state function for
// written bytes, its screen update, its status line, its keyboard lock and
// cursor, the repaint of its screen and its programmed keys (bodies in
// omt_hooks.cc).
#pragma once

#include <cstddef>

namespace interp::term {

// Bytes (bit 7 cleared) for the adapter's screen model.
void omt_feed(const unsigned char* bytes, std::size_t count);
// Brings the real screen up to date with the model.
void omt_update_screen();
// The same after comparing the whole model with what is shown: before a key
// read and a DELAY, so that cells whose attributes changed without being
// drawn again are right on the screen while the program waits.
void omt_refresh_screen();
// With the adapter active, broadcasts go to its status line: it decides
// whether there is one, and it switches it off (the flushed output first).
// Start-up plugs these into the event hooks.
bool omt_has_status_line();
void omt_status_line_off();
// The adapter's keyboard lock (status line "KEYBD LOCK").
void omt_keyboard_lock(bool on);
// The cursor of the screen model.
void omt_cursor(int* row, int* col);
// The lowest row of the screen model that holds text, -1 when none does.
int omt_last_drawn_row();
// Redraws the real screen from the model.
void omt_repaint();
// Sends the screen model to a native terminal in t630 form.
void omt_transmit_screen();
// The adapter is in its normal state (no sequence half read).
bool omt_normal_state();
// The screen planes, kept while the idle lock owns the screen.
void omt_save_planes();
void omt_restore_planes();
// The 256-byte national input map applied to keys (identity without one).
unsigned char omt_input_map(unsigned char c);
// Definition of programmed function key k (0-39); count 0 when none.
const unsigned char* pfk_definition(int k, std::size_t* count);
// Programmed function key k (1-40) sends the count bytes from now on: 0,
// '3' for a key above 40, '4' when the key store is full (the key keeps its
// old string).
int pfk_define(int k, const unsigned char* text, std::size_t count);
// Every programmed function key loses its string.
void pfk_clear_all();

}  // namespace interp::term
