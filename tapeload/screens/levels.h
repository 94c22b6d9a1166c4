// The dialogue levels of tapeload: the top level (the main menu, to which a
// fatal error returns), the ESC and ^X levels that each menu arms, and the
// ends of the program.
//
// The toolkit leaves a field through longjmp to its ESC or ^X jump buffer.
// tapeload's dialogues hold objects with destructors (the catalogue, the
// report, curses windows), which a longjmp would pass over; so every
// toolkit input runs through `guarded`, whose frame owns both jump buffers
// while the call lasts and turns a jump into a LevelJump exception. The
// exception unwinds to the level's catch, running every destructor between.
// Nothing else in tapeload throws, and no exception leaves the program's
// own code (main catches them all).
#pragma once

#include <csetjmp>

namespace tapeload {

enum class Level {
  kTop,    // back to the main menu; ends the program before the menu is shown
  kEsc,    // ESC: to the dialogue that armed the ESC level
  kCtrlX,  // ^X: likewise
  kEnd,    // the user chose to end the program
  kLost,   // the terminal gives no more keys: the program ends
};

struct LevelJump {
  Level level;
};

// Arms the ESC or ^X level for its lifetime: the key then jumps (throws)
// instead of being ignored. The arming before it comes back afterwards.
class ArmedLevel {
 public:
  explicit ArmedLevel(Level level);
  ~ArmedLevel();
  ArmedLevel(const ArmedLevel&) = delete;
  ArmedLevel& operator=(const ArmedLevel&) = delete;

 private:
  Level level_;
  short saved_;
};

// Whether ESC or ^X is armed.
bool level_armed(Level level);
// The jump for ESC or ^X when its level is armed; nothing otherwise.
void jump_if_armed(Level level);

// Runs a toolkit input call with the toolkit's ESC and ^X jump buffers in
// this frame: a jump through either throws LevelJump. `call` gets `context`.
int guarded(int (*call)(void* context), void* context);

template <typename Call>
int guarded(Call&& call) {
  return guarded([](void* context) { return (*static_cast<Call*>(context))(); }, &call);
}

// True when the terminal is gone (hung up or closed): input calls fail then.
bool terminal_lost();

}  // namespace tapeload
