// System routine -236, the word-processing machine: 61 functions numbered
// -32..28 in F0, one table of {name, handler, what it needs}.
//
//   F0       functions
//   -32      print state reset                    wp_print.h
//   -31..-17 hex digits, CRC, ring, escaping      wp_transfer.h
//   -16..-13 pitch, spacing, printing a line      wp_print.h
//   -12..-1  transfer mode, formatting, raw reads and sends
//   0..14    document streams and editing         wp_edit.h
//   15       line filling                         wp_layout.h
//   16..18   line end test, one byte out, nothing
//   19       search                               wp_search.h
//   20..23   moving back, loading and storing lines  wp_layout.h
//   24..28   fills, merge, clipboard, next block, printable count
//
// Registers on entry: F0 the function, N24's low word the user-page offset
// of the control block, the R, Z and X pointers in their slots (the
// functions move R and X in place). F0 outside -32..28 gives STATUS 255.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "interp/wp/wp_block.h"

namespace interp::wp {

inline constexpr int kLowestFunction = -32;
inline constexpr int kHighestFunction = 28;
inline constexpr int kFunctions = kHighestFunction - kLowestFunction + 1;
inline constexpr int kNoSuchFunction = 255;

// What a function needs located before it runs.
enum class Needs : std::uint8_t {
  kPartition,  // areas of the partition only
  kControl,    // the control block too (error 6 when it does not fit)
};

struct WpFunction {
  std::string_view name;
  void (*run)(Block& b);
  Needs needs;
};

// Runs function F0 on the current machine.
void wp_run();


// System routine -236: the machine's function F0.
void wp_machine();
// Shutdown: the screen cleared when the machine took the terminal over
// (its transfer mode).
void wp_clear_screen_if_taken();

}  // namespace interp::wp
