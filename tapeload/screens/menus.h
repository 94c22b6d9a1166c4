// The menus of tapeload: the main menu "/CNVMAIN" (list, convert all,
// selective conversion, read the header again, choose the drive) and the
// selection menu "/CNVSEL". Each arms the ESC and ^X levels: ^X in it or in
// a dialogue it started shows it again, ESC in its own choice leaves it, ESC
// in a dialogue it started returns to it.
#pragma once

#include "tapeload/screens/app.h"

namespace tapeload {

// Runs the main menu until ESC in its choice.
void main_menu(App& app);
void selection_menu(App& app);

}  // namespace tapeload
