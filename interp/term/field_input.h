// Input of fields: a line of text, a hidden line (a password), a number
// under a mask, and on them ENTER and EDIT of one field at the cursor: an
// alpha field read into a buffer, or a number read under an edit mask; EDIT
// shows the current value first and the user keeps or changes it. The keys
// come from keyboard.h (lines from the line editor when one is loaded).
//
// Alpha values are high-bit strings; reg is the buffer's register code whose
// pointer moves past the stored field, or -1. Every function leaves CHAR and
// LENGTH as the statement defines them.
#pragma once

#include <cstdint>
#include <string_view>

namespace interp::term {

// A line of at most max characters after the g_term.typed_count already in
// the line work string, stored as a high-bit string at dest (reg: the
// buffer's register code whose pointer moves, or -1); LENGTH.
int input_line(int max, std::uint8_t* dest, int reg);
// At most max characters into buf (NUL-terminated) from standard input, a
// '*' shown for each; their count.
int input_hidden(int max, char* buf);
// A number typed under the digit mask, read again until it fits.
void input_number(std::string_view mask, std::int64_t* value);

// ENTER: at most max characters into dest.
void enter_alpha(int max, std::uint8_t* dest, int reg);
// The current value as the start of the input: copied as 7-bit text into
// the line work string (at most max characters) and shown as a field.
void show_default(int max, const std::uint8_t* cur);
// EDIT (the IL statement): the value shown, the input continues after it.
void edit_alpha_plain(int max, std::uint8_t* cur, int reg);
// EDIT where the first key decides: CR keeps the value, DEL erases it and
// reads anew, BS takes its last character back, a printable key replaces it.
void edit_alpha(int max, std::uint8_t* cur, int reg);

// ENTER and EDIT of a number under an edit mask.
void enter_numeric(std::int64_t* value, std::string_view mask);
void edit_numeric(std::int64_t* value, std::string_view mask);

}  // namespace interp::term
