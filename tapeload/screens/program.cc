#include "tapeload/screens/program.h"

#include "tapeload/screens/app.h"
#include "tapeload/screens/levels.h"
#include "tapeload/screens/menus.h"
#include "tio/tio.h"

namespace tapeload {
namespace {

constexpr int kEndedByUser = 0;
constexpr int kEndedByFailure = 1;

// Closes the tape at the end (a tape rewinds as it is closed). A failure
// there is shown like any other; the program ends all the same.
void close_tape(App& app) {
  try {
    tape_close(app.tape);
  } catch (const LevelJump&) {
  }
}

}  // namespace

int run_program(const char* device_path) {
  App app;
  if (device_path != nullptr) app.tape.path = device_path;
  int status = kEndedByUser;
  {
    // ESC anywhere outside a menu's own level ends the program.
    ArmedLevel esc(Level::kEsc);
    for (bool running = true; running;) {
      try {
        main_menu(app);
        running = false;
      } catch (const LevelJump& jump) {
        switch (jump.level) {
          case Level::kTop:
            if (!app.menu_active) {
              status = kEndedByFailure;
              running = false;
            }
            break;
          case Level::kCtrlX: break;
          case Level::kEsc:
          case Level::kEnd: running = false; break;
          case Level::kLost:
            status = kEndedByFailure;
            running = false;
            break;
        }
      }
    }
  }
  close_tape(app);
  return status;
}

}  // namespace tapeload
