// Reading screen files into screens and gadgets: one keyword per line,
// looked up in one table (screen_file.cc), after ${name} substitution.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "formpad/screen.h"

namespace formpad {

// An error while reading a screen file: the message shown in the pop-up and
// the exit status (2 or 3). status 0: no error.
struct ParseResult {
  int status = 0;
  std::string message;
};

// Reads every screen of the comma-separated -f list; a failure ends the
// program (253: no names or no memory, 1: a file cannot be opened, 2 or 3:
// an error in a file, after its pop-up).
void InitializeScreens(const char* list);
// Reads the current screen's file: 0, or 1 when it cannot be opened; any
// other error ends the program after its pop-up.
int ParseScreenFile();

// The reader behind ParseScreenFile: fills screen from in and reports an
// error instead of ending the program.
ParseResult parse_screen(per_screen& screen, std::FILE* in);
// A screen record as InitializeScreens sets it up.
void init_screen(per_screen& screen, std::string_view filename);

// A new gadget appended to the current screen; nullptr without memory.
gadget_list* CreateGadget();
// Sets the current screen's window; restarts the automatic button positions.
void screen_core(int x, int y, int w, int h);
// The up, down, left and right links of every focusable gadget.
void compute_focus_links(per_screen& screen);
bool is_focusable(const gadget_list& g);

// Reads a scrolling window's file whole; false when it cannot be read.
// Replaceable so that fuzzing never reads the host's files.
using SwinFileReader = bool (*)(const char* path, std::string& out);
bool read_whole_file(const char* path, std::string& out);
inline SwinFileReader read_swin_file = read_whole_file;

// Draws one row (from 1) or all rows (-1) of a scrolling window.
int display_swin(gadget_list* g, int line);

}  // namespace formpad
