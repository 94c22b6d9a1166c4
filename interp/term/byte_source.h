// The lowest keyboard level: one byte from a port with the idle time-out,
// push-back and error handling, and the type-ahead ring through which the
// adapter and programmed function keys inject bytes. Key decoding
// (keyboard.h) and field input (field_input.h) read through it.
//
// A read that a signal interrupts gives the level above its turn through the
// wait hook (a stop asked for, messages, ended children), then reads again;
// the terminal layer itself knows nothing of that work.
#pragma once

#include <cstddef>
#include <string_view>

namespace interp::term {

inline constexpr std::size_t kTypeAheadBytes = 256;

// Appends bytes to the type-ahead ring. A byte beyond its room is refused
// with the bell and the ring keeps what it holds; false then.
bool kbd_typeahead_put(unsigned char c);
bool kbd_typeahead_put(std::string_view bytes);
int kbd_typeahead_count();
// The oldest byte of the ring, -1 when it is empty.
int kbd_typeahead_take();

// What a read does when a signal interrupts it, installed by the level
// above (start-up): it carries out a stop asked for (and then does not
// return), reaps ended children and, with show, handles the messages that
// arrived, broadcast texts included. True when it showed something: the
// read then starts again without looking at the idle time-out. Without a
// hook an interrupted read simply reads again.
using WaitHook = bool (*)(bool show);
void kbd_set_wait_hook(WaitHook hook);

// One byte from fd: the byte read ahead by the poll first, the idle
// time-out on the user terminal (the time-out reads as ^D), the adapter's
// input map; g_term.no_byte set and LF given when the read returned
// nothing. A read error ends the process.
int kbd_read_byte(int fd);
// The type-ahead ring first, then kbd_read_byte.
int kbd_next_byte(int fd);
// One byte from the current port with bit 7 cleared, NULs skipped, straight
// from the descriptor (no ring, no time-out, no broadcast texts shown).
void tty_read_raw(unsigned char* b);
// 1 when the user terminal is the host's console.
int on_console();

// 1 when a key is waiting on the current port, without waiting: a byte read
// here is kept and counts as waiting until the type-ahead is cleared.
int kbd_poll();
// The byte read ahead and the type-ahead ring dropped.
void term_clear_typeahead();

}  // namespace interp::term
