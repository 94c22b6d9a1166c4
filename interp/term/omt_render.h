// The terminal adapter's side that faces the real terminal: its settings
// from the OMT_ variables and the terminfo entry, the incremental drawing of
// the screen model with the cheapest cursor motion, the status line, the
// national maps, and taking the terminal back at shutdown. Everything is
// written through terminfo strings (setupterm, tparm, tputs).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "interp/term/omt_screen.h"

namespace interp::term {

inline constexpr std::size_t kOmtOutBytes = 2048;

// Settings (omt_configure, omt_init).
struct OmtSettings {
  std::string term_name;
  int turbo = 6;               // OMT_TURBO bits, 0 on magic-cookie terminals
  bool color_mode = false;     // OMT_COLOR=1 with turbo bit 8
  int status_type = 1;         // OMT_STATUSTYPE
  bool status_invert = true;   // OMT_STATUSINVERT
  bool alt_charset = false;    // OMT_GRAPHICS set to a value other than "1"
  bool console = false;        // Linux console: leave acs before addressing
  int cookie = 0;              // terminfo xmc
  bool status_allowed = false;
  bool status_enabled = false;
  int status_row = -1;         // screen row, or -1: the terminal's own status line
  int status_width = 78;
  bool status_escapes = false; // eslok
};

// The process's adapter: nullptr until omt_init succeeded.
struct OmtAdapter;
OmtAdapter* omt_adapter();
OmtScreen* omt_screen_model();
const OmtSettings& omt_settings();

// 0, 1 (out of memory) or 2 (no usable terminfo entry).
int omt_init();
// 0, or 1 when the terminfo entry was not found.
int omt_configure();
void omt_update();
void omt_refresh();
void omt_redraw();
void omt_transmit_screen_now();
void omt_keyboard_lock();
void omt_keyboard_unlock();
void omt_status_off();
void omt_reset_render_state();
void omt_suspend_adapter();
// Standard output has become a file of the process's own (a detached
// child's): from here the screen goes out there as text (plain output,
// the adapter off). What the model
// holds was the terminal's and is not written again; the cursor and tab
// stops stay where the program left them.
void omt_start_plain_output();
// The errno of the first screen text that plain output could not write
// whole (what it did not take is dropped); 0 while all arrived.
int omt_text_write_error();
void omt_flush();
// Replies of the adapter read as if typed; a reply that does not fit the
// type-ahead ring whole is dropped whole.
void omt_queue_input(std::span<const unsigned char> bytes);
void omt_queue_input(const unsigned char* bytes, std::size_t count);
void omt_save_screen();
void omt_restore_screen();
unsigned char omt_map_input(unsigned char c);
// The programmed definition of function key k (0-39); count 0 when none.
const unsigned char* omt_key_definition(int k, std::size_t* count);
// Function key k (1-40) sends `text` from now on: 0, or '3' for a key
// above 40, or '4' when the key store is full (the old string is kept).
// Without the adapter '4'.
int omt_define_pfk(int k, std::span<const std::uint8_t> text);
// Key k (1-40) loses its string; the strings behind it move down.
void omt_delete_pfk(int k);
// Every programmed key loses its string.
void omt_clear_pfks();

// Tests: where the adapter writes (descriptor 1 by default), and the
// adapter forgotten so that omt_init can run again.
void omt_set_output_fd(int fd);
void omt_forget();

}  // namespace interp::term
