// The interactive form: painting screens, switching between them, and the
// checks that run before the values are written.
#pragma once

#include "formpad/screen.h"

namespace formpad {

inline constexpr int kStackSize = 24;  // the empty bottom, the first screen, 22 more

// The frame, title or overlay of the current screen, then every gadget in
// its unfocused form. allow_clear false: a clearing screen is not cleared
// (a repaint over a pick list that has just closed).
void PaintScreen(bool allow_clear = true);
void screen_paint(bool allow_clear = true);
void display_field(const gadget_list* g);
// A block of save text; nothing for a missing block.
void do_atext(const save_text* block);

// Screen switches by an action text whose first character is dropped to
// get the screen name. A name no screen has, a return from the first
// screen or a push beyond the stack end the program with status 3 after
// their pop-up.
void DoGoToScreen(const char* s);
void DoSubScreen(const char* s);

// The required-field and date checks: 0 when all is well, 1 after showing
// the first problem (its screen current, the focus on the field).
int check_fields();

// Checks position i of the date text s (capacity bytes, "MM/DD/YYYY HH mm
// SS"), which it may rewrite; 0 valid, 1 invalid with *errmsg set. The
// month and day read at positions 0 and 3 are kept for position 10; they are
// forgotten at position 0, so every text starts afresh.
int check_date(char* s, int capacity, int i, const char** errmsg);
// The whole check of one DATE field text: 0 valid (possibly rewritten),
// else 1 with *errmsg set.
int check_date_text(char* s, int capacity, const char** errmsg);

inline constexpr const char* syntaxerr = "Syntax error in date field!";
inline constexpr const char* montherr = "Month out of range in date field!";
inline constexpr const char* dayerr = "Day out of range in date field!";

}  // namespace formpad
