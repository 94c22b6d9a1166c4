// The masks of tapeload and the fields in their gaps: showing a mask (a
// mask that cannot be shown is fatal), finding its fields, and reading
// numbers, yes/no answers and texts there through the toolkit, with the
// dialogue levels armed around them (levels.h).
#pragma once

#include <string>
#include <vector>

namespace tapeload {

struct FieldPos {
  int row = 0;
  int col = 0;
};

// Draws the mask; "CannotDisplayMask" (fatal) when it has no record.
void show_mask(const char* name);
// The starts of the first `count` fields of the mask on the screen.
std::vector<FieldPos> field_starts(int count);

// A number from `min` to `max` in the field (the default shown and taken
// by Return when `show_default`); anything else beeps and is asked again.
int read_number(FieldPos at, int deflt, int min, int max, int width, const char* help, bool show_default);
// Yes or no after the "YN" prompt in the field.
bool read_yes_no(FieldPos at, const char* help);
// A text of at most `width` characters, the default shown; an empty answer
// is asked again unless `empty_ok`.
std::string read_text(FieldPos at, const std::string& deflt, int width, const char* help, bool empty_ok);

}  // namespace tapeload
