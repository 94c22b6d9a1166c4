// The widgets that the command-line modes run: the pick list (-l), the
// progress bar (-t) and the interactive form (-f).
#pragma once

namespace formpad {

// The positional arguments: the first argument not beginning with '-' and
// all after it, ended by nullptr. A pick list gadget points it at its own
// argument vector (column, row, items).
inline char** largv = nullptr;

// Pick list on largv: the chosen item from 0, -2 (TAB) or -3 (cancel).
int do_list(int boxed, int csel);
// Progress bar at row y, wid columns wide, at curr of tot.
int do_therm(int y, int wid, int curr, int tot);
// The form on the screens read by InitializeScreens; its exit status.
int do_screen();

}  // namespace formpad
