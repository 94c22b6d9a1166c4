// What the tape access shows its user and how it waits for them: the screen
// of tapeload gives the real one (screen_ui.h), tests give their own.
#pragma once

#include <initializer_list>

#include "tapeload/screens/message_format.h"

namespace tapeload {

// Modes of an error window (t_errwin): kFatal returns to the top level;
// kOneKey returns 1 on Return; a mode n > 1 returns a choice of 1..n.
inline constexpr int kFatal = 0;
inline constexpr int kOneKey = 1;

class TapeUi {
 public:
  virtual ~TapeUi() = default;
  // The message of `key` at the bottom row, its conversions filled.
  virtual void status(const char* key, std::initializer_list<TextArg> args = {}) = 0;
  // Waits for a key (ESC and ^X jump to their levels when armed).
  virtual void wait_key() = 0;
  // The pause before the header is read, while the drive settles.
  virtual void settle() = 0;
  // The error window of `key` with its help key, one argument and errno (0:
  // none). A fatal window never returns: it throws LevelJump.
  virtual int error(const char* key, const char* help, const TextArg& arg, int error_number, int mode) = 0;
  // The fatal window of a failed host call on `path` (errno as it is).
  [[noreturn]] virtual void host_error(const char* operation, const char* path) = 0;
};

}  // namespace tapeload
