// Process-wide state of the terminal layer: the current port pair, the
// terminal model, and the flags that decide where screen output goes. One
// thread; the flags the keyboard alarm sets are volatile sig_atomic_t.
#pragma once

#include <csignal>
#include <cstdint>

namespace interp::term {

// Terminal model code bits.
inline constexpr std::uint32_t kModelCursorShape = 1;   // insert mode shown by cursor shape
inline constexpr std::uint32_t kModelHostSwitch = 2;    // ESC [?E2 before host commands
inline constexpr std::uint32_t kModelPadding = 4;       // delays after slow operations
inline constexpr std::uint32_t kModelColumnCr = 8;      // CR written as ESC Y SP
inline constexpr std::uint32_t kModelAdapter = 16;      // driven through the terminal adapter

// Current port index: output goes to port index + 1, input comes from the
// port index itself.
inline constexpr int kPortUser = 0;
inline constexpr int kPortPrinter = 2;
inline constexpr int kPortMonitor = 4;

struct TermState {
  int port = kPortUser;
  std::uint32_t model = 0;
  bool field_flag = false;           // STAY: the next field starts at the cursor
  std::uint16_t raw_output = 0;      // raw output of SYSTASK: no screen model copy
  bool slave_print = false;          // terminal printer on
  bool spool_prompt = false;         // a spool file-name prompt is shown
  bool keyboard_locked = false;      // remembered for the monitor and the error prompt
  bool line_editor_loaded = false;   // the line editor reads lines
  volatile std::sig_atomic_t idle_flag = 0;  // set by the keyboard alarm; held during the lock
  int typed_count = 0;               // characters already in the current line input
  int no_byte = 0;                   // the last read delivered no byte
  std::uint16_t mapped_key = 0;      // the last key was an adapter cursor/edit key
};

extern TermState g_term;

// The terminal adapter renders the screen (model bit 16 or option -E).
bool adapter_active();

}  // namespace interp::term
