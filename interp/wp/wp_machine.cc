/*
 * Maps the function number in F0 to a handler and runs it. The table is built at compile time, one
 * row per number, indexed by the number plus 32, and a static check stops the build when a number
 * has no row. A call reads F0 as a signed byte, answers a number outside the table with a status,
 * locates as much of the block as the row asks for and passes it to the handler. A separate
 * shutdown function gives back a terminal that a transfer or raw mode had taken over.
 */
#include "interp/wp/wp_machine.h"

#include "interp/core/machine.h"
#include "interp/core/services.h"
#include "interp/term/output.h"
#include "interp/wp/wp_edit.h"
#include "interp/wp/wp_layout.h"
#include "interp/wp/wp_print.h"
#include "interp/wp/wp_search.h"
#include "interp/wp/wp_transfer.h"
#include "interp/wp/wp_wire.h"

namespace interp::wp {
namespace {

// The rows and how many distinct function numbers were given one (a
// handler's address cannot be compared in a constant expression under every
// build's flags, so the count is kept as the rows are set).
struct Built {
  std::array<WpFunction, kFunctions> rows{};
  std::array<bool, kFunctions> given{};
  int count = 0;
};

// Evaluated by the compiler for kBuilt, so the checks on the rows cost nothing at run time.
constexpr Built build_table() {
  Built t;
  const auto set = [&t](int f, std::string_view name, void (*run)(Block&), Needs needs) {
    // Function -32 goes to index 0, function 0 to 32 and function 28 to 60. A number outside that
    // range would index past the arrays, which a constant expression does not allow, so it fails
    // to compile.
    const auto i = static_cast<std::size_t>(f - kLowestFunction);
    t.rows[i] = {name, run, needs};
    // A number set twice replaces its row but counts once. If a mistyped number took another's
    // place, the count would stop at 60 and the assertion below would fail.
    if (!t.given[i]) ++t.count;
    t.given[i] = true;
  };
  // A handler that reads control-block fields needs C: for a P row wp_run does not locate that
  // block.
  constexpr Needs P = Needs::kPartition;
  constexpr Needs C = Needs::kControl;
  // Printing.
  set(-32, "wpp_reset", &wpp_reset, C);
  set(-16, "wpp_pitch", &wpp_pitch, C);
  set(-15, "wpp_spacing", &wpp_spacing, C);
  set(-14, "wpp_print_justified", &wpp_print_justified, C);
  set(-13, "wpp_print_line", &wpp_print_line, C);
  // Line transfer.
  set(-31, "wp_hex_out", &wp_hex_out, P);
  set(-30, "wp_crc_byte", &wp_crc_byte, P);
  set(-29, "wp_crc_r", &wp_crc_r, P);
  set(-28, "wp_crc_table", &wp_crc_table, P);
  set(-27, "wp_flush", &wp_flush, P);
  set(-26, "wp_hex_number", &wp_hex_number, P);
  set(-25, "wp_ring_put", &wp_ring_put, P);
  set(-24, "wp_unescape", &wp_unescape, P);
  set(-23, "wp_read_until", &wp_read_until, C);
  set(-22, "wp_crc_byte_hi", &wp_crc_byte_hi, P);
  set(-21, "wp_crc_x", &wp_crc_x, P);
  set(-20, "wp_hex_byte", &wp_hex_byte, P);
  set(-19, "wp_escape", &wp_escape, P);
  set(-18, "wp_ring_copy", &wp_ring_copy, P);
  set(-17, "wp_ring_get", &wp_ring_get, P);
  set(-12, "wp_transfer_mode", &wp_transfer_switch, P);
  set(-11, "wp_format_number", &wp_format_number, P);
  set(-10, "wp_read_length", &wp_read_length, C);
  set(-9, "wp_read_header", &wp_read_header, C);
  set(-8, "wp_send_byte", &wp_send_byte, C);
  set(-7, "wp_read_block", &wp_read_block, C);
  set(-6, "wp_read_255", &wp_read_255, C);
  set(-5, "wp_send_x", &wp_send_x, C);
  set(-4, "wp_raw_off", &wp_raw_off, P);
  set(-3, "wp_raw_on", &wp_raw_on, C);
  set(-2, "wp_get_key", &wp_get_key, P);
  set(-1, "wp_get_byte", &wp_get_byte, C);
  // Documents and editing.
  set(0, "wp_read_ahead", &wp_read_ahead, C);
  set(1, "wp_read_back", &wp_read_back, C);
  set(2, "wp_push_work", &wp_push_work, C);
  set(3, "wp_put_work", &wp_put_work, C);
  set(4, "wp_is_control", &wp_is_control, C);
  set(5, "wp_create", &wp_create, P);
  set(6, "wp_open", &wp_open, C);
  set(7, "wp_to_end", &wp_to_end, C);
  set(8, "wp_clip_get", &wp_clip_get, C);
  set(9, "wp_push_char", &wp_push_char, C);
  set(10, "wp_back_to_marker", &wp_back_to_marker, C);
  set(11, "wp_clip_put", &wp_clip_put, C);
  set(12, "wp_copy_to_clip", &wp_copy_to_clip, C);
  set(13, "wp_clip_put_r", &wp_clip_put_r, C);
  set(14, "wp_clip_flush", &wp_clip_flush, C);
  set(15, "wp_fill_line", &wp_fill_line, C);
  set(16, "wp_is_line_end", &wp_is_line_end, C);
  set(17, "wp_put_char", &wp_put_char, C);
  set(18, "", &wp_nothing, P);
  // Line layout and search.
  set(19, "wp_search", &wp_search, C);
  set(20, "wp_line_back", &wp_line_back, C);
  set(21, "wp_load_line", &wp_load_line, C);
  set(22, "wp_store_line", &wp_store_line, C);
  set(23, "wp_store_plain", &wp_store_plain, C);
  set(24, "wp_fill_block", &wp_fill_block, C);
  set(25, "wp_merge_read", &wp_merge_read, C);
  set(26, "wp_clip_insert", &wp_clip_insert, C);
  set(27, "wp_next_block", &wp_next_block, C);
  set(28, "wp_count_printable", &wp_count_printable, P);
  return t;
}

constexpr Built kBuilt = build_table();
static_assert(kBuilt.count == kFunctions, "every function number has a row");

}  // namespace

// Entry f + 32 describes function f.
constexpr std::array<WpFunction, kFunctions> kWpFunctionTable = kBuilt.rows;

void wp_run() {
  // The byte is signed: 236 in F0 is function -20 and selects index 12.
  const int f = static_cast<std::int8_t>(core::page().flag[0]);
  if (f < kLowestFunction || f > kHighestFunction) {
    core::page().status = kNoSuchFunction;
    return;
  }
  const WpFunction& function = kWpFunctionTable[static_cast<std::size_t>(f - kLowestFunction)];
  // Located only after the range check, so an unknown number gives its status whatever the control
  // block's offset is.
  Block b = function.needs == Needs::kControl ? Block::locate() : Block::partition_only();
  function.run(b);
}

using namespace core;

void wp_machine() { interp::wp::wp_run(); }

// Does nothing unless the transfer flag or raw mode is on, so a session that never took the
// terminal keeps its screen. Raw mode is left before the screen is cleared, and the flag is reset
// so that it cannot cause a second clearing.
void wp_clear_screen_if_taken() {
  if (!interp::wp::transfer_flag() && !interp::wp::raw_mode_on()) return;
  interp::wp::raw_off();
  interp::wp::set_transfer_flag(false);
  term::term_clear_screen(1);
}

}  // namespace interp::wp
